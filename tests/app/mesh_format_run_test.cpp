#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "example/example.hpp"
#include "fbx_images.hpp"
#include "map_io.hpp"
#include "mesh_formats.hpp"
#include "test_support.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

using testing::MeshForm;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;

// The example pair, its meshes split to one texture coordinate per vertex
// and written as OBJ, and a run of the per-texel method on them as the
// reference every other form must give byte for byte.
class MeshFormatRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    example::WriteCase(dir_->path, example::Pair::Retriangulated, 600, 32, false);
    for (const char* side : {"source", "target"}) {
      const testing::TestMesh original = testing::ReadObjMesh(*dir_ / (std::string(side) + ".obj"));
      testing::WriteMesh(testing::PerVertexUv(original), MeshForm::Obj, *dir_ / (std::string(side) + "_split.obj"));
    }
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string In(const std::string& name) { return *dir_ / name; }

  // Runs the per-texel method from `source` to `target`, writing `out`.
  static testing::RunResult Run(const std::string& source, const std::string& target, const std::string& out,
                                const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--method", "texel", "--no-progress", source, target, "--map", In("D.exr"), out};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }
  static TempDir* dir_;
};
TempDir* MeshFormatRun::dir_ = nullptr;

// Both meshes in each form give the bytes the split OBJ pair gives; the
// per-face PLY forms hold the original layout (texture coordinates per
// corner), so they give the original OBJ pair's bytes.
TEST_F(MeshFormatRun, EveryFormGivesTheObjOutput) {
  TempDir out;
  const auto reference = Run(In("source_split.obj"), In("target_split.obj"), out / "split.exr");
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto original = Run(In("source.obj"), In("target.obj"), out / "original.exr");
  ASSERT_EQ(original.status, 0) << original.err;
  struct Case {
    MeshForm form;
    bool faceUv;
  } cases[] = {{MeshForm::GltfExternal, false}, {MeshForm::GltfEmbedded, false}, {MeshForm::Glb, false},
               {MeshForm::PlyAscii, false},     {MeshForm::PlyBinary, false},    {MeshForm::Fbx, false},
               {MeshForm::PlyAsciiFaceUv, true}, {MeshForm::PlyBinaryFaceUv, true}};
  for (const Case& c : cases) {
    const std::string tag = std::to_string(static_cast<int>(c.form)), ext = testing::FormExtension(c.form);
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
      const std::string side = k == 0 ? "source" : "target";
      const testing::TestMesh original = testing::ReadObjMesh(In(side + ".obj"));
      files[k] = out / (side + tag + ext);
      testing::WriteMesh(c.faceUv ? original : testing::PerVertexUv(original), c.form, files[k]);
    }
    const std::string result = out / ("out" + tag + ".exr");
    const auto r = Run(files[0], files[1], result);
    SCOPED_TRACE(files[0]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("LoadMesh " + files[0] + "\nLoad Vertex " + files[0] + "\n", 0), 0u) << r.out;
    EXPECT_TRUE(ReadText(result) == ReadText(out / (c.faceUv ? "original.exr" : "split.exr")));
  }
}

// --uv-set reads the second glTF attribute and FBX channel; a mixed pair
// (glTF source, OBJ target) keeps "LoadObj" for the OBJ file.
TEST_F(MeshFormatRun, UvSetAndMixedFormats) {
  TempDir out;
  const auto reference = Run(In("source_split.obj"), In("target_split.obj"), out / "split.exr");
  ASSERT_EQ(reference.status, 0) << reference.err;
  testing::WriteMesh(testing::PerVertexUv(testing::ReadObjMesh(In("source.obj"))), MeshForm::Glb, out / "s.glb", 1);
  testing::WriteMesh(testing::PerVertexUv(testing::ReadObjMesh(In("target.obj"))), MeshForm::Fbx, out / "t.fbx", 1);
  const auto r = Run(out / "s.glb", out / "t.fbx", out / "uv1.exr", {"--uv-set", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadText(out / "uv1.exr") == ReadText(out / "split.exr"));
  testing::WriteMesh(testing::PerVertexUv(testing::ReadObjMesh(In("source.obj"))), MeshForm::Glb, out / "s0.glb");
  const auto r0 = Run(out / "s0.glb", In("target_split.obj"), out / "mixed.exr");
  ASSERT_EQ(r0.status, 0) << r0.err;
  EXPECT_NE(r0.out.find("\nLoadObj " + In("target_split.obj") + "\n"), std::string::npos) << r0.out;
  EXPECT_TRUE(ReadText(out / "mixed.exr") == ReadText(out / "split.exr"));
}

// Bad mesh files: one error line naming the file, status 1, no output; bad
// names and sets: status 2 before anything is read.
TEST_F(MeshFormatRun, BadMeshFilesGiveOneLine) {
  TempDir out;
  testing::WriteMesh(testing::PerVertexUv(testing::ReadObjMesh(In("source.obj"))), MeshForm::Glb, out / "good.glb");
  const std::string glb = ReadText(out / "good.glb");
  testing::WriteText(out / "cut.glb", glb.substr(0, glb.size() / 2));
  testing::WriteText(out / "huge.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000000\n"
                                       "property float x\nproperty float y\nproperty float z\nend_header\n");
  testing::WriteText(out / "junk.fbx", "Kaydara FBX Binary  \0\x1a\0garbage garbage garbage");
  testing::WriteText(out / "bare.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                       "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                       "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  testing::WriteText(out / "bare.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  struct Case {
    std::string source;
    const char* reason;
    int status;
  } cases[] = {
      {out / "cut.glb", "", 1},
      {out / "huge.ply", "more than the file's", 1},
      {out / "junk.fbx", "", 1},
      {out / "bare.ply", "no face has texture coordinates", 1},
      {out / "bare.obj", "no face has texture coordinates", 1},
      {out / "mesh.stl", "unknown mesh extension \".stl\"", 2},
  };
  for (const Case& c : cases) {
    const auto r = Run(c.source, In("target_split.obj"), out / "never.exr");
    SCOPED_TRACE(c.source);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind("texshift: error: " + c.source + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(testing::FileExists(out / "never.exr"));
  }
  const auto obj = Run(In("source_split.obj"), In("target_split.obj"), out / "never.exr", {"--uv-set", "1"});
  EXPECT_EQ(obj.status, 2);
  EXPECT_NE(obj.err.find("an OBJ file has one set of texture coordinates"), std::string::npos) << obj.err;
}

// An FBX source with its base colour embedded as PNG, TGA or JPEG (the TGA
// of a length the library's exporter pads with "====", which made the
// library free it twice) carries it: carried onto its own layout, every
// texel the triangle covers has the image's colour.
TEST(FbxEmbeddedRun, EmbeddedBaseColourOfEachFormatIsCarried) {
  TempDir dir;
  const float colour[3] = {0.8f, 0.2f, 0.4f};
  for (const std::string extension : {".png", ".tga", ".jpg"}) {
    SCOPED_TRACE(extension);
    Texture image;
    image.width = image.outWidth = image.height = image.outHeight = 16;
    image.channels = 3;
    image.sampleType = SampleType::UInt8;
    for (int c = 0; c < 3; ++c) image.AccPlane(c).assign(256, colour[c]);
    image.weight.assign(256, 1.0f);
    ::testing::internal::CaptureStdout();
    WriteMap(image, (dir / ("albedo" + extension)).c_str());
    ::testing::internal::GetCapturedStdout();
    const std::string source = dir / "source.fbx", out = dir / ("out_" + extension.substr(1) + ".png");
    testing::WriteFbxWithImages(source, {{"albedo" + extension, ReadText(dir / ("albedo" + extension))}});
    const auto r = RunTool({"--method", "texel", "--no-progress", source, source, "--map", "@baseColor", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The library's exporter declares centimetres: a note for each reading, nothing else.
    const std::string note = "texshift: note: " + source + ": centimetres: read as metres\n";
    EXPECT_EQ(r.err, note + note);
    Texture carried;
    ::testing::internal::CaptureStdout();
    LoadMap(carried, out.c_str());
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(carried.width, 16);
    int covered = 0;
    for (std::size_t i = 0; i < carried.InPlane(0).size(); ++i) {
      if (carried.InPlane(0)[i] == 0.0f) continue;  // outside the triangle
      ++covered;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(carried.InPlane(c)[i], colour[c], 3.0 / 255) << "texel " << i;
    }
    EXPECT_GT(covered, 16);
  }
}

}  // namespace
}  // namespace texshift
