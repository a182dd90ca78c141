#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "example/example.hpp"
#include "fbx_text.hpp"
#include "mesh_formats.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::FbxGlobals;
using testing::MeshForm;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;
using testing::TestMesh;

// The example pair's meshes (one texture coordinate per vertex) and map; the
// glTF pair in metres, and its per-texel runs, are what every FBX file of the
// same surface in other units or axes must give.
class MeshUnitsRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    example::WriteCase(dir_->path, example::Pair::Retriangulated, 600, 32, false);
    source_ = new TestMesh(testing::PerVertexUv(testing::ReadObjMesh(In("source.obj"))));
    const TestMesh target = testing::PerVertexUv(testing::ReadObjMesh(In("target.obj")));
    testing::WriteMesh(*source_, MeshForm::Glb, In("source.glb"));
    testing::WriteMesh(target, MeshForm::Glb, In("target.glb"));
    testing::WriteMesh(*source_, MeshForm::Obj, In("source_split.obj"));
    testing::WriteMesh(target, MeshForm::Obj, In("target_split.obj"));
  }
  static void TearDownTestSuite() {
    delete source_;
    delete dir_;
  }
  static std::string In(const std::string& name) { return *dir_ / name; }

  // Runs the per-texel method from `source` to `target`, writing `out`.
  static testing::RunResult Run(const std::string& source, const std::string& target, const std::string& out,
                                const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--method", "texel", "--no-progress", source, target, "--map", In("D.exr"), out};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }

  // The source mesh with each position p (metres, glTF axes) replaced by
  // map(p), its coordinates in another file's frame.
  template <typename Map>
  static TestMesh SourceIn(Map map) {
    TestMesh m = *source_;
    for (std::size_t i = 0; i < m.positions.size(); i += 3) {
      const std::vector<float> p = map(m.positions[i], m.positions[i + 1], m.positions[i + 2]);
      for (int k = 0; k < 3; ++k) m.positions[i + static_cast<std::size_t>(k)] = p[static_cast<std::size_t>(k)];
    }
    return m;
  }

  static TempDir* dir_;
  static TestMesh* source_;
};
TempDir* MeshUnitsRun::dir_ = nullptr;
TestMesh* MeshUnitsRun::source_ = nullptr;

// Expects two EXR outputs texel for texel alike: the same texels covered,
// colours within `tolerance` (the positions of one went through a unit's
// factor and back, which moves closest points by a rounding).
void ExpectAlike(const std::string& got, const std::string& want, float tolerance) {
  const testing::RgbaImage a = testing::ReadRgbaExr(got), b = testing::ReadRgbaExr(want);
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  int covered = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) {
    const float ga[4] = {a.px[i].r, a.px[i].g, a.px[i].b, a.px[i].a};
    const float wa[4] = {b.px[i].r, b.px[i].g, b.px[i].b, b.px[i].a};
    covered += wa[3] > 0 ? 1 : 0;
    for (int k = 0; k < 4; ++k) {
      ASSERT_NEAR(ga[k], wa[k], tolerance) << "texel " << i << " channel " << k;
    }
  }
  EXPECT_GT(covered, static_cast<int>(a.px.size() / 4));
}

// A centimetre FBX source (Y up or Z up), against the glTF target in metres,
// gives what the glTF source gives, with and without a relative distance
// limit (which a source a hundred times too large would turn all black), and
// says on standard error what it converted; the step log is unchanged.
TEST_F(MeshUnitsRun, CentimetreFbxGivesTheGltfResult) {
  TempDir out;
  const std::vector<std::string> limit = {"--max-distance", "1%"};
  for (const auto& more : {std::vector<std::string>{}, limit}) {
    const auto reference = Run(In("source.glb"), In("target.glb"), out / "reference.exr", more);
    ASSERT_EQ(reference.status, 0) << reference.err;
    struct Case {
      const char* name;
      TestMesh mesh;
      FbxGlobals globals;
      std::vector<std::string> options;
      const char* note;
    } cases[] = {
        {"yup", SourceIn([](float x, float y, float z) { return std::vector<float>{100 * x, 100 * y, 100 * z}; }),
         {1, 1, 1, 2, 1, 0, 1}, {}, "centimetres: read as metres"},
        {"zup", SourceIn([](float x, float y, float z) { return std::vector<float>{100 * x, -100 * z, 100 * y}; }),
         {1, 2, 1, 1, -1, 0, 1}, {}, "centimetres, Z up: read as metres, Y up"},
        // Twice too large in its own units: --source-scale after them.
        {"scaled", SourceIn([](float x, float y, float z) { return std::vector<float>{-200 * x, 200 * y, 200 * z}; }),
         {1, 1, 1, 2, 1, 0, -1}, {"--source-scale", "0.5"}, "centimetres, Y up, left-handed: read as metres, Y up"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string fbx = out / (std::string(c.name) + ".fbx"), result = out / (std::string(c.name) + ".exr");
      testing::WriteText(fbx, testing::FbxText(c.mesh, c.globals));
      std::vector<std::string> options = more;
      options.insert(options.end(), c.options.begin(), c.options.end());
      const auto r = Run(fbx, In("target.glb"), result, options);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "texshift: note: " + fbx + ": " + c.note + "\n");
      EXPECT_EQ(r.out.find("note"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.rfind("LoadMesh " + fbx + "\nLoad Vertex " + fbx + "\n", 0), 0u) << r.out;
      ExpectAlike(result, out / "reference.exr", 2e-3f);
    }
  }
}

// --source-scale and --target-scale multiply the positions once read: a pair
// written at other sizes and scaled back by powers of two gives the plain
// pair's bytes, in OBJ and in glTF.
TEST_F(MeshUnitsRun, ScaleOptionsUndoOtherSizes) {
  TempDir out;
  const auto reference = Run(In("source_split.obj"), In("target_split.obj"), out / "reference.exr");
  ASSERT_EQ(reference.status, 0) << reference.err;
  const TestMesh target = testing::PerVertexUv(testing::ReadObjMesh(In("target.obj")));
  TestMesh bigTarget = target;
  for (float& v : bigTarget.positions) v *= 4;
  const TestMesh bigSource = SourceIn([](float x, float y, float z) { return std::vector<float>{2 * x, 2 * y, 2 * z}; });
  struct Case {
    MeshForm form;
    std::vector<std::string> options;
  } cases[] = {
      {MeshForm::Obj, {"--source-scale", "0.5", "--target-scale", "0.25"}},
      {MeshForm::Glb, {"--source-scale", "5e-1", "--target-scale", ".25"}},
  };
  for (const Case& c : cases) {
    const std::string ext = testing::FormExtension(c.form);
    SCOPED_TRACE(ext);
    testing::WriteMesh(bigSource, c.form, out / ("source" + ext));
    testing::WriteMesh(bigTarget, c.form, out / ("target" + ext));
    const auto r = Run(out / ("source" + ext), out / ("target" + ext), out / "scaled.exr", c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadText(out / "scaled.exr") == ReadText(out / "reference.exr"));
  }
}

// A scale that is not a positive finite number is refused before any file
// is opened: one line, status 2, nothing written.
TEST_F(MeshUnitsRun, BadScalesAreRefused) {
  TempDir out;
  for (const char* option : {"--source-scale", "--target-scale"}) {
    for (const char* value : {"0", "-1", "+2", "inf", "nan", "1e999", "0x10", "2x", " 1", "abc"}) {
      const auto r = Run(In("source.glb"), In("target.glb"), out / "never.exr", {option, value});
      SCOPED_TRACE(std::string(option) + " " + value);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "texshift: error: " + std::string(option) + ": expected a positive number, got '" + value +
                           "'\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(testing::FileExists(out / "never.exr"));
    }
  }
}

}  // namespace
}  // namespace texshift
