/*
 * Reads a glTF or GLB file once into a GltfSource record and later parses that record with
 * tinygltf without opening a file. ReadGltfSource splits a GLB into chunks, checks the JSON's
 * nesting and node hierarchy, then resolves URIs, admits the memory and reads the used buffers.
 * Buffer URIs in the JSON are rewritten to keys that carry the buffer's index. ParseGltfSource
 * installs callbacks that turn those keys back into the bytes held in the record, so both halves
 * must agree on kBufferKey. Failures leave as std::runtime_error.
 */
#include "mesh/gltf_source.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/available_memory.hpp"
#include "common/input_file.hpp"
#include "common/quoted.hpp"
#include "mesh/gltf_scan.hpp"
#include "mesh/mesh_memory.hpp"

namespace texshift {
namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// A value from the file as an error line shows it: quoted, cut short.
std::string Shown(const std::string& value) { return "\"" + Quoted(value) + "\""; }

constexpr std::uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;
constexpr std::uint32_t kBinChunk = 0x004E4942;
// How ParseGltfSource's document names external buffer i: "<prefix>i".
constexpr const char* kBufferKey = "texshift-buffer-";

// The first `wanted` bytes of regular file `path` (all of it when
// `wanted` is SIZE_MAX, refused when longer than `room`), refusing one that
// holds fewer. `what` (when not empty) leads errors.
// `reason`, led by `what` and a colon when there is a `what`.
std::string Prefixed(const std::string& what, const std::string& reason) {
  return what.empty() ? reason : what + ": " + reason;
}

template <typename Bytes>
Bytes ReadPrefix(const std::string& path, std::size_t wanted, const std::string& what,
                 std::uint64_t room = UINT64_MAX) {
  // The check by path comes before the open so that a special file is refused without being
  // opened; its message is thrown again with `what` in front.
  try {
    RequireRegularFile(path.c_str());
  } catch (const std::runtime_error& e) {
    Fail(Prefixed(what, e.what()));
  }
  // O_NONBLOCK: a FIFO put in the file's place after the check must not block.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail(Prefixed(what, std::string("cannot open: ") + std::strerror(errno)));
  struct stat st {};
  // This repeats the check on the open descriptor, because the path may name another file by now.
  // The size below comes from the same descriptor that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Fail(Prefixed(what, "not a regular file"));
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // Whole-file mode: the size becomes the request, and a file of exactly `room` bytes still
  // passes. Otherwise `room` plays no part.
  if (wanted == SIZE_MAX) {
    if (size > room) {
      ::close(fd);
      Fail("the file holds " + FormatBytes(size) + ", " + FormatBytes(room) + " available");
    }
    wanted = size;
  }
  // Comparing before the allocation means that a huge byteLength on a small file is refused
  // without reserving memory for it.
  if (size < wanted) {
    ::close(fd);
    Fail(Prefixed(what, "the file holds " + std::to_string(size) + " bytes, fewer than the " + std::to_string(wanted) +
                            " of its byteLength"));
  }
  // Parentheses are needed here: they choose the constructor that makes `wanted` zero elements,
  // for std::string and std::vector alike, where braces would list two elements.
  Bytes bytes(wanted, 0);
  std::size_t done = 0;
  // read() may return fewer bytes than asked, so the loop goes on from `done`. A call interrupted
  // by a signal is repeated; end of file or another error leaves `done` short, which is refused
  // below.
  while (done < wanted) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(bytes.data()) + done, wanted - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != wanted) Fail(Prefixed(what, "cannot read (the file shrank while it was read)"));
  return bytes;
}

// Copies four bytes in the host's order, which has to be little-endian to match GLB. memcpy allows
// any alignment of `at`; the caller must have checked that at + 4 lies within `bytes`.
std::uint32_t Word(const std::string& bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void PutWord(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// A GLB file's JSON chunk and binary chunk (empty when it has none), as
// offsets into `file`, checked to lie inside it.
struct GlbChunks {
  std::size_t jsonAt = 0, jsonSize = 0;
  // Tells a GLB without a binary chunk from one whose binary chunk has size 0; GlbWith writes the
  // chunk again only when this is set.
  bool hasBin = false;
  std::size_t binAt = 0, binSize = 0;
};

// The 20 bytes required first are the 12-byte file header and the 8-byte header of the first
// chunk, so the fixed offsets read here exist.
GlbChunks SplitGlb(const std::string& file) {
  if (file.size() < 20 || Word(file, 0) != kGlbMagic) Fail("not a GLB file (no glTF header)");
  if (Word(file, 4) != 2) Fail("GLB version " + std::to_string(Word(file, 4)) + " (only 2 is read)");
  const std::size_t length = Word(file, 8);
  // Bytes after `length` are ignored. Refusing a length below 20 keeps `length - 20` below from
  // wrapping round.
  if (length > file.size() || length < 20) {
    Fail("the GLB header gives a length of " + std::to_string(length) + " bytes, the file holds " +
         std::to_string(file.size()));
  }
  GlbChunks c;
  c.jsonSize = Word(file, 12);
  c.jsonAt = 20;
  if (Word(file, 16) != kJsonChunk) Fail("the GLB file's first chunk is not JSON");
  if (c.jsonSize > length - 20) Fail("the GLB file's JSON chunk runs past its end");
  const std::size_t next = 20 + c.jsonSize;
  // The subtraction cannot wrap, since the JSON chunk was found to end within `length`. With
  // length 60 and jsonSize 20, next is 40 and 20 bytes remain; the binary data starts at 48 and
  // may hold at most 12 bytes. Fewer than 8 bytes left, or another chunk type, counts as no binary
  // chunk.
  if (length - next >= 8 && Word(file, next + 4) == kBinChunk) {
    c.hasBin = true;
    c.binSize = Word(file, next);
    c.binAt = next + 8;
    if (c.binSize > length - c.binAt) Fail("the GLB file's binary chunk runs past its end");
  }
  return c;
}

// A `uri` shorter than five characters compares unequal and does not throw. The match is
// case-sensitive.
bool IsDataUri(const std::string& uri) { return uri.compare(0, 5, "data:") == 0; }

// The slash is kept so that a relative name can simply be appended: "models/a.gltf" gives
// "models/", and "a.gltf" gives "".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that URI `uri` names beside the glTF file in `folder` (its
// prefix, "" or ending in '/'), refused when it lies outside that folder
// (after links) unless `allowOutside`.
std::string ResolveUri(const std::string& folder, const std::string& uri, bool allowOutside, const std::string& what) {
  namespace fs = std::filesystem;
  // Decoding comes before the checks, so an escaped "%2e%2e/" is judged as "../" and "%00" is
  // found as a NUL.
  const std::string decoded = DecodeUri(uri);
  if (decoded.empty()) Fail(what + ": an empty URI");
  if (decoded.find('\0') != std::string::npos) Fail(what + " " + Shown(uri) + ": a URI with a NUL character");
  const std::string file = !decoded.empty() && decoded[0] == '/' ? decoded : folder + decoded;
  if (allowOutside) return file;
  std::error_code ec;
  // weakly_canonical follows links and removes ".." but accepts a path whose last parts do not
  // exist, so a missing file gets past this step and is reported where it is read.
  const fs::path base = fs::weakly_canonical(fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder)), ec);
  const fs::path real = fs::weakly_canonical(fs::absolute(fs::path(file)), ec);
  auto b = base.begin(), r = real.begin();
  // Paths are compared element by element, not as text: for the folder /a/models, the file
  // /a/models2/x.bin differs at the third element and is outside, though its text begins the same.
  // The file must also have an element left over, so the folder itself is refused.
  for (; b != base.end() && r != real.end() && *b == *r; ++b, ++r) {
  }
  // The folder's own last element may be empty (a trailing slash).
  const bool inside = (b == base.end() || (std::next(b) == base.end() && b->empty())) && r != real.end();
  if (!inside) {
    Fail(what + " " + Shown(uri) + " lies outside the glTF file's folder (--allow-outside-files reads it)");
  }
  return file;
}

// Gives -1 for a missing, non-integer or negative byteLength. An unsigned value above INT64_MAX
// turns negative in the conversion and gives -1 too. Callers read a file only for a result above
// 0.
std::int64_t ByteLength(const json& buffer) {
  const auto it = buffer.find("byteLength");
  if (it == buffer.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return -1;
  return it->get<std::int64_t>();
}

// Refuses an existing image file that is not a regular file (nothing is
// opened: images are read only when a map asks for one).
void RequireRegularIfThere(const std::string& file, const std::string& what) {
  struct stat st {};
  // stat follows links, so the target's type counts. A file that does not exist passes.
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) Fail(what + ": not a regular file");
}

}  // namespace

// Scans in one loop without recursion, so the text's own nesting cannot exhaust the stack here.
// Both bracket kinds share one count and their pairing is left to the parser. With limit 2, "[{["
// throws at the third bracket, when depth becomes 3.
void CheckJsonDepth(const char* text, std::size_t size, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string and the second backslash of a
        // pair does not start another escape.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) Fail("nesting deeper than " + std::to_string(limit));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

std::string DecodeUri(const std::string& uri) {
  const auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // Both digits must exist within the string, so "%4" at the end stays as it is. For "%2F" the
    // sum is 2 * 16 + 15 = 47, a '/'. Decoded output is not scanned again: "%2541" becomes "%41".
    if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
      out += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

namespace {

// Checks every buffer's and image's URI (inside the folder, a regular file)
// and reads the used external buffers into `source`, each up to its
// byteLength, after admitting the scene's expansion, those buffers and
// `fileBytes`; rewrites `doc`'s buffers as GltfSource says.
void ReadFiles(json& doc, const std::string& path, const GltfReadSettings& settings, std::uint64_t fileBytes,
               GltfSource& source) {
  const std::string folder = FolderOf(path);
  source.bufferUsed = UsedBuffers(doc);
  // contains() is asked first because operator[] on a non-const object would insert a null
  // "buffers" member.
  json* buffers = doc.contains("buffers") && doc["buffers"].is_array() ? &doc["buffers"] : nullptr;
  const std::size_t nBuffers = buffers ? buffers->size() : 0;
  source.buffers.resize(nBuffers);
  // An empty entry marks a buffer that is left untouched in `doc`: one without a string URI, such
  // as a GLB's own chunk, or one with a data URI. ResolveUri refuses empty URIs, so a resolved
  // name is not empty.
  std::vector<std::string> bufferFiles(nBuffers);
  std::uint64_t bytes = fileBytes;
  for (std::size_t i = 0; i < nBuffers; ++i) {
    const json& b = (*buffers)[i];
    if (!b.is_object() || !b.contains("uri") || !b["uri"].is_string()) continue;
    const std::string uri = b["uri"].get<std::string>();
    if (IsDataUri(uri)) continue;
    bufferFiles[i] = ResolveUri(folder, uri, settings.allowOutsideFiles, "buffer " + std::to_string(i));
    const std::int64_t length = ByteLength(b);
    // Clamping at UINT64_MAX / 2 keeps the sum from wrapping: each addend is at most 2^63 - 1, so
    // their sum still fits 64 bits.
    if (source.bufferUsed[i] && length > 0) bytes = std::min<std::uint64_t>(bytes + static_cast<std::uint64_t>(length), UINT64_MAX / 2);
  }
  const SceneCounts counts = CountScene(doc);
  // The memory check stands between the two passes over the buffers: the first only resolves names
  // and adds up lengths, so nothing is loaded for a scene that is refused.
  RequireMeshFits(counts.vertices, counts.faces, bytes, settings.room);
  for (std::size_t i = 0; i < nBuffers; ++i) {
    if (bufferFiles[i].empty()) continue;
    json& b = (*buffers)[i];
    // Built before the URI is overwritten below, so that errors show the name the file gave.
    const std::string what = "buffer " + std::to_string(i) + " " + Shown(b["uri"].get<std::string>());
    const std::int64_t length = ByteLength(b);
    // A used buffer whose byteLength is zero, missing or invalid takes the other branch as well.
    if (source.bufferUsed[i] && length > 0) {
      source.buffers[i] =
          ReadPrefix<std::vector<unsigned char>>(bufferFiles[i], static_cast<std::size_t>(length), what);
      b["uri"] = kBufferKey + std::to_string(i);
    } else {
      // Never read: a placeholder of one byte keeps the buffers' numbering.
      RequireRegularIfThere(bufferFiles[i], what);
      b["uri"] = "data:application/octet-stream;base64,AA==";
      b["byteLength"] = 1;
    }
  }
  if (!doc.contains("images") || !doc["images"].is_array()) return;
  for (std::size_t i = 0; i < doc["images"].size(); ++i) {
    const json& image = doc["images"][i];
    // The entry is added before any `continue`, so imageFiles keeps the numbering of the
    // document's images.
    source.imageFiles.emplace_back();
    if (!image.is_object() || !image.contains("uri") || !image["uri"].is_string()) continue;
    const std::string uri = image["uri"].get<std::string>();
    if (IsDataUri(uri)) continue;
    const std::string what = "image " + std::to_string(i);
    source.imageFiles.back() = ResolveUri(folder, uri, settings.allowOutsideFiles, what);
    RequireRegularIfThere(source.imageFiles.back(), what + " " + Shown(uri));
  }
}

// A GLB file of JSON `text` and the binary chunk of `file` (chunks' places).
std::string GlbWith(const std::string& text, const std::string& file, const GlbChunks& chunks) {
  // Rounds up to a multiple of 4, as GLB chunks require: 10 bytes of JSON become 12. With a binary
  // chunk of 5 bytes, padded to 8, the total is 12 + 8 + 12 + 8 + 8 = 48.
  const std::size_t jsonSize = (text.size() + 3) / 4 * 4;
  const std::size_t binSize = chunks.hasBin ? chunks.binSize : 0;
  const std::size_t binPadded = (binSize + 3) / 4 * 4;
  const std::size_t total = 12 + 8 + jsonSize + (chunks.hasBin ? 8 + binPadded : 0);
  // The header stores the total in 32 bits; the casts below rely on this check, as each chunk's
  // size is smaller than the total.
  if (total > UINT32_MAX) Fail("the GLB file is too large");
  std::string out;
  out.reserve(total);
  PutWord(out, kGlbMagic);
  PutWord(out, 2);
  PutWord(out, static_cast<std::uint32_t>(total));
  PutWord(out, static_cast<std::uint32_t>(jsonSize));
  PutWord(out, kJsonChunk);
  out += text;
  // JSON is padded with spaces, which a parser skips as whitespace; the binary chunk is padded
  // with zeros.
  out.append(jsonSize - text.size(), ' ');
  if (chunks.hasBin) {
    PutWord(out, static_cast<std::uint32_t>(binPadded));
    PutWord(out, kBinChunk);
    out.append(file, chunks.binAt, binSize);
    out.append(binPadded - binSize, '\0');
  }
  return out;
}

}  // namespace

// The order matters: nesting is checked before json::parse, the hierarchy before ReadFiles counts
// the scene, and the document is written out only after ReadFiles has rewritten its URIs. `file`
// must live until the end, as `text` points into it and GlbWith copies the binary chunk from it.
GltfSource ReadGltfSource(const std::string& path, bool binary, const GltfReadSettings& settings) {
  GltfSource source;
  source.path = path;
  source.binary = binary;
  const std::string file = ReadPrefix<std::string>(path, SIZE_MAX, "", settings.room);
  GlbChunks chunks;
  if (binary) chunks = SplitGlb(file);
  const char* text = binary ? file.data() + chunks.jsonAt : file.data();
  const std::size_t textSize = binary ? chunks.jsonSize : file.size();
  CheckJsonDepth(text, textSize, kMaxJsonDepth);
  // The last argument turns exceptions off, so malformed text gives a discarded value, tested
  // next.
  json doc = json::parse(text, text + textSize, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) Fail("not a glTF file: its JSON cannot be parsed");
  CheckNodeHierarchy(doc, kMaxNodeDepth);
  ReadFiles(doc, path, settings, file.size(), source);
  source.document = binary ? GlbWith(doc.dump(), file, chunks) : doc.dump();
  return source;
}

namespace {

bool KnownBuffer(const GltfSource& s, const std::string& key, std::size_t& index) {
  const std::size_t n = std::strlen(kBufferKey);
  // At least one digit and at most 18 are taken, so `index` stays below 10^18 and cannot overflow
  // 64 bits.
  if (key.compare(0, n, kBufferKey) != 0 || key.size() == n || key.size() > n + 18) return false;
  index = 0;
  for (std::size_t k = n; k < key.size(); ++k) {
    if (key[k] < '0' || key[k] > '9') return false;
    // For a key ending in "12" the index goes 0, 1, then 1 * 10 + 2 = 12.
    index = index * 10 + static_cast<std::size_t>(key[k] - '0');
  }
  // An empty entry is a buffer that was not read from a file, so its key counts as unknown.
  return index < s.buffers.size() && !s.buffers[index].empty();
}

bool BufferExists(const std::string& key, void* user) {
  std::size_t i = 0;
  return KnownBuffer(*static_cast<const GltfSource*>(user), key, i);
}

// Stands in for the library's path expansion and leaves the key unchanged, so the other callbacks
// can recognise it.
std::string SamePath(const std::string& path, void*) { return path; }

bool BufferBytes(std::vector<unsigned char>* out, std::string* err, const std::string& key, void* user) {
  const GltfSource& s = *static_cast<const GltfSource*>(user);
  std::size_t i = 0;
  if (!KnownBuffer(s, key, i)) {
    if (err) *err += "not read\n";
    return false;
  }
  *out = s.buffers[i];
  return true;
}

bool WriteNothing(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// Keeps a data URI's decoded bytes as they are instead of decoding the image.
// Images in buffer views are left alone (read through their view when asked).
bool KeepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*) {
  // Returning true even when nothing is kept lets the parse go on past images that are read
  // elsewhere.
  if (image->bufferView < 0 && image->uri.empty() && bytes != nullptr && size > 0) {
    image->image.assign(bytes, bytes + size);
    image->as_is = true;
  }
  return true;
}

std::string FirstLine(const std::string& text) {
  // With no line break the search gives npos and substr takes the whole text. Empty text, or text
  // that starts with a line break, gets the general message instead.
  const std::string line = text.substr(0, text.find_first_of("\r\n"));
  return line.empty() ? "not a glTF file the reader can parse" : Quoted(line, 2 * kMostQuoted);
}

}  // namespace

void ParseGltfSource(const GltfSource& source, tinygltf::Model& model) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(KeepImageBytes, nullptr);
  loader.SetStoreOriginalJSONForExtrasAndExtensions(false);
  // The callback record takes a plain void*, hence the const_cast; the callbacks cast it back to
  // const and only read. `source` must outlive the load calls below, which are given an empty base
  // folder so that the keys arrive without a prefix.
  loader.SetFsCallbacks(tinygltf::FsCallbacks{&BufferExists, &SamePath, &BufferBytes, &WriteNothing,
                                              const_cast<GltfSource*>(&source)});
  std::string err, warn;
  const auto* bytes = reinterpret_cast<const unsigned char*>(source.document.data());
  const bool ok =
      source.binary
          ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes, static_cast<unsigned int>(source.document.size()), "")
          : loader.LoadASCIIFromString(&model, &err, &warn, source.document.data(),
                                       static_cast<unsigned int>(source.document.size()), "");
  if (!ok) Fail(FirstLine(err));
}

}  // namespace texshift
