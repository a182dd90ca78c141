#include "app/options.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

#include <strings.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "app/asset.hpp"
#include "app/option_groups.hpp"
#include "app/option_values.hpp"
#include "app/step.hpp"
#include "common/log.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "texture/map_file.hpp"

#ifndef TEXSHIFT_VERSION
#define TEXSHIFT_VERSION "unknown"
#endif

namespace texshift {
namespace {

constexpr const char* kHelpHead =
    "texshift carries textures from one UV layout of a surface to another.\n"
    "\n"
    "Usage:\n"
    "  texshift [options] in.obj tar.obj D.exr S.exr R.exr Do.exr So.exr Ro.exr\n"
    "  texshift [options] in.obj tar.obj --map IN OUT [--map IN OUT ...]\n"
    "  (--color-map IN OUT, --normal-map IN OUT and --object-normal-map IN OUT\n"
    "  count as maps too)\n"
    "\n"
    "A map input @NAME reads, on each source face, texture NAME of the face's\n"
    "material: an MTL statement (@map_Kd) for an OBJ source, a glTF slot\n"
    "(@baseColor) for a glTF source.\n"
    "\n"
    "in.obj is the mesh whose UV layout the input textures follow, tar.obj the\n"
    "mesh whose layout the outputs are to follow. Without options the first form\n"
    "runs exactly as it always has.\n";

constexpr const char* kHelpTail =
    "A map path holding <UDIM> names a UV tile set: albedo.<UDIM>.exr stands for\n"
    "albedo.1001.exr, albedo.1002.exr, ... (tile 1001 + u + 10 v for the unit\n"
    "square at u, v); inputs are the tiles that exist, outputs one file per tile\n"
    "the target layout uses.\n"
    "\"--\" ends the options; a file whose name starts with '-' may also be given as\n"
    "./-name.\n";

// Adds the map IN OUT to `o`: IN as FILE.exr[LAYER] names that layer of FILE.exr.
void AddMap(Options& o, const std::string& in, const std::string& out) {
  const std::size_t open = in.rfind('[');
  std::string layer;
  std::string file = in;
  if (in.size() > 2 && in.back() == ']' && open != std::string::npos && open + 2 < in.size() &&
      IsExrPath(in.substr(0, open))) {
    file = in.substr(0, open);
    layer = in.substr(open + 1, in.size() - open - 2);
  }
  o.maps.push_back(MapFiles{file, out});
  o.layers.push_back(layer);
}

int Fail(const std::string& what) {
  ErrorLine("texshift: error: " + OneLine(what));
  return 2;
}

// The usage text: the two forms, then every option the parser knows, as the
// parser lists them.
std::string HelpText(const CLI::App& app) {
  CLI::Formatter formatter;
  formatter.column_width(24);
  return std::string(kHelpHead) + formatter.make_groups(&app, CLI::AppFormatMode::Normal) + "\n" +
         kHelpTail;
}

// Tells the two forms apart and fills o.maps, o.sourceMesh and o.targetMesh;
// the error line's text when the operands fit neither, else empty.
std::string TakeOperands(const Collected& c, Options& o) {
  const std::vector<std::vector<std::string>>* lists[kMapOptions] = {&c.maps, &c.normalMaps, &c.objectNormalMaps,
                                                                     &c.colorMaps};
  if (!c.kinds.empty()) {
    for (int kind = 0; kind < kMapOptions; ++kind) {
      const std::string name = c.mapOption[kind]->get_name();
      for (const auto& m : *lists[kind]) {
        // CLI11 takes "--" as the second value of a --map given one file only.
        if (m.size() != 2) return name + " " + m.at(0) + ": its output file is missing";
        if (m[1] == "--") return name + " " + m[0] + ": its output file is missing (\"--\" is not a file name)";
      }
    }
    if (c.operands.size() != 2) {
      return "with --map, give exactly two meshes as operands (in.obj tar.obj), not " +
             std::to_string(c.operands.size());
    }
    if (c.kinds.size() > static_cast<std::size_t>(kMaxMaps)) {
      return "at most 64 maps (--map, --color-map, --normal-map and --object-normal-map together), not " +
             std::to_string(c.kinds.size());
    }
    if (c.kinds.size() != c.maps.size() + c.normalMaps.size() + c.objectNormalMaps.size() + c.colorMaps.size()) {
      return "the map options could not be told apart; give each as --map IN OUT";
    }
    std::size_t next[kMapOptions] = {};
    for (const MapKind kind : c.kinds) {
      const int which = static_cast<int>(kind);
      const auto& m = (*lists[which])[next[which]++];
      AddMap(o, m[0], m[1]);
      // A material's colour texture is sRGB-encoded (glTF says so of its
      // base colour and emission; MTL files' Kd and Ke maps are in practice).
      const bool colourTexture = IsMaterialInput(o, m[0]) && IsColourTexture(m[0].substr(1));
      o.kinds.push_back(kind == MapKind::Color && colourTexture && !o.mapAsStored ? MapKind::SrgbColor : kind);
    }
    if (!c.normalYOutGiven) o.normalYOut = o.normalY;
  } else {
    if (c.operands.size() != 8) {
      return "expected in.obj tar.obj D.exr S.exr R.exr Do.exr So.exr Ro.exr, or two meshes "
             "and --map IN OUT; got " + std::to_string(c.operands.size()) + " operands";
    }
    for (int k = 0; k < 3; ++k) o.maps.push_back({c.operands[2 + k], c.operands[5 + k]});
    o.classicOperands = true;
  }
  if (o.wrap && o.clamp) return "--wrap and --clamp cannot be given together (one repeats every map, the other holds it at the edge)";
  o.sourceMesh = c.operands[0];
  o.targetMesh = c.operands[1];
  return {};
}

bool EndsWith(const std::string& path, const std::string& end) {
  return path.size() > end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
}

// The error line's text for the first map or mask file name with an
// extension the tool does not read or write, else empty. Known from the names alone, so no file is opened for it.
std::string PathError(const Options& o, bool coverageGiven) {
  const auto extension = [](const std::string& path, bool forWriting) -> std::string {
    try {
      CheckMapExtension(path, forWriting);
    } catch (const std::runtime_error& e) {
      return path + ": " + e.what();
    }
    return {};
  };
  // The --map form's meshes are read by their extensions; the classic
  // operands are OBJ files whatever their names.
  for (const std::string& mesh : {o.sourceMesh, o.targetMesh}) {
    if (o.classicOperands && o.uvSet == 0) break;
    try {
      if (o.classicOperands) throw std::runtime_error("--uv-set: the eight-operand form reads OBJ files, set 0 only");
      CheckMeshFile(mesh, o.uvSet);
    } catch (const std::runtime_error& e) {
      return mesh + ": " + e.what();
    }
  }
  for (const MapFiles& m : o.maps) {
    std::string bad = IsMaterialInput(o, m.in) ? std::string() : extension(m.in, false);
    if (bad.empty()) bad = extension(m.out, true);
    if (!bad.empty()) return bad;
  }
  if (!o.writeAsset.empty()) {
    const std::string bad = AssetPathError(o);
    if (!bad.empty()) return bad;
  }
  if (!o.report.empty() && !EndsWith(o.report, ".json")) return o.report + ": a report is written as .json";
  if (!o.distanceMap.empty() && !EndsWith(o.distanceMap, ".exr") && !EndsWith(o.distanceMap, ".png")) {
    return o.distanceMap + ": a distance map is written as .exr or .png";
  }
  return coverageGiven ? extension(o.coverage, true) : std::string();
}

}  // namespace

bool IsColourTexture(const std::string& name) {
  for (const char* colour : {"baseColor", "emissive", "map_Kd", "map_Ke"}) {
    if (strcasecmp(name.c_str(), colour) == 0) return true;
  }
  return false;
}

MapFormat MapFormatOf(const Options& options, int map) {
  MapFormat format;
  if (options.classicOperands) return format;
  const MapFiles& files = options.maps[static_cast<std::size_t>(map)];
  format.exrChannels = true;
  if (static_cast<std::size_t>(map) < options.layers.size()) format.layer = options.layers[static_cast<std::size_t>(map)];
  format.compression = options.exrCompression;
  format.dwaLevel = options.exrDwaLevel;
  format.exrType = options.exrType;
  format.mipmap = options.mipmap || IsTxPath(files.out);
  format.paddedLevels = options.padding != 0;
  format.srgb = KindOf(options, map) == MapKind::SrgbColor;
  return format;
}

double MaxDistanceOf(const Options& options, const Mesh& source) {
  if (!options.maxDistancePercent) return options.maxDistance;
  if (options.maxDistance == 0.0) return 0.0;  // even beside a diagonal of infinite length
  return options.maxDistance / 100.0 * BoundingBoxDiagonal(source);
}

bool HasOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') return true;
  }
  return false;
}

bool HasEmptyArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '\0') return true;
  }
  return false;
}

int ParseOptions(int argc, char** argv, Options& options) {
  // Every argument is a file name or an option or its value, none of which
  // can be empty; CLI11 would drop an empty value or take it for a file.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') continue;
    const std::string after = i > 1 ? std::string(" (after ") + argv[i - 1] + ")" : "";
    return Fail("argument " + std::to_string(i) + " is empty" + after + ": an empty string names no file");
  }
  Options o;
  o.progress = ::isatty(STDERR_FILENO) == 1;
  Collected c;
  CLI::App app{"", "texshift"};
  app.set_help_flag("-h,--help", "print this usage and exit");
  app.set_version_flag("--version", "texshift " TEXSHIFT_VERSION, "print the version and exit");
  AddMapOptions(app, c);
  AddOutputOptions(app, o, c);
  AddRunOptions(app, o, c);
  AddMeshOptions(app, o);
  AddExrOptions(app, o);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(HelpText(app).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  } catch (const CLI::CallForVersion& v) {
    std::printf("%s\n", v.what());
    std::fflush(stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    return Fail(e.what());
  } catch (const BadValue& e) {
    return Fail(e.what());
  }

  // Of --progress and --no-progress, the last given wins. A map option
  // appears once per value taken, two per map: each odd one starts a map.
  std::size_t seen[kMapOptions] = {};
  for (const CLI::Option* given : app.parse_order()) {
    if (given == c.showProgress) o.progress = true;
    if (given == c.hideProgress) o.progress = false;
    for (int kind = 0; kind < kMapOptions; ++kind) {
      if (given == c.mapOption[kind] && seen[kind]++ % 2 == 0) c.kinds.push_back(static_cast<MapKind>(kind));
    }
  }
  std::string error = TakeOperands(c, o);
  if (error.empty()) error = PathError(o, c.coverage->count() > 0);
  if (!error.empty()) return Fail(error);
  // The extended form looks each texel up unless told otherwise; the eight
  // operands, with options or without, keep the classic sampling.
  if (!o.classicOperands && app.get_option("--method")->count() == 0) o.method = Method::Texel;
  options = std::move(o);
  return -1;
}

}  // namespace texshift
