// The plan every run is carried out by: for each kind of run, the steps come
// in an order the executor can follow (decoded before carried, carried
// before written, written before put in place, once each), the memory
// groups fit, and the eight-argument form's plan prints its exact log.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/plan.hpp"
#include "test_support.hpp"
#include "texture/map_file.hpp"

namespace texshift {
namespace {

// Inputs whose every map needs `held` bytes, decoding and encoding little.
PlanInputs Inputs(std::size_t maps, std::uint64_t held, std::uint64_t room, std::vector<std::int32_t> tiles = {}) {
  PlanInputs in;
  for (std::size_t k = 0; k < maps; ++k) {
    InputHeader h;
    h.known = true;
    h.need.held = held;
    h.need.result = ResultShape{16, 16, 3};
    in.headers.push_back(h);
  }
  in.shape = RunShape{100, 200, 300, 2, false};
  in.targetTiles = std::move(tiles);
  in.room = room;
  return in;
}

Options WithMaps(std::vector<MapFiles> maps) {
  Options o;
  o.sourceMesh = "s.obj";
  o.targetMesh = "t.obj";
  o.maps = std::move(maps);
  return o;
}

// The lines a plan prints, as the executor prints them (a logged decode of a
// single file shows its load label and "Done!").
std::string PlanLog(const Options& o, const Plan& plan) {
  std::string log;
  for (const PlanStep& s : plan.steps) {
    if (s.act == Act::Log) log += s.text + "\n";
    if (s.act == Act::Decode && s.logged) {
      const std::string& in = o.maps[static_cast<std::size_t>(s.map)].in;
      log += LoadLabel(in) + in + "\nDone!\n";
    }
  }
  return log;
}

using Output = std::pair<int, std::int32_t>;  // map (-1: coverage), tile (0: not one)

// Checks the order of `plan`'s steps; returns the outputs it writes.
std::set<Output> CheckOrder(const Options& o, const Plan& plan, bool eightArguments) {
  std::set<int> decoded, released;
  std::map<Output, int> carried, finished, encoded;  // step index of each
  std::set<Output> committed;
  int commits = 0, assetFiles = 0;
  const bool sampling = o.method == Method::Sample;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const PlanStep& s = plan.steps[i];
    const int at = static_cast<int>(i);
    switch (s.act) {
      case Act::Decode:
        EXPECT_TRUE(decoded.insert(s.map).second) << "decoded twice: " << s.map;
        break;
      case Act::Carry:
        for (const int k : s.maps) {
          EXPECT_TRUE(decoded.count(k)) << "carried before decoded: " << k;
          carried[{k, s.part.tile}] = at;
        }
        break;
      case Act::Finish:
        for (const int k : s.maps) finished[{k, 0}] = at;
        break;
      case Act::Encode:
      case Act::Coverage: {
        const Output out{s.act == Act::Coverage ? -1 : s.map, s.part.tile};
        EXPECT_TRUE(carried.count({s.map, s.part.tile})) << "written before carried: " << s.map;
        if (sampling) {
          EXPECT_TRUE(finished.count({s.map, 0})) << "written before finished: " << s.map;
        }
        EXPECT_TRUE(encoded.emplace(out, at).second) << "written twice: " << s.map;
        break;
      }
      case Act::Release:
        released.insert(s.map);
        break;
      case Act::Asset:
        // The asset names every map's output: written after all of them.
        EXPECT_EQ(encoded.size(), o.maps.size() + (o.coverage.empty() ? 0 : 1)) << "asset before the maps";
        EXPECT_EQ(s.map, assetFiles++);
        break;
      case Act::Commit:
        ++commits;
        if (eightArguments) {
          EXPECT_TRUE(encoded.count({s.map, 0})) << "put in place before written: " << s.map;
        } else {
          EXPECT_EQ(s.map, -1);
          EXPECT_EQ(i + 1, plan.steps.size()) << "the one commit ends the plan";
        }
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(decoded.size(), o.maps.size());
  EXPECT_EQ(assetFiles, o.writeAsset.empty() ? 0 : o.targetMesh.size() > 4 && o.targetMesh.substr(o.targetMesh.size() - 4) == ".obj" ? 2 : 1);
  EXPECT_EQ(commits, eightArguments ? static_cast<int>(o.maps.size()) : 1);
  std::set<Output> outputs;
  for (const auto& e : encoded) outputs.insert(e.first);
  return outputs;
}

TEST(Plan, EightArgumentsPrintTheirLogAndPutEachOutputInPlaceAtItsStep) {
  char* argv[] = {const_cast<char*>("texshift"), const_cast<char*>("s.obj"), const_cast<char*>("t.obj"),
                  const_cast<char*>("D.exr"), const_cast<char*>("S.exr"), const_cast<char*>("R.exr"),
                  const_cast<char*>("Do.exr"), const_cast<char*>("So.exr"), const_cast<char*>("Ro.exr")};
  const Options o = ClassicOptions(argv);
  PlanInputs in = Inputs(3, 1000, 10000);
  in.eightArguments = true;
  const std::vector<std::string> args(argv + 1, argv + 9);
  // Lines after "load texture" of the full log.
  const std::string full = testing::ExpectedStepLog(args);
  const std::string expected = full.substr(full.find("load texture\n") + 13);
  const std::vector<TextureNeed> needs(3, in.headers[0].need);
  for (const std::size_t together : {3, 2, 1}) {
    SCOPED_TRACE(together);
    in.room = GroupPeak(needs, 0, together, in.shape);
    const Plan plan = MakePlan(o, in);
    ASSERT_FALSE(plan.refused);
    EXPECT_EQ(plan.groupEnds.size(), (3 + together - 1) / together);
    EXPECT_EQ(PlanLog(o, plan), expected);
    EXPECT_EQ(CheckOrder(o, plan, true).size(), 3u);
    // The commit of each output stands between its write line and "Done!".
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
      if (plan.steps[i].act != Act::Commit) continue;
      EXPECT_EQ(plan.steps[i - 1].text.rfind("WriteEXR ", 0) == 0 || plan.steps[i - 1].act == Act::Encode, true);
      EXPECT_EQ(plan.steps[i + 1].text, "Done!");
    }
  }
}

TEST(Plan, EveryKindOfRunDecodesCarriesWritesAndCommitsInOrder) {
  struct Case {
    const char* name;
    Options options;
    std::size_t outputs;  // files written
  };
  auto tiled = WithMaps({{"D.<UDIM>.exr", "Do.<UDIM>.exr"}, {"S.exr", "So.png"}, {"R.<UDIM>.exr", "Ro.exr"}});
  tiled.coverage = "m.<UDIM>.png";
  auto wrapped = WithMaps({{"D.exr", "Do.exr"}, {"S.exr", "So.exr"}});
  wrapped.wrap = true;
  wrapped.method = Method::Texel;
  auto padded = WithMaps({{"D.exr", "Do.exr"}, {"S.png", "So.tif"}});
  padded.padding = 4;
  padded.outWidth = padded.outHeight = 64;
  padded.coverage = "m.png";
  auto materials = WithMaps({{"@map_Kd", "Do.png"}, {"S.png", "So.png"}});
  materials.writeAsset = "asset.obj";
  materials.coverage = "m.png";
  auto glb = WithMaps({{"@baseColor", "Do.png"}});
  glb.targetMesh = "t.glb";
  glb.writeAsset = "asset.glb";
  const Case cases[] = {
      {"maps together", padded, 3},
      {"materials, with an OBJ asset", materials, 3},
      {"materials, with a glTF asset", glb, 1},
      {"tiles: two tiled outputs of three tiles, two single files", tiled, 3 * 2 + 2},
      {"repetition, per texel", wrapped, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan plan = MakePlan(c.options, Inputs(c.options.maps.size(), 1000, 1 << 30, {1001, 1002, 1011}));
    ASSERT_FALSE(plan.refused);
    EXPECT_EQ(CheckOrder(c.options, plan, false).size(), c.outputs);
  }
}

// The threads still to start reserve address space, not memory: their
// bytes are taken from what an address-space limit leaves, and never from
// the room when there is no such limit; the refusal tells the room it had.
TEST(Plan, ThreadsStillToStartTakeTheirShareOfTheAddressSpace) {
  const Options three = WithMaps({{"a.exr", "1.exr"}, {"b.exr", "2.exr"}, {"c.exr", "3.exr"}});
  const PlanInputs base = Inputs(3, 1000, 0);
  const std::vector<TextureNeed> needs(3, base.headers[0].need);
  const std::uint64_t one = GroupPeak(needs, 0, 1, base.shape), all = GroupPeak(needs, 0, 3, base.shape);
  constexpr std::uint64_t kThreads = std::uint64_t{64} << 20;  // 64 threads' stacks, say
  struct Case {
    const char* name;
    std::uint64_t room, addressRoom;
    std::size_t groups;  // 0: refused
    std::uint64_t planRoom;
  };
  const Case cases[] = {
      {"no address-space limit: the room alone", all, UINT64_MAX, 1, all},
      {"the limit leaves room for the threads too", 10 * all + kThreads, all + kThreads, 1, all},
      {"the threads' share splits the maps", 10 * all + kThreads, all + kThreads - 1, 2, all - 1},
      {"the room is tighter than the limit", one, all + kThreads, 3, one},
      {"no room left beside the threads", 10 * all, kThreads, 0, 0},
      {"less address space than the threads reserve", 10 * all, kThreads / 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanInputs in = base;
    in.room = c.room;
    in.addressRoom = c.addressRoom;
    in.shape.threadBytes = kThreads;
    EXPECT_EQ(PlanRoom(in), c.planRoom);
    const Plan plan = MakePlan(three, in);
    EXPECT_EQ(plan.refused, c.groups == 0);
    EXPECT_EQ(plan.room, c.planRoom);
    EXPECT_EQ(plan.ahead, 2);
    if (c.groups > 0) {
      EXPECT_EQ(plan.groupEnds.size(), c.groups);
      for (const std::uint64_t peak : plan.groupPeaks) EXPECT_LE(peak, c.planRoom);
    }
  }
  // A run whose read-ahead threads do not fit decodes and encodes in turn.
  PlanInputs alone = base;
  alone.room = 10 * all;
  alone.shape.ahead = 0;
  EXPECT_EQ(MakePlan(three, alone).ahead, 0);
}

TEST(Plan, GroupsFitTheRoomAndRefusalsNameTheMap) {
  const Options five = WithMaps({{"a.exr", "1.exr"}, {"b.exr", "2.exr"}, {"c.exr", "3.exr"}, {"d.exr", "4.exr"}, {"e.exr", "5.exr"}});
  const PlanInputs room = Inputs(5, 1000, 0);
  const std::uint64_t two = GroupPeak(std::vector<TextureNeed>(2, room.headers[0].need), 0, 2, room.shape);
  PlanInputs in = room;
  in.room = two;
  const Plan plan = MakePlan(five, in);
  ASSERT_FALSE(plan.refused);
  EXPECT_EQ(plan.groupEnds, (std::vector<std::size_t>{2, 4, 5}));
  for (const std::uint64_t peak : plan.groupPeaks) EXPECT_LE(peak, two);
  CheckOrder(five, plan, false);

  // A map that does not fit alone; a tile run, which keeps its maps at once.
  in.headers[3].need.held = 10 * two;
  const Plan alone = MakePlan(five, in);
  EXPECT_TRUE(alone.refused);
  EXPECT_EQ(alone.refusedMap, 3u);
  Options tiles = five;
  tiles.maps[0].out = "1.<UDIM>.exr";
  in = room;
  in.room = two;
  const Plan together = MakePlan(tiles, in);
  EXPECT_TRUE(together.refused);
  EXPECT_EQ(together.refusedMap, 2u);
  EXPECT_GT(together.need, two);

  // Inputs not inspected leave the maps together, unchecked.
  in.headers[1].known = false;
  EXPECT_FALSE(MakePlan(five, in).refused);
}

}  // namespace
}  // namespace texshift
