#pragma once
// The options of the extended form, in groups as the usage text lists them,
// added to a CLI11 parser with where their checked values go.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/options.hpp"

namespace texshift {

// The four options that name a map, in MapKind order.
constexpr int kMapOptions = 4;

// What the parser collects before the two forms are told apart.
struct Collected {
  // Per map option (--map, --normal-map, --object-normal-map, --color-map):
  // its IN OUT pairs in the order given, and the option itself.
  std::vector<std::vector<std::string>> maps, normalMaps, objectNormalMaps, colorMaps;
  const CLI::Option* mapOption[kMapOptions] = {};
  // The kinds of the maps, in the order given across the four options.
  std::vector<MapKind> kinds;
  bool normalYOutGiven = false;
  std::vector<std::string> operands;
  const CLI::Option* showProgress = nullptr;
  const CLI::Option* hideProgress = nullptr;
  const CLI::Option* coverage = nullptr;
};

// Adds to `app` the four map options (--map, --normal-map,
// --object-normal-map, --color-map); their pairs and options go to `c`,
// which must outlive the parse.
void AddMapOptions(CLI::App& app, Collected& c);

// Adds to `app` the options that shape the outputs (--map-as-stored,
// --normal-y, --normal-y-out, --seed, --padding, --size, --coverage,
// --report, --distance-map, --strict, --write-asset, --allow-outside-files);
// their values go to `o`, what the checks need later to `c`.
// `o` and `c` must outlive the parse. A value that does not check throws
// BadValue from the parse.
void AddOutputOptions(CLI::App& app, Options& o, Collected& c);

// Adds to `app` the options on how the meshes are read (--source-scale,
// --target-scale), as AddOutputOptions does.
void AddMeshOptions(CLI::App& app, Options& o);

// Adds to `app` the options of EXR outputs and of tiled, MIP-mapped outputs
// (--exr-compression, --exr-dwa-level, --exr-type, --mipmap), as
// AddOutputOptions does.
void AddExrOptions(CLI::App& app, Options& o);

// Adds to `app` the options that shape how the run goes (--method,
// --max-distance, --threads, --uv-set, --wrap, --clamp, --progress, --no-progress)
// and the operands (into c.operands), as AddOutputOptions does.
void AddRunOptions(CLI::App& app, Options& o, Collected& c);

}  // namespace texshift
