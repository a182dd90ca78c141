// Hostile and odd glTF files given to the reader: each refused with one line
// naming what is wrong, or read without opening what it does not need.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mesh/gltf_source.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::WriteText;

// One triangle's three positions then three UVs, as a buffer's bytes (60).
std::string TriangleBytes() {
  const float data[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
  return std::string(reinterpret_cast<const char*>(data), sizeof data);
}

// A glTF document of that triangle, its bytes in buffer 0 at `bufferUri`,
// on node 0 of scene 0, its material's base colour image at `imageUri`.
json TriangleDoc(const std::string& bufferUri, const std::string& imageUri = "albedo.png") {
  return json::parse(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"material":0}]}],
    "materials":[{"name":"skin","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],
    "textures":[{"source":0}],"images":[{"uri":")" + imageUri + R"("}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
                 {"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"}],
    "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24}],
    "buffers":[{"byteLength":60,"uri":")" + bufferUri + R"("}]})");
}

// JSON `text` as a GLB file with `bin` as its binary chunk.
std::string Glb(std::string text, const std::string& bin) {
  text.append((4 - text.size() % 4) % 4, ' ');
  std::string padded = bin;
  padded.append((4 - padded.size() % 4) % 4, '\0');
  const auto word = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  return "glTF" + word(2) + word(static_cast<std::uint32_t>(28 + text.size() + padded.size())) +
         word(static_cast<std::uint32_t>(text.size())) + "JSON" + text + word(static_cast<std::uint32_t>(padded.size())) +
         std::string("BIN\0", 4) + padded;
}

// A mesh read from `path` with `room` bytes to expand into and URIs free to
// leave the folder when `outside`; throws what the reader throws.
Mesh ReadWith(const std::string& path, std::uint64_t room = UINT64_MAX, bool outside = false) {
  Mesh m;
  m.readRoom = room;
  m.allowOutsideFiles = outside;
  ReadMeshFile(path, 0, m);
  return m;
}

// The reader's refusal of `path`, or "read" when it reads it.
std::string Refusal(const std::string& path, std::uint64_t room = UINT64_MAX, bool outside = false) {
  try {
    ReadWith(path, room, outside);
    return "read";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

std::string Nest(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// JSON nesting is checked before the library's recursive parse: 20,000
// arrays in extras, of a .gltf and of a GLB's JSON chunk, are one line; the
// depth real files use reads.
TEST(GltfHostile, DeepJsonIsRefusedBeforeParsing) {
  TempDir dir;
  WriteText(dir / "tri.bin", TriangleBytes());
  const std::string deep = Nest(20000);
  std::string text = TriangleDoc("tri.bin").dump();
  text.insert(1, R"("extras":)" + deep + ",");
  WriteText(dir / "deep.gltf", text);
  json glbDoc = TriangleDoc("");
  glbDoc["buffers"][0].erase("uri");
  WriteText(dir / "flat.glb", Glb(glbDoc.dump(), TriangleBytes()));
  std::string glbText = glbDoc.dump();
  glbText.insert(1, R"("extras":)" + deep + ",");
  WriteText(dir / "deep.glb", Glb(glbText, TriangleBytes()));
  // Brackets inside strings do not count.
  json fine = TriangleDoc("tri.bin");
  fine["extras"] = json::parse(Nest(100));
  fine["nodes"][0]["name"] = std::string(5000, '[');
  WriteText(dir / "fine.gltf", fine.dump());
  for (const char* name : {"deep.gltf", "deep.glb"}) {
    EXPECT_EQ(Refusal(dir / name), "nesting deeper than " + std::to_string(kMaxJsonDepth)) << name;
  }
  EXPECT_EQ(Refusal(dir / "fine.gltf"), "read");
  EXPECT_EQ(Refusal(dir / "flat.glb"), "read");
}

// The deepest JSON the limit admits is parsed on a thread whose stack is
// small (1 MiB, enough under the sanitizers too; a Python or worker thread
// has several MiB).
TEST(GltfHostile, TheDeepestAdmittedJsonFitsASmallStack) {
  TempDir dir;
  WriteText(dir / "tri.bin", TriangleBytes());
  std::string text = TriangleDoc("tri.bin").dump();
  // extras at depth 2 (the document's object, then the array) down to the limit.
  text.insert(1, R"("extras":)" + Nest(kMaxJsonDepth - 1) + ",");
  WriteText(dir / "limit.gltf", text);
  struct Job {
    std::string path;
    std::string result;
  } job{dir / "limit.gltf", ""};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
  pthread_t thread;
  const auto run = [](void* arg) -> void* {
    Job& j = *static_cast<Job*>(arg);
    j.result = Refusal(j.path);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.result, "read");
}

// Node children that loop, share a child or nest too deep are refused, even
// outside the scene; a chain within the limit reads, transforms composed.
TEST(GltfHostile, NodeHierarchiesAreTrees) {
  TempDir dir;
  WriteText(dir / "tri.bin", TriangleBytes());
  const auto chain = [](int n) {
    json nodes = json::array();
    for (int i = 0; i < n; ++i) {
      json node = {{"translation", {1, 0, 0}}};
      if (i + 1 < n) node["children"] = {i + 1};
      nodes.push_back(node);
    }
    nodes[static_cast<std::size_t>(n - 1)]["mesh"] = 0;
    return nodes;
  };
  struct Case {
    const char* name;
    json nodes;
    const char* reason;
  } cases[] = {
      {"self.gltf", json::parse(R"([{"mesh":0,"children":[0]}])"), "node 0 is its own child"},
      {"twoparents.gltf", json::parse(R"([{"mesh":0},{"children":[3]},{"children":[3]},{}])"),
       "node 3 has two parents, node 1 and node 2"},
      {"cycle.gltf", json::parse(R"([{"mesh":0},{"children":[2]},{"children":[3]},{"children":[1]}])"),
       "node 1 is its own descendant"},
      {"nochild.gltf", json::parse(R"([{"mesh":0,"children":[9]}])"), "node 0: child 9 does not exist"},
      {"deep.gltf", chain(kMaxNodeDepth + 1), "node children nest deeper than 256"},
  };
  for (const Case& c : cases) {
    json doc = TriangleDoc("tri.bin");
    doc["nodes"] = c.nodes;
    WriteText(dir / c.name, doc.dump());
    const std::string why = Refusal(dir / c.name);
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
  json doc = TriangleDoc("tri.bin");
  doc["nodes"] = chain(kMaxNodeDepth);
  WriteText(dir / "chain.gltf", doc.dump());
  const Mesh m = ReadWith(dir / "chain.gltf");
  ASSERT_EQ(m.nV, 3);
  EXPECT_EQ(m.flatV[0], kMaxNodeDepth);
}

// What a file expands to (nodes × primitives × accessor counts) is counted
// before anything is expanded and compared with the room given.
TEST(GltfHostile, ExpansionIsAdmittedBeforeReading) {
  TempDir dir;
  // 300 positions (100 triangles, no UVs needed to count) in 3.6 KB.
  WriteText(dir / "many.bin", std::string(3600, '\0'));
  json doc = TriangleDoc("many.bin");
  doc["buffers"][0]["byteLength"] = 3600;
  doc["bufferViews"] = json::parse(R"([{"buffer":0,"byteLength":3600}])");
  doc["accessors"] = json::parse(R"([{"bufferView":0,"componentType":5126,"count":300,"type":"VEC3"}])");
  doc["meshes"][0]["primitives"][0]["attributes"] = json::parse(R"({"POSITION":0})");
  json nodes = doc;
  nodes["nodes"] = json::array();
  nodes["scenes"][0]["nodes"] = json::array();
  for (int i = 0; i < 20000; ++i) {
    nodes["nodes"].push_back(json{{"mesh", 0}});
    nodes["scenes"][0]["nodes"].push_back(i);
  }
  json copies = doc;
  copies["meshes"][0]["primitives"] = json::array();
  for (int i = 0; i < 6000; ++i) copies["meshes"][0]["primitives"].push_back(doc["meshes"][0]["primitives"][0]);
  WriteText(dir / "nodes.gltf", nodes.dump());
  WriteText(dir / "copies.gltf", copies.dump());
  const std::uint64_t room = std::uint64_t{256} << 20;
  EXPECT_EQ(Refusal(dir / "nodes.gltf", room).find("expands to 2000000 faces and 6000000 vertices ("), 0u)
      << Refusal(dir / "nodes.gltf", room);
  EXPECT_NE(Refusal(dir / "nodes.gltf", room).find("256.0 MiB available"), std::string::npos);
  EXPECT_EQ(Refusal(dir / "copies.gltf", room).find("expands to 600000 faces and 1800000 vertices"), 0u);
  // The same file with room for it reads.
  EXPECT_EQ(ReadWith(dir / "copies.gltf", std::uint64_t{2} << 30).nF, 600000);
}

// Only the buffers a view that an accessor or image reads lies in are read,
// each up to its byteLength; a file shorter than that is refused.
TEST(GltfHostile, BuffersAreReadOnlyAsFarAsTheySay) {
  TempDir dir;
  WriteText(dir / "tri.bin", TriangleBytes());
  WriteText(dir / "long.bin", TriangleBytes() + std::string(1000, 'x'));
  WriteText(dir / "short.bin", TriangleBytes().substr(0, 50));
  // Sparse: 6 GB long, nothing on disk.
  for (const char* name : {"huge.bin", "huge.png"}) {
    WriteText(dir / name, "");
    ASSERT_EQ(::truncate((dir / name).c_str(), 6LL << 30), 0);
  }
  json unusedBuffer = TriangleDoc("tri.bin");
  unusedBuffer["buffers"].push_back(json{{"byteLength", 6LL << 30}, {"uri", "huge.bin"}});
  struct Case {
    const char* name;
    json doc;
    const char* reason;
  } cases[] = {
      {"long.gltf", TriangleDoc("long.bin"), "read"},
      {"short.gltf", TriangleDoc("short.bin"), "buffer 0 \"short.bin\": the file holds 50 bytes, fewer than the 60 of its byteLength"},
      {"unusedbuffer.gltf", unusedBuffer, "read"},
      {"unusedimage.gltf", TriangleDoc("tri.bin", "huge.png"), "read"},
  };
  for (const Case& c : cases) {
    WriteText(dir / c.name, c.doc.dump());
    EXPECT_EQ(Refusal(dir / c.name, std::uint64_t{1} << 30), c.reason) << c.name;
  }
  // A used buffer of 6 GB counts against the room before it is read.
  json usedHuge = TriangleDoc("huge.bin");
  usedHuge["buffers"][0]["byteLength"] = 6LL << 30;
  WriteText(dir / "usedhuge.gltf", usedHuge.dump());
  EXPECT_EQ(Refusal(dir / "usedhuge.gltf", std::uint64_t{1} << 30).find("expands to 1 faces and 3 vertices (6.0 GiB)"),
            0u);
}

// URIs are percent-decoded and resolve inside the glTF file's folder only
// (links followed), unless files outside are allowed.
TEST(GltfHostile, UrisStayInTheFilesFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "model");
  WriteText(dir / "outside.bin", TriangleBytes());
  WriteText(dir / "model/tex a.bin", TriangleBytes());
  WriteText(dir / "model/tri.bin", TriangleBytes());
  std::filesystem::create_symlink(dir / "outside.bin", dir / "model/link.bin");
  std::filesystem::create_directory(dir / "model/sub");
  WriteText(dir / "model/sub/tri.bin", TriangleBytes());
  std::filesystem::create_symlink(dir / "model/tri.bin", dir / "model/inner.bin");
  struct Case {
    const char* uri;
    bool inside;
  } cases[] = {
      {"../outside.bin", false}, {"sub/../../outside.bin", false}, {"link.bin", false},
      {"tex%20a.bin", true},     {"sub/tri.bin", true},            {"inner.bin", true},
      {"./sub/../tri.bin", true},
  };
  std::vector<std::string> uris;
  for (const Case& c : cases) uris.push_back(c.uri);
  uris.push_back(dir / "outside.bin");  // absolute
  for (std::size_t k = 0; k < uris.size(); ++k) {
    const bool inside = k < std::size(cases) && cases[k].inside;
    WriteText(dir / "model/t.gltf", TriangleDoc(uris[k]).dump());
    const std::string why = Refusal(dir / "model/t.gltf");
    if (inside) {
      EXPECT_EQ(why, "read") << uris[k];
    } else {
      EXPECT_EQ(why, "buffer 0 \"" + uris[k] + "\" lies outside the glTF file's folder (--allow-outside-files reads it)");
      EXPECT_EQ(Refusal(dir / "model/t.gltf", UINT64_MAX, true), "read") << uris[k];
    }
  }
  // An image's URI is decoded into the texture's path, and checked the same way.
  WriteText(dir / "model/t.gltf", TriangleDoc("tri.bin", "maps/tex%20a.png").dump());
  EXPECT_EQ(ReadWith(dir / "model/t.gltf").materials.at(0).textures.at(0).path, dir / "model/maps/tex a.png");
  WriteText(dir / "model/t.gltf", TriangleDoc("tri.bin", "../secret.png").dump());
  EXPECT_EQ(Refusal(dir / "model/t.gltf"),
            "image 0 \"../secret.png\" lies outside the glTF file's folder (--allow-outside-files reads it)");
}

// A FIFO, a device or a folder named as a buffer or an image is refused as
// not a regular file, and never opened.
TEST(GltfHostile, NamedFilesMustBeRegular) {
  TempDir dir;
  WriteText(dir / "tri.bin", TriangleBytes());
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  for (const char* name : {"fifo", "zero", "folder"}) {
    WriteText(dir / "buffer.gltf", TriangleDoc(name).dump());
    WriteText(dir / "image.gltf", TriangleDoc("tri.bin", name).dump());
    // The link to /dev/zero leads out of the folder: allowed here to reach the file check.
    const std::string buffer = Refusal(dir / "buffer.gltf", UINT64_MAX, true);
    const std::string image = Refusal(dir / "image.gltf", UINT64_MAX, true);
    EXPECT_EQ(buffer.find(std::string("buffer 0 \"") + name + "\": "), 0u) << buffer;
    EXPECT_EQ(image.find(std::string("image 0 \"") + name + "\": not a regular file"), 0u) << image;
    EXPECT_TRUE(buffer.find("not a regular file") != std::string::npos ||
                buffer.find("Is a directory") != std::string::npos)
        << buffer;
  }
}

// Values in error lines are quoted short: a data URI of megabytes that does
// not decode, a material's long name.
TEST(GltfHostile, ErrorLinesQuoteValuesShort) {
  TempDir dir;
  WriteText(dir / "tri.bin", TriangleBytes());
  json badData = TriangleDoc("data:application/octet-stream;base64," + std::string(3 << 20, '!'));
  json longName = TriangleDoc("tri.bin");
  longName["materials"][0]["name"] = std::string(100000, 'n');
  longName["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"] = 7;
  for (const auto& [name, doc] : {std::pair<const char*, json>{"data.gltf", badData}, {"name.gltf", longName}}) {
    WriteText(dir / name, doc.dump());
    const std::string why = Refusal(dir / name);
    EXPECT_NE(why, "read") << name;
    EXPECT_LT(why.size(), 400u) << name << ": " << why.substr(0, 400);
  }
}

// The record keeps what was read: parsing it again gives the same model
// after the file and its buffer are gone.
TEST(GltfHostile, TheRecordNeedsNoFileAgain) {
  TempDir dir;
  WriteText(dir / "tri.bin", TriangleBytes());
  WriteText(dir / "t.gltf", TriangleDoc("tri.bin").dump());
  const GltfSource source = ReadGltfSource(dir / "t.gltf", false, GltfReadSettings{});
  std::filesystem::remove(dir / "t.gltf");
  std::filesystem::remove(dir / "tri.bin");
  tinygltf::Model model;
  ParseGltfSource(source, model);
  ASSERT_EQ(model.buffers.size(), 1u);
  EXPECT_EQ(std::string(model.buffers[0].data.begin(), model.buffers[0].data.end()), TriangleBytes());
  EXPECT_EQ(source.imageFiles, std::vector<std::string>{dir / "albedo.png"});
}

}  // namespace
}  // namespace texshift
