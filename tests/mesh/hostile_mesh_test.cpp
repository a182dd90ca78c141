// The PLY and FBX readers and the MTL reader on hostile files: nesting and
// parent links that would overflow the stack inside the scene library,
// files that expand to more than memory holds, sparse files gigabytes long,
// and files that are no regular files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "mesh/fbx_scan.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh/mtl_file.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::TempDir;
using testing::WriteText;

// The message ReadMeshFile throws for `path`, or "" when it reads the file.
std::string ReadFailure(const std::string& path, Mesh* out = nullptr) {
  Mesh m;
  try {
    ReadMeshFile(path, 0, m);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (out) *out = std::move(m);
  return "";
}

// Sets TEXSHIFT_MEMORY_LIMIT for the scope of the record.
struct MemoryLimit {
  explicit MemoryLimit(std::uint64_t bytes) { ::setenv("TEXSHIFT_MEMORY_LIMIT", std::to_string(bytes).c_str(), 1); }
  ~MemoryLimit() { ::unsetenv("TEXSHIFT_MEMORY_LIMIT"); }
};

// A text FBX file: one square geometry on model 1, models 1..models, the
// object links `links` (child, parent; 0 is the scene's root).
std::string TextFbx(int models, const std::vector<std::pair<int, int>>& links) {
  std::string text =
      "; FBX 7.5.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7500\n}\n"
      "Objects:  {\n"
      "\tGeometry: 900000, \"Geometry::\", \"Mesh\" {\n"
      "\t\tVertices: *12 {\n\t\t\ta: 0,0,1,1,0,1,1,1,1,0,1,1\n\t\t}\n"
      "\t\tPolygonVertexIndex: *6 {\n\t\t\ta: 0,1,-3,0,2,-4\n\t\t}\n"
      "\t\tGeometryVersion: 124\n"
      "\t\tLayerElementUV: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n"
      "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n\t\t\tReferenceInformationType: \"IndexToDirect\"\n"
      "\t\t\tUV: *8 {\n\t\t\t\ta: 0.125,0.25,0.75,0.25,0.75,0.875,0.125,0.875\n\t\t\t}\n"
      "\t\t\tUVIndex: *6 {\n\t\t\t\ta: 0,1,2,0,2,3\n\t\t\t}\n\t\t}\n"
      "\t\tLayer: 0 {\n\t\t\tVersion: 100\n\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementUV\"\n"
      "\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n\t}\n";
  for (int k = 1; k <= models; ++k) {
    text += "\tModel: " + std::to_string(k) + ", \"Model::m" + std::to_string(k) + "\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n";
  }
  text += "}\nConnections:  {\n\tC: \"OO\", 900000, 1\n";
  for (const auto& [child, parent] : links) {
    text += "\tC: \"OO\", " + std::to_string(child) + ", " + std::to_string(parent) + "\n";
  }
  return text + "}\n";
}

// Links making models 1..n a chain: n under the root, each k under k + 1.
std::vector<std::pair<int, int>> Chain(int n) {
  std::vector<std::pair<int, int>> links{{n, 0}};
  for (int k = 1; k < n; ++k) links.emplace_back(k, k + 1);
  return links;
}

// Binary FBX (version 7400: 32-bit record fields) pieces.
std::string U32(std::uint64_t v) {
  std::string b;
  for (int k = 0; k < 4; ++k) b += static_cast<char>((v >> (8 * k)) & 0xff);
  return b;
}
std::string I64(std::int64_t v) {
  std::string b;
  for (int k = 0; k < 8; ++k) b += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * k)) & 0xff);
  return b;
}
constexpr std::uint64_t kPreamble = 27;
std::string Preamble() { return std::string("Kaydara FBX Binary  ") + '\0' + "\x1a" + '\0' + U32(7400); }
const std::string kNullRecord(13, '\0');

// One record starting at byte `at`: its properties (`count` of them) and
// its children (each placed after this record's header; a list of children
// is closed with a null record).
std::string Record(std::uint64_t at, const std::string& name, std::uint32_t count, const std::string& properties,
                   const std::string& children) {
  const std::string nested = children.empty() ? "" : children + kNullRecord;
  const std::uint64_t end = at + 13 + name.size() + properties.size() + nested.size();
  return U32(end) + U32(count) + U32(properties.size()) + static_cast<char>(name.size()) + name + properties + nested;
}

// `depth` records nested in one another, the outermost at byte `at`.
std::string NestedRecords(std::uint64_t at, int depth) {
  const std::uint64_t n = static_cast<std::uint64_t>(depth);
  std::string records;
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t end = at + 14 * n + 13 * (n - 1 - k);
    records += U32(end) + U32(0) + U32(0) + '\x01' + "A";
  }
  for (std::uint64_t k = 1; k < n; ++k) records += kNullRecord;
  return records;
}

std::string NestedBinary(int depth) { return Preamble() + NestedRecords(kPreamble, depth) + kNullRecord; }

// A binary file with models 1..models and the links `links`.
std::string BinaryModels(int models, const std::vector<std::pair<int, int>>& links) {
  std::string file = Preamble();
  std::uint64_t at = kPreamble;
  std::string objects;
  const std::uint64_t objectsStart = at + 13 + 7;
  for (int k = 1; k <= models; ++k) {
    objects += Record(objectsStart + objects.size(), "Model", 1, "L" + I64(k), "");
  }
  file += Record(at, "Objects", 0, "", objects);
  at = file.size();
  std::string connections;
  const std::uint64_t connectionsStart = at + 13 + 11;
  for (const auto& [child, parent] : links) {
    const std::string p = "S" + U32(2) + "OO" + "L" + I64(child) + "L" + I64(parent);
    connections += Record(connectionsStart + connections.size(), "C", 3, p, "");
  }
  file += Record(at, "Connections", 0, "", connections);
  return file + kNullRecord;
}

// Nesting, parent cycles, chains and node counts the scene library would
// recurse through without end or past its stack: refused first, by name.
TEST(HostileMesh, FbxStructureBeyondTheLimitsIsRefused) {
  const TempDir dir;
  std::vector<std::pair<int, int>> selfParent{{1, 0}, {1, 1}};
  std::vector<std::pair<int, int>> twoCycle{{1, 0}, {1, 2}, {2, 1}};
  // Two models on each of 24 levels, each under both of the level above:
  // 2^24 nodes from 48 models.
  std::vector<std::pair<int, int>> doubling{{1, 0}, {2, 0}};
  for (int level = 1; level < 24; ++level) {
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) doubling.emplace_back(2 * level + 1 + a, 2 * level - 1 + b);
    }
  }
  // Keys glued to a word before them ("x:C:"): the library splits at
  // every colon and reads the links all the same.
  std::string glued = TextFbx(2, twoCycle);
  for (std::size_t at = glued.find("\tC: "); at != std::string::npos; at = glued.find("\tC: ", at)) {
    glued.replace(at, 4, "\tx:C:");
  }
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"model its own parent", TextFbx(1, selfParent), "model \"1\" is its own parent"},
      {"a cycle behind glued keys", glued, "parent links form a cycle"},
      {"two models each other's parent", TextFbx(2, twoCycle), "parent links form a cycle"},
      {"chain of 100,000 models", TextFbx(100000, Chain(100000)), "models nested deeper than 1024 levels"},
      {"parents doubling the nodes per level", TextFbx(48, doubling), "make more than 1048576 nodes"},
      {"200,000 nested braces", "; FBX 7.5.0 project file\n" + std::string(200000, '{'), "nesting deeper than 64 levels"},
      {"200,000 nested binary records", NestedBinary(200000), "nesting deeper than 64 levels"},
      {"binary nesting after a null record",
       Preamble() + Record(kPreamble, "A", 0, "", kNullRecord + NestedRecords(kPreamble + 14 + 13, 200)) + kNullRecord,
       "nesting deeper than 64 levels"},
      {"binary nesting behind an odd preamble",
       "Kaydara FBX Binary!!" + Preamble().substr(20) + NestedRecords(kPreamble, 200) + kNullRecord,
       "nesting deeper than 64 levels"},
      {"binary model its own parent", BinaryModels(1, selfParent), "model \"1\" is its own parent"},
      {"binary chain of 2,000 models", BinaryModels(2000, Chain(2000)), "models nested deeper than 1024 levels"},
      {"binary record past its parent", Preamble() + U32(1000) + U32(0) + U32(0) + '\x01' + "A" + kNullRecord,
       "binary FBX: node record at byte 27 runs past its parent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir / "hostile.fbx", c.bytes);
    const std::string failure = ReadFailure(dir / "hostile.fbx");
    EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
  }
}

// Within the limits the same files read: the deepest chain the scan admits
// (the geometry on its deepest model), and nesting and braces inside strings
// and comments that do not count.
TEST(HostileMesh, FbxStructureWithinTheLimitsReads) {
  const TempDir dir;
  WriteText(dir / "chain.fbx", TextFbx(kMaxFbxModelDepth, Chain(kMaxFbxModelDepth)));
  Mesh m;
  EXPECT_EQ(ReadFailure(dir / "chain.fbx", &m), "");
  EXPECT_EQ(m.nF, 2);
  const std::string quoted = "; {{{{{{{{{{" + std::string(100, '{') + "\nName: \"" + std::string(100, '{') + "\"\n";
  EXPECT_EQ(ScanFbx(quoted).nesting, 0u);
  EXPECT_EQ(ScanFbx(NestedBinary(kMaxFbxNesting)).nesting, kMaxFbxNesting);
  const FbxStructure chain = ScanFbx(BinaryModels(10, Chain(10)));
  EXPECT_EQ(chain.modelDepth, 10u);
  EXPECT_EQ(chain.nodes, 10u);
}

// One geometry shown by 6,000 models expands to 6,000 copies: refused from
// the counts, before any copy, naming the counts and the memory.
TEST(HostileMesh, FbxModelsSharingAGeometryAreCountedBeforeCopying) {
  const TempDir dir;
  const int models = 6000;
  std::string text = TextFbx(models, {});
  std::string links;
  for (int k = 1; k <= models; ++k) {
    if (k > 1) links += "\tC: \"OO\", 900000, " + std::to_string(k) + "\n";
    links += "\tC: \"OO\", " + std::to_string(k) + ", 0\n";
  }
  text.insert(text.size() - 2, links);
  WriteText(dir / "shared.fbx", text);
  {
    const MemoryLimit limit(std::uint64_t{1} << 20);
    EXPECT_EQ(ReadFailure(dir / "shared.fbx").rfind("expands to 12000 faces and 36000 vertices (", 0), 0u)
        << ReadFailure(dir / "shared.fbx");
  }
  Mesh m;
  EXPECT_EQ(ReadFailure(dir / "shared.fbx", &m), "");
  EXPECT_EQ(m.nF, 2 * models);
}

// A file of a few KiB on disk, gigabytes long: the PLY body is read only as
// far as its header's elements reach, and a PLY whose counts need more
// memory than there is is refused before reading.
TEST(HostileMesh, SparseFilesAreReadOnlyAsFarAsTheyDeclare) {
  const TempDir dir;
  const std::string ply =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "property float s\nproperty float t\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n";
  const off_t length = off_t{6} << 30;
  const auto sparse = [&](const std::string& name, const std::string& start) {
    WriteText(dir / name, start);
    EXPECT_EQ(::truncate((dir / name).c_str(), length), 0);
    return dir / name;
  };
  Mesh m;
  EXPECT_EQ(ReadFailure(sparse("long.ply", ply), &m), "");
  EXPECT_EQ(m.nF, 1);
  // Binary: the counts fit the file's length but not the memory.
  const std::string many = "ply\nformat binary_little_endian 1.0\nelement vertex 100000000\nproperty float x\n"
                           "property float y\nproperty float z\nelement face 100000000\n"
                           "property list uchar int vertex_indices\nend_header\n";
  {
    const MemoryLimit limit(std::uint64_t{256} << 20);
    const std::string failure = ReadFailure(sparse("many.ply", many));
    EXPECT_EQ(failure.rfind("expands to 100000000 faces and 100000000 vertices (", 0), 0u) << failure;
  }
}

// The same under an address-space cap far below the files' lengths, whole
// runs: a PLY body gigabytes long is read as far as it declares, an MTL
// file that long a line at a time, and both runs succeed.
TEST(HostileMesh, SparseFilesUnderAnAddressSpaceCap) {
#ifdef TEXSHIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#endif
  const TempDir dir;
  const off_t length = off_t{1} << 30;
  const auto sparse = [&](const std::string& name, const std::string& start) {
    WriteText(dir / name, start);
    EXPECT_EQ(::truncate((dir / name).c_str(), length), 0);
  };
  const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
  WriteText(dir / "square.obj", square + "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
  WriteText(dir / "materials.obj", "mtllib long.mtl\n" + square + "usemtl a\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
  sparse("long.mtl", "newmtl a\nmap_Kd D.exr\n");
  sparse("long.ply", "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                     "property float s\nproperty float t\nelement face 2\nproperty list uchar int vertex_indices\n"
                     "end_header\n0 0 0 0 0\n1 0 0 1 0\n1 1 0 1 1\n0 1 0 0 1\n3 0 1 2\n3 0 2 3\n");
  testing::WriteRgbaExr(dir / "D.exr", 0, 0, 4, 4, std::vector<Imf::Rgba>(16, Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f)));
  const std::uint64_t cap = std::uint64_t{768} << 20;
  // One thread: fewer stacks and arenas mapped, so the run itself fits the cap.
  const std::vector<std::string> env = {"OMP_NUM_THREADS=1"};
  const auto ply = testing::RunTool({"--threads", "1", dir / "long.ply", dir / "square.obj", "--map", dir / "D.exr",
                                     dir / "out.exr"}, env, cap);
  EXPECT_EQ(ply.status, 0) << ply.err;
  const auto mtl =
      testing::RunTool({"--threads", "1", dir / "materials.obj", dir / "square.obj", "--map", "@map_Kd",
                        dir / "out2.exr"}, env, cap);
  EXPECT_EQ(mtl.status, 0) << mtl.err;
}

// A PLY header is read whole however long it is (here with 100 KiB of
// comments); a file that is no PLY is refused at its first line, even
// gigabytes of zeros.
TEST(HostileMesh, PlyHeadersOfAnyLength) {
  const TempDir dir;
  std::string comments;
  for (int k = 0; k < 1000; ++k) comments += "comment " + std::string(100, 'c') + "\n";
  const std::string body = "format ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                           "property float s\nproperty float t\nelement face 1\n"
                           "property list uchar int vertex_indices\nend_header\n"
                           "0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n";
  WriteText(dir / "long.ply", "ply\n" + comments + body);
  Mesh m;
  EXPECT_EQ(ReadFailure(dir / "long.ply", &m), "");
  EXPECT_EQ(m.nF, 1);
  WriteText(dir / "zeros.ply", "ply\n");
  ASSERT_EQ(::truncate((dir / "zeros.ply").c_str(), off_t{6} << 30), 0);
  EXPECT_EQ(ReadFailure(dir / "zeros.ply"), "not a PLY file (a NUL byte in its header)");
  WriteText(dir / "words.ply", "ply\n" + std::string(300, 'w') + "\n" + body);
  EXPECT_EQ(ReadFailure(dir / "words.ply"), "PLY header: unknown line \"" + std::string(120, 'w') + "…\"");
}

// MTL files are read a line at a time: a line far longer than any
// statement is passed over, a texture statement that long is refused, and a
// FIFO, a device or a folder named as the library is "not a regular file".
TEST(HostileMesh, MtlFilesReadInPieces) {
  const TempDir dir;
  const auto read = [&](const std::string& path, std::vector<MeshMaterial>& materials) -> std::string {
    std::vector<std::string> warnings;
    try {
      ReadMtlFile(path, {"map_Kd"}, dir.path, materials, warnings);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  std::vector<MeshMaterial> materials{{"a", {}}};
  WriteText(dir / "long.mtl", "# " + std::string(1 << 20, 'x') + "\nnewmtl a\nmap_Kd t.png\n");
  EXPECT_EQ(read(dir / "long.mtl", materials), "");
  ASSERT_EQ(materials[0].textures.size(), 1u);
  EXPECT_EQ(materials[0].textures[0].path, dir / "t.png");
  WriteText(dir / "longer.mtl", "newmtl a\nmap_Kd " + std::string(1 << 17, 't') + ".png\n");
  EXPECT_EQ(read(dir / "longer.mtl", materials), "line 2 (map_Kd) is longer than 65536 bytes");
  ASSERT_EQ(::mkfifo((dir / "fifo.mtl").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder.mtl").c_str(), 0700), 0);
  EXPECT_EQ(read("/dev/zero", materials), "not a regular file (a character device)");
  EXPECT_EQ(read(dir / "fifo.mtl", materials), "not a regular file (a FIFO)");
  EXPECT_EQ(read(dir / "folder.mtl", materials), "cannot read: Is a directory");
}

}  // namespace
}  // namespace texshift
