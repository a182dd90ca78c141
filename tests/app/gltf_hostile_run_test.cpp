// Hostile glTF targets given to the tool with --write-asset: refused in one
// line naming the file, or read and written back without touching what the
// asset does not need.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <ImfRgbaFile.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "mesh/gltf_asset.hpp"
#include "mesh/gltf_source.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using nlohmann::json;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;
using testing::WriteText;

// A square of two triangles with UVs, its 4 positions then 4 UVs in buffer 0
// (`uri`) and its 6 indices after them, on node 0; buffers past the first
// are `more`.
json SquareDoc(const std::string& uri, const json& more = json::array()) {
  json doc = json::parse(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2}]}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},
                 {"bufferView":1,"componentType":5126,"count":4,"type":"VEC2"},
                 {"bufferView":2,"componentType":5123,"count":6,"type":"SCALAR"}],
    "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":32},
                   {"buffer":0,"byteOffset":80,"byteLength":12}],
    "buffers":[{"byteLength":92}]})");
  doc["buffers"][0]["uri"] = uri;
  for (const json& b : more) doc["buffers"].push_back(b);
  return doc;
}

std::string SquareBytes() {
  const float data[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1};
  const std::uint16_t faces[] = {0, 1, 2, 0, 2, 3};
  return std::string(reinterpret_cast<const char*>(data), sizeof data) +
         std::string(reinterpret_cast<const char*>(faces), sizeof faces);
}

// A folder with the square as source (source.gltf, sq.bin) and an 8 × 8 map.
struct Case {
  TempDir dir;
  Case() {
    WriteText(dir / "sq.bin", SquareBytes());
    WriteText(dir / "source.gltf", SquareDoc("sq.bin").dump());
    std::vector<Imf::Rgba> texels(64, Imf::Rgba(0.5f, 0.25f, 0.75f, 1.0f));
    Imf::RgbaOutputFile file((dir / "in.exr").c_str(), 8, 8, Imf::WRITE_RGBA);
    file.setFrameBuffer(texels.data(), 1, 8);
    file.writePixels(8);
  }
  // The tool carrying the map onto `target`, the asset written to asset.gltf.
  testing::RunResult Run(const std::string& target, std::vector<std::string> more = {},
                         const std::vector<std::string>& env = {}, std::uint64_t addressSpace = 0) {
    std::vector<std::string> args{"--no-progress", dir / "source.gltf", target, "--map", dir / "in.exr",
                                  dir / "out.png", "--write-asset", dir / "asset.gltf"};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args, env, addressSpace);
  }
};

// A buffer no accessor uses, named by an absolute path or by "..", is neither
// read nor written into the asset: refused as outside the folder, and with
// --allow-outside-files left out of the asset.
TEST(GltfHostileRun, UnusedBuffersOutsideTheFolderAreNotEmbedded) {
  Case c;
  const std::string secret = "SECRET-BYTES-" + std::string(200, 's');
  WriteText(c.dir / "secret.txt", secret);
  ASSERT_EQ(::mkdir((c.dir / "a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((c.dir / "a/b").c_str(), 0700), 0);
  WriteText(c.dir / "a/b/sq.bin", SquareBytes());
  for (const std::string& uri : {c.dir / "secret.txt", std::string("../../secret.txt")}) {
    const json extra = json::array({json{{"byteLength", secret.size()}, {"uri", uri}}});
    WriteText(c.dir / "a/b/target.gltf", SquareDoc("sq.bin", extra).dump());
    const auto refused = c.Run(c.dir / "a/b/target.gltf");
    EXPECT_EQ(refused.status, 1) << uri;
    EXPECT_EQ(refused.err, "texshift: error: " + c.dir / "a/b/target.gltf" + ": buffer 1 \"" + uri +
                               "\" lies outside the glTF file's folder (--allow-outside-files reads it)\n");
    const auto allowed = c.Run(c.dir / "a/b/target.gltf", {"--allow-outside-files"});
    ASSERT_EQ(allowed.status, 0) << allowed.err;
    const json asset = json::parse(ReadText(c.dir / "asset.gltf"));
    EXPECT_EQ(asset["buffers"].size(), 1u) << uri;
    EXPECT_EQ(ReadText(c.dir / "asset.gltf").find("U0VDUkVU"), std::string::npos);  // "SECRET" in base64
  }
}

// Sparse files of 6 GB named as an unused buffer and an unused image are not
// read: the run fits in 3 GiB of address space (not capped under the
// sanitizers, which reserve more than that).
TEST(GltfHostileRun, SparseUnusedFilesAreNotRead) {
  Case c;
  for (const char* name : {"huge.bin", "huge.png"}) {
    WriteText(c.dir / name, "");
    ASSERT_EQ(::truncate((c.dir / name).c_str(), 6LL << 30), 0);
  }
  json doc = SquareDoc("sq.bin", json::array({json{{"byteLength", 6LL << 30}, {"uri", "huge.bin"}}}));
  doc["images"] = json::parse(R"([{"uri":"huge.png"}])");
  WriteText(c.dir / "target.gltf", doc.dump());
#ifdef TEXSHIFT_SANITIZED
  const std::uint64_t cap = 0;
#else
  const std::uint64_t cap = std::uint64_t{3} << 30;
#endif
  const auto r = c.Run(c.dir / "target.gltf", {}, {}, cap);
  ASSERT_EQ(r.status, 0) << r.err;
  const json asset = json::parse(ReadText(c.dir / "asset.gltf"));
  EXPECT_EQ(asset["buffers"].size(), 1u);
  EXPECT_EQ(asset["images"][0]["uri"], "huge.png");
}

// A target that expands, node by node, past the memory limit is refused
// before it is expanded, the mesh file named.
TEST(GltfHostileRun, ExpansionPastTheMemoryLimitNamesTheMesh) {
  Case c;
  json doc = SquareDoc("sq.bin");
  doc["nodes"] = json::array();
  doc["scenes"][0]["nodes"] = json::array();
  json& primitives = doc["meshes"][0]["primitives"];
  for (int i = 0; i < 99; ++i) primitives.push_back(primitives[0]);
  for (int i = 0; i < 20000; ++i) {
    doc["nodes"].push_back(json{{"mesh", 0}});
    doc["scenes"][0]["nodes"].push_back(i);
  }
  WriteText(c.dir / "target.gltf", doc.dump());
  const auto r = c.Run(c.dir / "target.gltf", {}, {"TEXSHIFT_MEMORY_LIMIT=268435456"});
  EXPECT_EQ(r.status, 1);
  const std::string start = "texshift: error: " + c.dir / "target.gltf" + ": expands to 4000000 faces and 8000000 vertices (";
  EXPECT_EQ(r.err.find(start), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// A data URI of megabytes that does not decode gives a short error line.
TEST(GltfHostileRun, ErrorLinesStayShort) {
  Case c;
  WriteText(c.dir / "target.gltf", SquareDoc("data:application/octet-stream;base64," + std::string(3 << 20, '!')).dump());
  const auto r = c.Run(c.dir / "target.gltf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("texshift: error: " + c.dir / "target.gltf" + ": "), 0u) << r.err.substr(0, 300);
  EXPECT_LT(r.err.size(), 400u);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// The asset is written from the target as it was first read: replacing the
// target and its buffer afterwards (by a FIFO, say) changes nothing, blocks
// nothing. Buffers nothing uses are left out and the views renumbered; an
// image in a view of another buffer stays with its bytes.
TEST(GltfAssetFromRecord, WritesTheTargetAsFirstRead) {
  TempDir dir;
  WriteText(dir / "sq.bin", SquareBytes());
  WriteText(dir / "img.bin", "IMAGEBYTES");
  WriteText(dir / "unused.bin", "UNUSED");
  json doc = SquareDoc("sq.bin", json::parse(R"([{"byteLength":6,"uri":"unused.bin"},{"byteLength":10,"uri":"img.bin"}])"));
  doc["bufferViews"].push_back(json::parse(R"({"buffer":1,"byteLength":6})"));
  doc["bufferViews"].push_back(json::parse(R"({"buffer":2,"byteLength":10})"));
  doc["images"] = json::parse(R"([{"bufferView":4,"mimeType":"image/png"}])");
  WriteText(dir / "target.gltf", doc.dump());
  WriteText(dir / "new.png", "NEWPNG");
  const GltfSource source = ReadGltfSource(dir / "target.gltf", false, GltfReadSettings{});
  for (const char* name : {"target.gltf", "sq.bin", "img.bin"}) {
    std::filesystem::remove(dir / name);
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
  }
  WriteText(dir / "asset.gltf", "");
  WriteGltfAsset(source, dir / "asset.gltf", {GltfSlotImage{"baseColor", dir / "new.png", dir / "new.png"}}, 0,
                 dir / "asset.gltf");
  tinygltf::Model asset;
  LoadGltfModel(dir / "asset.gltf", asset);
  ASSERT_EQ(asset.buffers.size(), 2u);  // the square's and the image's
  const auto bytesOf = [&](int view) {
    const tinygltf::BufferView& v = asset.bufferViews.at(static_cast<std::size_t>(view));
    const auto& data = asset.buffers.at(static_cast<std::size_t>(v.buffer)).data;
    return std::string(data.begin() + static_cast<std::ptrdiff_t>(v.byteOffset),
                       data.begin() + static_cast<std::ptrdiff_t>(v.byteOffset + v.byteLength));
  };
  EXPECT_EQ(bytesOf(asset.accessors[0].bufferView) + bytesOf(asset.accessors[1].bufferView) +
                bytesOf(asset.accessors[2].bufferView),
            SquareBytes());
  EXPECT_EQ(bytesOf(asset.images.at(0).bufferView), "IMAGEBYTES");
  EXPECT_EQ(asset.images.at(1).uri, "new.png");
  for (const tinygltf::Buffer& b : asset.buffers) {
    EXPECT_EQ(std::string(b.data.begin(), b.data.end()).find("UNUSED"), std::string::npos);
  }
}

}  // namespace
}  // namespace texshift
