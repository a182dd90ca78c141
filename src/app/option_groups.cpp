/*
 * Registers the command line's options with a CLI11 parser, each bound to where its value lands.
 * Registering reads nothing: lambdas and bound variables are filled only when the caller parses,
 * after these functions have returned, so the captured references must still be valid then. Values
 * that need checking go as text through the functions of option_values, which throw before
 * anything is assigned; paths and flags are stored directly. Settings go to Options, while
 * Collected takes the map pairs, the operands and whatever must later tell a given option from an
 * absent one.
 */
#include "app/option_groups.hpp"

#include <string>

#include "app/option_values.hpp"

namespace texshift {

// The options that shape the outputs: their names, values' forms, what they
// do, and where their checked values go. A single-valued option given twice
// takes the last.
void AddMapOptions(CLI::App& app, Collected& c) {
  // Each use appends one inner vector of two names to c.maps. Without allow_extra_args(false) a
  // vector option would go on taking words: in "--map in.png out.png a.obj b.obj" the two meshes
  // would be taken as another pair and never reach the operands.
  c.mapOption[0] = app.add_option("--map", c.maps,
                                  "carry texture IN (source layout) to OUT (target\n"
                                  "layout), its values as stored; repeatable, up to 64\n"
                                  "maps of any sizes")
                       ->type_size(2)
                       ->allow_extra_args(false)  // exactly two files each time, the rest are operands
                       ->type_name("IN OUT");
  // Each kind has its own vector, so the order between kinds is lost here: --map, --normal-map,
  // --map leaves two pairs in c.maps and one in c.normalMaps. That order has to come from
  // elsewhere, which is what c.kinds holds.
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
  // The index, not the order of these calls, ties an option to its kind: slot 3 must stay the
  // colour maps' place in MapKind. A fifth map option needs kMapOptions raised as well, since the
  // array has exactly that many slots.
  c.mapOption[3] = app.add_option("--color-map", c.colorMaps,
                                  "carry sRGB colour texture IN to OUT, averaged in\n"
                                  "linear light: 8- and 16-bit colour channels decoded\n"
                                  "from sRGB, encoded back on writing (alpha and float\n"
                                  "files as stored); repeatable, counts as a map")
                       ->type_size(2)
                       ->allow_extra_args(false)
                       ->type_name("IN OUT");
}

// An option that is absent never runs its lambda, so its field in `o` keeps the value it had
// before the parse. Defaults named in the help texts are therefore not set here and must agree
// with those of Options.
void AddOutputOptions(CLI::App& app, Options& o, Collected& c) {
  app.add_flag("--map-as-stored", o.mapAsStored,
               "carry every --map as stored, @baseColor, @emissive,\n"
               "@map_Kd and @map_Ke included (without it those are\n"
               "colour maps, as with --color-map)");
  // GreenValue is shared with --normal-y-out, so the option's name is passed along for the error
  // message. With TakeLast the lambda sees only the final value: in "--normal-y x --normal-y up"
  // the x is dropped unchecked.
  app.add_option_function<std::string>(
         "--normal-y", [&](const std::string& v) { o.normalY = GreenValue("--normal-y", v); },
         "green channel of normal-map inputs and outputs: 'up'\n"
         "(OpenGL, glTF, Blender) or 'down' (DirectX);\n"
         "default up")
      ->type_name("up|down")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The flag tells an explicit 'up' from no option at all, which the value alone could not; only
  // in the second case does the output follow --normal-y. The comma runs left to right, so a
  // refused value throws before the flag is set.
  app.add_option_function<std::string>(
         "--normal-y-out",
         [&](const std::string& v) { o.normalYOut = GreenValue("--normal-y-out", v), c.normalYOutGiven = true; },
         "green channel of normal-map outputs; default: that\n"
         "of --normal-y")
      ->type_name("up|down")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // 0 is a valid seed, so no value of o.seed could mean "not seeded"; o.seeded carries that
  // instead. It is set after SeedValue returns, hence only for an accepted number.
  app.add_option_function<std::string>(
         "--seed", [&](const std::string& v) { o.seed = SeedValue(v), o.seeded = true; },
         "seed the sampling from N (0 to 2^64-1): the same inputs\n"
         "and N give the same outputs, bit for bit, for any\n"
         "thread count; default: the system's random device")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // One field holds both forms: 'fill' becomes the special value kPadUntilFull, and digits become
  // a ring count that must fit a signed 32-bit integer, so 2147483648 is refused.
  app.add_option_function<std::string>(
         "--padding", [&](const std::string& v) { o.padding = PaddingValue(v); },
         "grow every covered region outward by up to N texels,\n"
         "each new texel the mean of its filled neighbours;\n"
         "'fill' grows until no texel is empty; default 0")
      ->type_name("N|fill")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Width and height are written together, only after both sides and their product pass. The
  // sides' own limit is not enough: 65536x32767 is 2147418112 texels and passes, while 65536x32768
  // is 2147483648, one over the limit.
  app.add_option_function<std::string>(
         "--size", [&](const std::string& v) { SizeValue(v, o.outWidth, o.outHeight); },
         "size of every output, W and H from 1 to 65536;\n"
         "default: each map's input size")
      ->type_name("WxH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The option is kept beside its value so that later checks can ask whether it was given,
  // whatever text it holds.
  c.coverage = app.add_option("--coverage", o.coverage,
                              "also write which texels of the first map's output the\n"
                              "samples reached, as a mask image: 8-bit grey, 255\n"
                              "reached, 0 not (an EXR mask: one half channel Y, 1, 0)")
                   ->type_name("FILE")
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The path is stored as typed, as are those of --distance-map and --write-asset; the parse
  // neither opens them nor looks at their extensions.
  app.add_option("--report", o.report,
                 "also write the run's figures as JSON: per output its\n"
                 "texels reached and the distances between the\n"
                 "surfaces, per mesh its faces and UV use")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--distance-map", o.distanceMap,
                 "also write each texel of the first map's output, its\n"
                 "distance to the source surface: a float .exr in mesh\n"
                 "units, or a colour-ramped .png (blue 0 to red at 1 %\n"
                 "of the source's size)")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--strict", o.strict,
               "make every warning an error: the run fails (status 1)\n"
               "and puts no output in place");
  app.add_option("--write-asset", o.writeAsset,
                 "once every map is written, also write the target as\n"
                 "a mesh file that uses them: a .glb, .gltf or .obj\n"
                 "(with an .mtl beside it) for any target; an OBJ or\n"
                 "glTF target keeps what else its file held")
      ->type_name("OUT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--allow-outside-files", o.allowOutsideFiles,
               "let a glTF file's buffers and images be files outside\n"
               "its folder (absolute paths, .., links leading out);\n"
               "by default only its folder and those below are read");
}

// The options on how the meshes are read.
void AddMeshOptions(CLI::App& app, Options& o) {
  // ScaleValue wants a finite number above 0, so "0.01" and "1e-3" pass, while "0", "-1" and "5%"
  // are refused. Zero would collapse the mesh to a point.
  app.add_option_function<std::string>(
         "--source-scale", [&](const std::string& v) { o.sourceScale = ScaleValue("--source-scale", v); },
         "multiply the source mesh's positions by F (a positive\n"
         "number), for a file whose units none states; after an\n"
         "FBX file's own units (read as metres); default 1")
      ->type_name("F")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--target-scale", [&](const std::string& v) { o.targetScale = ScaleValue("--target-scale", v); },
         "multiply the target mesh's positions by F, as\n"
         "--source-scale does; default 1")
      ->type_name("F")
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
  // DwaLevelValue borrows the parser of --max-distance, then refuses a percentage or more than
  // 1000000, and reports both under this option's own name. The level is stored whatever
  // compression is chosen, so the two options may come in either order.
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
         "no seed needed, faster); default texel, but sample\n"
         "for the eight-operand form")
      ->type_name("sample|texel")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Two fields are set from one text: "0.25" gives 0.25 and false, "5%" gives 5 and true, not
  // 0.05. The percentage stays unresolved because the source mesh, whose diagonal it refers to, is
  // itself named on this command line.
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
  // The range is checked before the machine's cap is applied: 0 and 5000 are errors, whereas 4096
  // is accepted and may then be lowered by CapThreads. o.threads thus receives the capped number,
  // not the one typed.
  app.add_option_function<std::string>(
         "--threads", [&](const std::string& v) { o.threads = ThreadsValue(v); },
         "use N threads (1 to 4096; more than the machine's\n"
         "cap are cut to it); default: the OpenMP runtime's,\n"
         "which OMP_NUM_THREADS sets")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The highest set accepted is kMaxUvSets - 1, as sets count from 0. Whether the mesh has that
  // set cannot be known until its file is read.
  app.add_option_function<std::string>(
         "--uv-set", [&](const std::string& v) { o.uvSet = UvSetValue(v); },
         "which texture coordinates of a glTF or FBX mesh are\n"
         "its layout (TEXCOORD_N, UV channel N); OBJ and PLY\n"
         "files have set 0 only; default 0")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // --wrap and --clamp are separate flags because there is a third case: with neither, the wrap
  // modes declared by the files apply.
  app.add_flag("--wrap", o.wrap,
               "repeat every map over UV space, whatever wrap modes\n"
               "the files declare: source UVs of inputs that are not\n"
               "tile sets, target UVs of outputs that are not");
  app.add_flag("--clamp", o.clamp,
               "hold UVs outside [0, 1] at the edge texels of every\n"
               "map, source and target, whatever wrap modes the files\n"
               "declare");
  // Neither progress flag is bound to a variable; the options themselves are kept, so that "not
  // given" stays distinct from yes and no and can fall back on whether standard error is a
  // terminal.
  c.showProgress = app.add_flag("--progress",
                                "show a progress bar on standard error while the\n"
                                "transfer runs; default when standard error is a\n"
                                "terminal");
  c.hideProgress = app.add_flag("--no-progress", "show no progress bar");
  // A name without dashes makes this a positional option, which gathers the words no other option
  // took, in order. Their number is not limited here, because it differs between the two forms.
  // The empty group hides the entry from the help text.
  app.add_option("files", c.operands, "the meshes, then the textures of the first form")->group("");
}

}  // namespace texshift
