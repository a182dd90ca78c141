#include "mesh/fbx_scan.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/quoted.hpp"

namespace texshift {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// What the library tells a binary file by (the rest of the preamble unchecked).
constexpr char kBinaryMagic[] = "Kaydara FBX Binary";

// The models and the object-to-object links the pass collects; ids as text
// (binary ids written in decimal), so both forms share the graph check.
struct ModelLinks {
  std::vector<std::string> models;
  std::vector<std::pair<std::string, std::string>> links;  // child, parent
};

void NoteNesting(std::uint32_t depth, FbxStructure& s) {
  s.nesting = std::max(s.nesting, depth);
  if (depth > kMaxFbxNesting) Fail("nesting deeper than " + std::to_string(kMaxFbxNesting) + " levels");
}

// One record of an ASCII file: its key and its first values, read as the
// scene library's tokenizer reads them (a key is a word ended by ':', and
// every ':' ends one, so "a:b:" is key a, then key b; a record runs to the
// next key or block edge).
struct AsciiRecord {
  std::string key;
  std::vector<std::string> values;
};

void NoteRecord(const AsciiRecord& r, const std::string& scope, std::uint32_t depth, ModelLinks& out) {
  if (depth != 1 || r.values.empty()) return;
  if (scope == "Objects" && r.key == "Model") out.models.push_back(r.values[0]);
  if (scope == "Connections" && (r.key == "C" || r.key == "Connect") && r.values.size() >= 3 && r.values[0] == "OO") {
    out.links.emplace_back(r.values[1], r.values[2]);
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether `c` ends a word of an ASCII file (any other byte, a NUL
// included, belongs to it).
bool EndsWord(char c) { return IsBlank(c) || c == ',' || c == ';' || c == '{' || c == '}' || c == '"'; }

void ScanAscii(const std::string& text, FbxStructure& s, ModelLinks& out) {
  std::vector<std::string> scopes;  // the key of each open block
  std::vector<std::string> names;   // and its name (second value, else first)
  AsciiRecord record;
  const auto scope = [&] { return scopes.empty() ? std::string() : scopes.front(); };
  const auto depth = [&] { return static_cast<std::uint32_t>(scopes.size()); };
  // The embedded content whose values are being read, if any: it ends
  // where its record does.
  bool inContent = false;
  const auto endContent = [&](std::size_t where) {
    if (inContent) s.contents.back().end = where;
    inContent = false;
  };
  const std::size_t n = text.size();
  std::size_t at = 0;
  while (at < n) {
    const char c = text[at];
    if (c == ';') {  // a comment to the line's end
      while (at < n && text[at] != '\n') ++at;
    } else if (c == '"') {
      const std::size_t close = text.find('"', at + 1);
      const std::size_t end = close == std::string::npos ? n : close;
      if (record.values.size() < 3) record.values.push_back(text.substr(at + 1, end - at - 1));
      at = end + 1;
    } else if (c == '{') {
      endContent(at);
      NoteRecord(record, scope(), depth(), out);
      scopes.push_back(record.key);
      names.push_back(record.values.size() > 1 ? record.values[1] : record.values.empty() ? "" : record.values[0]);
      NoteNesting(depth(), s);
      record = {};
      ++at;
    } else if (c == '}') {
      endContent(at);
      NoteRecord(record, scope(), depth(), out);
      if (!scopes.empty()) scopes.pop_back(), names.pop_back();
      record = {};
      ++at;
    } else if (c == ',' || c == ':' || IsBlank(c)) {
      ++at;  // a colon after no word: the library refuses the file
    } else {
      std::size_t end = at;
      while (end < n && !EndsWord(text[end]) && text[end] != ':') ++end;  // at least one: c ends no word
      if (end < n && text[end] == ':') {
        endContent(at);
        NoteRecord(record, scope(), depth(), out);
        record = {text.substr(at, end - at), {}};
        ++end;
        if (record.key == "Content" && !scopes.empty() && scopes.back() == "Video") {
          s.contents.push_back({end, n, names.back()});
          inContent = true;
        }
      } else if (record.values.size() < 3) {
        record.values.push_back(text.substr(at, end - at));
      }
      at = end;
    }
  }
  endContent(n);
  NoteRecord(record, scope(), depth(), out);
}

// Little-endian unsigned integer of `bytes` bytes at `at` (bounds checked by the caller).
std::uint64_t Le(const std::string& b, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t k = bytes; k > 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + k - 1]);
  return v;
}

// The first `most` properties of a binary node record in [at, end), as
// text: strings as they are, 64- and 32-bit integers in decimal, others
// empty. Stops at the first property that does not fit.
std::vector<std::string> BinaryProperties(const std::string& b, std::uint64_t at, std::uint64_t end,
                                          std::uint64_t count, std::size_t most) {
  std::vector<std::string> out;
  for (std::uint64_t k = 0; k < count && out.size() < most && at < end; ++k) {
    const char type = b[at++];
    std::uint64_t size = 0;
    std::string value;
    switch (type) {
      case 'Y': size = 2; break;
      case 'C': size = 1; break;
      case 'I': case 'F': size = 4; break;
      case 'L': case 'D': size = 8; break;
      case 'S': case 'R':
        if (end - at < 4) return out;
        size = Le(b, at, 4);
        at += 4;
        break;
      case 'f': case 'd': case 'l': case 'i': case 'b': case 'c':
        if (end - at < 12) return out;
        size = Le(b, at + 8, 4);
        at += 12;
        break;
      default: return out;
    }
    if (end - at < size) return out;
    if (type == 'S' || type == 'R') value = b.substr(at, size);
    if (type == 'L') value = std::to_string(static_cast<std::int64_t>(Le(b, at, 8)));
    if (type == 'I') value = std::to_string(static_cast<std::int32_t>(Le(b, at, 4)));
    out.push_back(value);
    at += size;
  }
  return out;
}

// Binary FBX: after the 27-byte preamble, node records (end offset,
// property count, property bytes, name length, name, properties, then
// nested records up to the end offset; 64-bit fields from version 7500 on,
// 32-bit before); a record of zeros ends the top-level list and closes a
// nested one. Walked with a stack of the open records' end offsets, every
// record the library reads seen in the same order.
void ScanBinary(const std::string& b, FbxStructure& s, ModelLinks& out) {
  if (b.size() < 27) Fail("binary FBX: the file ends inside its preamble");
  const bool wide = Le(b, 23, 4) >= 7500;
  const std::uint64_t field = wide ? 8 : 4, headerBytes = 3 * field + 1;
  struct Open {
    std::uint64_t end;
    std::string name;
  };
  std::vector<Open> open{{b.size(), std::string()}};
  std::uint64_t at = 27;
  while (true) {
    const Open& parent = open.back();
    if (open.size() > 1 && at >= parent.end) {
      at = parent.end;
      open.pop_back();
      continue;
    }
    if (parent.end - at < headerBytes) {
      if (open.size() == 1) return;  // the footer, or a file without its closing record
      Fail("binary FBX: node record at byte " + std::to_string(at) + " runs past its parent");
    }
    const std::uint64_t end = Le(b, at, field), count = Le(b, at + field, field);
    const std::uint64_t propertyBytes = Le(b, at + 2 * field, field);
    const std::uint64_t nameBytes = static_cast<unsigned char>(b[at + 3 * field]);
    if (end == 0) {
      // A null record ends the list of top-level records; inside a record
      // the library reads on after one to the record's end, and so does
      // the scan.
      if (open.size() == 1) return;
      at += headerBytes;
      continue;
    }
    const std::uint64_t properties = at + headerBytes + nameBytes;
    if (end > parent.end || end <= at || properties > end || propertyBytes > end - properties) {
      Fail("binary FBX: node record at byte " + std::to_string(at) + " runs past its parent");
    }
    NoteNesting(static_cast<std::uint32_t>(open.size()), s);
    std::string name = b.substr(at + headerBytes, nameBytes);
    if (open.size() == 2 && open[1].name == "Objects" && name == "Model") {
      const auto values = BinaryProperties(b, properties, properties + propertyBytes, count, 1);
      if (!values.empty()) out.models.push_back(values[0]);
    } else if (open.size() == 2 && open[1].name == "Connections" && name == "C") {
      const auto values = BinaryProperties(b, properties, properties + propertyBytes, count, 3);
      if (values.size() == 3 && values[0] == "OO") out.links.emplace_back(values[1], values[2]);
    }
    const std::uint64_t children = properties + propertyBytes;
    if (children < end) {
      open.push_back({end, std::move(name)});
      at = children;
    } else {
      at = end;
    }
  }
}

// The parent links between models: no cycle, no chain longer than
// kMaxFbxModelDepth, no more than kMaxFbxNodes nodes (a model counted once
// under every path of parents). Kahn's order from the models without a
// model parent.
void CheckModelGraph(const ModelLinks& in, FbxStructure& s) {
  std::unordered_map<std::string, std::size_t> index;
  for (const std::string& id : in.models) index.emplace(id, index.size());
  const std::size_t n = index.size();
  std::vector<std::vector<std::size_t>> children(n);
  std::vector<std::size_t> parents(n, 0);
  for (const auto& [child, parent] : in.links) {
    const auto c = index.find(child), p = index.find(parent);
    if (c == index.end() || p == index.end()) continue;
    if (c->second == p->second) Fail("model \"" + Quoted(child) + "\" is its own parent");
    children[p->second].push_back(c->second);
    ++parents[c->second];
  }
  std::vector<std::uint32_t> depth(n, 1);
  std::vector<std::uint64_t> paths(n, 0);
  std::vector<std::size_t> ready;
  for (std::size_t k = 0; k < n; ++k) {
    if (parents[k] == 0) ready.push_back(k), paths[k] = 1;
  }
  std::size_t done = 0;
  while (!ready.empty()) {
    const std::size_t k = ready.back();
    ready.pop_back();
    ++done;
    s.modelDepth = std::max(s.modelDepth, depth[k]);
    if (depth[k] > kMaxFbxModelDepth) {
      Fail("models nested deeper than " + std::to_string(kMaxFbxModelDepth) + " levels");
    }
    s.nodes += paths[k];
    if (s.nodes > kMaxFbxNodes) {
      Fail("the models' parent links make more than " + std::to_string(kMaxFbxNodes) + " nodes");
    }
    for (std::size_t c : children[k]) {
      depth[c] = std::max(depth[c], depth[k] + 1);
      paths[c] = std::min(paths[c] + paths[k], kMaxFbxNodes + 1);
      if (--parents[c] == 0) ready.push_back(c);
    }
  }
  if (done < n) Fail("the models' parent links form a cycle");
}

// The value of base64 digit `c`, or -1.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Appends to `out` the bytes of the base64 text [at, end) of `b` (one quoted
// string's inside). A "=" ends a group of two or three digits, or stands
// alone between groups; blanks are skipped. Returns false for any other
// character or a group of one digit.
bool DecodeBase64(const std::string& b, std::size_t at, std::size_t end, std::string& out) {
  std::uint32_t bits = 0;
  int digits = 0;  // in the group being read
  for (; at < end; ++at) {
    const char c = b[at];
    if (IsBlank(c)) continue;
    if (c == '=') {
      if (digits == 1) return false;
      digits = 0;  // the group's whole bytes went out as its digits came
      continue;
    }
    const int v = Base64Digit(c);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++digits >= 2) out.push_back(static_cast<char>((bits >> (2 * (4 - digits))) & 0xff));
    if (digits == 4) digits = 0;
  }
  return digits != 1;
}

void EncodeBase64(const std::string& in, std::string& out) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t k = 0; k < in.size(); k += 3) {
    const std::size_t left = std::min<std::size_t>(3, in.size() - k);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < left ? static_cast<unsigned char>(in[k + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) out.push_back(j <= left ? kDigits[(group >> (18 - 6 * j)) & 63] : '=');
  }
}

// The bytes of one content's values: its quoted strings, each decoded on
// its own, between commas, blanks and comments.
std::string DecodeContent(const std::string& b, const FbxAsciiContent& c) {
  const std::string video = "Video \"" + Quoted(c.video) + "\": ";
  std::string bytes;
  std::size_t at = c.begin;
  while (at < c.end) {
    const char ch = b[at];
    if (ch == ';') {
      while (at < c.end && b[at] != '\n') ++at;
    } else if (ch == ',' || IsBlank(ch)) {
      ++at;
    } else if (ch != '"') {
      Fail(video + "embedded content that is not a quoted string");
    } else {
      const std::size_t close = b.find('"', at + 1);
      if (close == std::string::npos || close >= c.end) Fail(video + "embedded content without its closing quote");
      if (!DecodeBase64(b, at + 1, close, bytes)) Fail(video + "embedded content that is not base64");
      if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) Fail(video + "embedded content of 4 GiB or more");
      at = close + 1;
    }
  }
  return bytes;
}

}  // namespace

std::string FbxWithStandardContent(const std::string& bytes, const std::vector<FbxAsciiContent>& contents) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t copied = 0;
  for (const FbxAsciiContent& c : contents) {
    const std::string decoded = DecodeContent(bytes, c);
    out.append(bytes, copied, c.begin - copied);
    out += ' ';
    if (!decoded.empty()) {
      out += '"';
      EncodeBase64(decoded, out);
      out += '"';
    }
    out += '\n';
    copied = c.end;
  }
  out.append(bytes, copied, std::string::npos);
  return out;
}

FbxStructure ScanFbx(const std::string& bytes) {
  FbxStructure s;
  ModelLinks links;
  if (bytes.compare(0, sizeof kBinaryMagic - 1, kBinaryMagic) == 0) {
    ScanBinary(bytes, s, links);
  } else {
    ScanAscii(bytes, s, links);
  }
  CheckModelGraph(links, s);
  return s;
}

}  // namespace texshift
