#include "app/options.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "app/asset.hpp"
#include "app/step.hpp"
#include "app/threads.hpp"
#include "common/log.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "texture/map_file.hpp"
#include "texture/padding.hpp"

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
    "  (--normal-map IN OUT and --object-normal-map IN OUT count as maps too)\n"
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

// A value an option cannot take; its message is the error line's text.
struct BadValue : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// `text` as a decimal whole number in [lo, hi], digits only (no sign, no
// spaces, no other base); false when it is not one.
template <typename T>
bool ParseWhole(const std::string& text, T lo, T hi, T& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  T parsed{};
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, parsed, 10);
  if (result.ec != std::errc() || result.ptr != end || parsed < lo || parsed > hi) return false;
  value = parsed;
  return true;
}

std::uint64_t SeedValue(const std::string& text) {
  std::uint64_t seed = 0;
  if (!ParseWhole<std::uint64_t>(text, 0, std::numeric_limits<std::uint64_t>::max(), seed)) {
    throw BadValue("--seed: expected a whole number from 0 to 18446744073709551615, got '" + text + "'");
  }
  return seed;
}

std::int32_t PaddingValue(const std::string& text) {
  if (text == "fill") return kPadUntilFull;
  std::int32_t rings = 0;
  if (!ParseWhole<std::int32_t>(text, 0, std::numeric_limits<std::int32_t>::max(), rings)) {
    throw BadValue("--padding: expected a number of texels (0 or more) or 'fill', got '" + text + "'");
  }
  return rings;
}

void SizeValue(const std::string& text, std::int32_t& width, std::int32_t& height) {
  const std::size_t x = text.find('x');
  std::int32_t w = 0, h = 0;
  if (x == std::string::npos || !ParseWhole<std::int32_t>(text.substr(0, x), 1, 65536, w) ||
      !ParseWhole<std::int32_t>(text.substr(x + 1), 1, 65536, h)) {
    throw BadValue("--size: expected WxH with W and H from 1 to 65536, got '" + text + "'");
  }
  // Every texel index must fit a signed 32-bit integer.
  if (std::int64_t{w} * h > std::numeric_limits<std::int32_t>::max()) {
    throw BadValue("--size: " + text + " is more than the limit of 2147483647 texels");
  }
  width = w;
  height = h;
}

Method MethodValue(const std::string& text) {
  if (text == "sample") return Method::Sample;
  if (text == "texel") return Method::Texel;
  throw BadValue("--method: expected 'sample' or 'texel', got '" + text + "'");
}

// A distance: a decimal number, 0 or more and finite (such as 2, 0.25 or
// 1e-3), optionally followed by '%' for a percentage of the source's size.
void MaxDistanceValue(const std::string& text, double& value, bool& percent) {
  const bool relative = !text.empty() && text.back() == '%';
  const std::string number = relative ? text.substr(0, text.size() - 1) : text;
  double parsed = 0.0;
  // No sign, no spaces, no "inf" or "nan": the first character is a digit or the point.
  bool ok = !number.empty() && ((number.front() >= '0' && number.front() <= '9') || number.front() == '.');
  if (ok) {
    const char* end = number.data() + number.size();
    const auto result = std::from_chars(number.data(), end, parsed, std::chars_format::general);
    ok = result.ec == std::errc() && result.ptr == end && std::isfinite(parsed) && parsed >= 0.0;
  }
  if (!ok) {
    throw BadValue("--max-distance: expected a distance (a number, 0 or more) or a percentage of the "
                   "source mesh's bounding-box diagonal (such as 5%), got '" + text + "'");
  }
  value = parsed;
  percent = relative;
}

std::int32_t UvSetValue(const std::string& text) {
  std::int32_t set = 0;
  if (!ParseWhole<std::int32_t>(text, 0, kMaxUvSets - 1, set)) {
    throw BadValue("--uv-set: expected a whole number from 0 to " + std::to_string(kMaxUvSets - 1) + ", got '" +
                   text + "'");
  }
  return set;
}

int ThreadsValue(const std::string& text) {
  int threads = 0;
  if (!ParseWhole(text, 1, 4096, threads)) {
    throw BadValue("--threads: expected a whole number from 1 to 4096, got '" + text + "'");
  }
  // More than the machine's cap would only cost memory, or crash the
  // runtimes starting them.
  return CapThreads(threads, "--threads");
}

ExrCompression CompressionValue(const std::string& text) {
  ExrCompression compression = ExrCompression::Piz;
  if (!ExrCompressionNamed(text, compression)) {
    throw BadValue("--exr-compression: expected none, rle, zip, zips, piz, pxr24, b44, dwaa or dwab, got '" +
                   text + "'");
  }
  return compression;
}

float DwaLevelValue(const std::string& text) {
  double level = 0.0;
  bool percent = false;
  try {
    MaxDistanceValue(text, level, percent);
  } catch (const BadValue&) {
    percent = true;
  }
  if (percent || level > 1e6) {
    throw BadValue("--exr-dwa-level: expected a number from 0 to 1000000, got '" + text + "'");
  }
  return static_cast<float>(level);
}

ExrType ExrTypeValue(const std::string& text) {
  if (text == "half") return ExrType::Half;
  if (text == "float") return ExrType::Float;
  throw BadValue("--exr-type: expected 'half' or 'float', got '" + text + "'");
}

NormalGreen GreenValue(const std::string& option, const std::string& text) {
  if (text == "up") return NormalGreen::Up;
  if (text == "down") return NormalGreen::Down;
  throw BadValue(option + ": expected 'up' or 'down', got '" + text + "'");
}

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

// The three options that name a map, in MapKind order.
constexpr int kMapOptions = 3;

// What the parser collects before the two forms are told apart.
struct Collected {
  // Per map option (--map, --normal-map, --object-normal-map): its IN OUT
  // pairs in the order given, and the option itself.
  std::vector<std::vector<std::string>> maps, normalMaps, objectNormalMaps;
  const CLI::Option* mapOption[kMapOptions] = {};
  // The kinds of the maps, in the order given across the three options.
  std::vector<MapKind> kinds;
  bool normalYOutGiven = false;
  std::vector<std::string> operands;
  const CLI::Option* showProgress = nullptr;
  const CLI::Option* hideProgress = nullptr;
  const CLI::Option* coverage = nullptr;
};

// The options that shape the outputs: their names, values' forms, what they
// do, and where their checked values go. A single-valued option given twice
// takes the last.
void AddOutputOptions(CLI::App& app, Options& o, Collected& c) {
  c.mapOption[0] = app.add_option("--map", c.maps,
                                  "carry texture IN (source layout) to OUT (target\n"
                                  "layout); repeatable, up to 64 maps of any sizes")
                       ->type_size(2)
                       ->allow_extra_args(false)  // exactly two files each time, the rest are operands
                       ->type_name("IN OUT");
  c.mapOption[1] = app.add_option("--normal-map", c.normalMaps,
                                  "carry tangent-space normal map IN to OUT: vectors\n"
                                  "re-expressed in the target's tangent frames\n"
                                  "(MikkTSpace); repeatable, counts as a map")
                       ->type_size(2)
                       ->allow_extra_args(false)
                       ->type_name("IN OUT");
  c.mapOption[2] = app.add_option("--object-normal-map", c.objectNormalMaps,
                                  "carry object-space normal map IN to OUT as unit\n"
                                  "vectors; repeatable, counts as a map")
                       ->type_size(2)
                       ->allow_extra_args(false)
                       ->type_name("IN OUT");
  app.add_option_function<std::string>(
         "--normal-y", [&](const std::string& v) { o.normalY = GreenValue("--normal-y", v); },
         "green channel of normal-map inputs and outputs: 'up'\n"
         "(OpenGL, glTF, Blender) or 'down' (DirectX);\n"
         "default up")
      ->type_name("up|down")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--normal-y-out",
         [&](const std::string& v) { o.normalYOut = GreenValue("--normal-y-out", v), c.normalYOutGiven = true; },
         "green channel of normal-map outputs; default: that\n"
         "of --normal-y")
      ->type_name("up|down")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--seed", [&](const std::string& v) { o.seed = SeedValue(v), o.seeded = true; },
         "seed the sampling from N (0 to 2^64-1): the same inputs\n"
         "and N give the same outputs, bit for bit, for any\n"
         "thread count; default: the system's random device")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--padding", [&](const std::string& v) { o.padding = PaddingValue(v); },
         "grow every covered region outward by up to N texels,\n"
         "each new texel the mean of its filled neighbours;\n"
         "'fill' grows until no texel is empty; default 0")
      ->type_name("N|fill")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--size", [&](const std::string& v) { SizeValue(v, o.outWidth, o.outHeight); },
         "size of every output, W and H from 1 to 65536;\n"
         "default: each map's input size")
      ->type_name("WxH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  c.coverage = app.add_option("--coverage", o.coverage,
                              "also write which texels of the first map's output the\n"
                              "samples reached, as a mask image: 8-bit grey, 255\n"
                              "reached, 0 not (an EXR mask: one half channel Y, 1, 0)")
                   ->type_name("FILE")
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--write-asset", o.writeAsset,
                 "once every map is written, also write the target as\n"
                 "a mesh file that uses them: an .obj (with an .mtl\n"
                 "beside it) for an OBJ target, a .glb or .gltf for a\n"
                 "glTF target")
      ->type_name("OUT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The options of EXR outputs and of tiled, MIP-mapped outputs.
void AddExrOptions(CLI::App& app, Options& o) {
  app.add_option_function<std::string>(
         "--exr-compression", [&](const std::string& v) { o.exrCompression = CompressionValue(v); },
         "compression of EXR outputs: lossless none, rle, zips,\n"
         "zip, piz; lossy pxr24 (floats to 24 bits), b44,\n"
         "dwaa, dwab; default piz")
      ->type_name("KIND")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--exr-dwa-level", [&](const std::string& v) { o.exrDwaLevel = DwaLevelValue(v); },
         "quality level of dwaa and dwab (higher: smaller,\n"
         "lossier); default 45")
      ->type_name("L")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--exr-type", [&](const std::string& v) { o.exrType = ExrTypeValue(v); },
         "sample type of every EXR output channel; default:\n"
         "each channel's own (half for 8- and 16-bit inputs)")
      ->type_name("half|float")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--mipmap", o.mipmap,
               "write EXR and TIFF outputs tiled, with every MIP level\n"
               "(each from the covered texels below it; .tx outputs\n"
               "always are)");
}

// The options that shape how the run goes, and the operands.
void AddRunOptions(CLI::App& app, Options& o, Collected& c) {
  app.add_option_function<std::string>(
         "--method", [&](const std::string& v) { o.method = MethodValue(v); },
         "how to carry the textures: 'sample' splats random\n"
         "samples of the target surface (the classic method,\n"
         "smoother on noisy or non-matching surfaces); 'texel'\n"
         "looks every target texel up once at its exact closest\n"
         "point (sharpest, same output for any thread count and\n"
         "no seed needed, faster); default sample")
      ->type_name("sample|texel")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--max-distance",
         [&](const std::string& v) { MaxDistanceValue(v, o.maxDistance, o.maxDistancePercent); },
         "give no colour to a sample or texel whose closest\n"
         "source point lies farther than D (in the meshes'\n"
         "units), or than D% of the source mesh's bounding-box\n"
         "diagonal: its texels stay empty (alpha 0) unless\n"
         "--padding fills them; a point at exactly D keeps its\n"
         "colour; default: no limit")
      ->type_name("D|D%")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--threads", [&](const std::string& v) { o.threads = ThreadsValue(v); },
         "use N threads (1 to 4096; more than the machine's\n"
         "cap are cut to it); default: the OpenMP runtime's,\n"
         "which OMP_NUM_THREADS sets")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--uv-set", [&](const std::string& v) { o.uvSet = UvSetValue(v); },
         "which texture coordinates of a glTF or FBX mesh are\n"
         "its layout (TEXCOORD_N, UV channel N); OBJ and PLY\n"
         "files have set 0 only; default 0")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--wrap", o.wrap,
               "repeat textures over UV space instead of holding UVs\n"
               "outside [0, 1] at the edge texels: source UVs of\n"
               "inputs that are not tile sets, target UVs of outputs\n"
               "that are not");
  c.showProgress = app.add_flag("--progress",
                                "show a progress bar on standard error while the\n"
                                "transfer runs; default when standard error is a\n"
                                "terminal");
  c.hideProgress = app.add_flag("--no-progress", "show no progress bar");
  app.add_option("files", c.operands, "the meshes, then the textures of the first form")->group("");
}

// Tells the two forms apart and fills o.maps, o.sourceMesh and o.targetMesh;
// the error line's text when the operands fit neither, else empty.
std::string TakeOperands(const Collected& c, Options& o) {
  const std::vector<std::vector<std::string>>* lists[kMapOptions] = {&c.maps, &c.normalMaps, &c.objectNormalMaps};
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
      return "at most 64 maps (--map, --normal-map and --object-normal-map together), not " +
             std::to_string(c.kinds.size());
    }
    if (c.kinds.size() != c.maps.size() + c.normalMaps.size() + c.objectNormalMaps.size()) {
      return "the map options could not be told apart; give each as --map IN OUT";
    }
    std::size_t next[kMapOptions] = {};
    for (const MapKind kind : c.kinds) {
      const int which = static_cast<int>(kind);
      const auto& m = (*lists[which])[next[which]++];
      AddMap(o, m[0], m[1]);
      o.kinds.push_back(kind);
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
  o.sourceMesh = c.operands[0];
  o.targetMesh = c.operands[1];
  return {};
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
  return coverageGiven ? extension(o.coverage, true) : std::string();
}

}  // namespace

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
  AddOutputOptions(app, o, c);
  AddRunOptions(app, o, c);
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
  options = std::move(o);
  return -1;
}

}  // namespace texshift
