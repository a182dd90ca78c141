#include "app/run.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include <ImfThreading.h>
#include <malloc.h>
#include <omp.h>

#include "app/asset.hpp"
#include "app/commit.hpp"
#include "app/executor.hpp"
#include "app/inputs.hpp"
#include "app/overwrite_check.hpp"
#include "app/plan.hpp"
#include "app/run_figures.hpp"
#include "app/run_warnings.hpp"
#include "app/step.hpp"
#include "app/threads.hpp"
#include "app/wrap_rules.hpp"
#include "common/available_memory.hpp"
#include "common/log.hpp"
#include "common/quoted.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh/mesh_scale.hpp"
#include "sampling/sampling_memory.hpp"
#include "texture/map_file.hpp"
#include "texture/udim.hpp"
#include "texel/texel_memory.hpp"
#include "texel/tile_faces.hpp"

namespace texshift {

// Declared, and so constructed, in this order.
Mesh sourceMesh;
Mesh targetMesh;
Texture textureD;
Texture textureS;
Texture textureR;
UVBatches sourceUVBatches;
UVBatches targetUVBatches;

namespace {

constexpr const char* kUsage = "texshift in.obj tar.obj D.exr S.exr R.exr Do.exr So.exr Ro.exr";

// One note on standard error when `mesh`'s reader converted its file's
// units or axes ("texshift: note: <file>: centimetres, Z up: read as metres,
// Y up"), and one warning line when the reader has one; nothing otherwise.
// Said once the mesh is loaded, so a failing step keeps its one error line.
void NoteConversion(const std::string& file, const Mesh& mesh) {
  if (!mesh.conversion.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "texshift: note: %s: %s\n", file.c_str(), mesh.conversion.c_str());
    std::fflush(stderr);
  }
  if (!mesh.readWarning.empty()) Warn(file, mesh.readWarning);
}

// Loads both meshes with their log lines and validates them (the source
// needs a face): every object of each file, or with `firstObject` (the
// eight-argument form) the first shape only. They are parsed at once, their
// pieces shared among the threads; the target is read ahead only when it is
// a regular file. A failure is reported in turn, as if one mesh were loaded
// after the other. The extended form also refuses a mesh with faces but no
// texture coordinates. The positions are multiplied by the options' scales
// (1 in the eight-argument form).
void LoadObjMeshes(const Options& o, Mesh& source, Mesh& target, const std::string& sourceFile,
                   const std::string& targetFile, bool firstObject) {
  source.everyObject = target.everyObject = !firstObject;
  source.readMaterials = target.readMaterials = !firstObject;
  Mesh* const meshes[] = {&source, &target};
  const char* const files[] = {sourceFile.c_str(), targetFile.c_str()};
  std::exception_ptr failures[2];
  const bool both = IsRegularFile(files[1]);
  LogLine("LoadObj ", sourceFile);
  RunStep(sourceFile, [&] {
    ParseObjFiles(meshes, files, failures, both ? 2 : 1);
    if (failures[0]) std::rethrow_exception(failures[0]);
    source.TakeParsedObj(files[0]);
    ScaleMesh(source, o.sourceScale);
    if (!firstObject) RequireTextureCoordinates(source);
    ValidateMesh(source, true);
  });
  LogLine("LoadObj ", targetFile);
  RunStep(targetFile, [&] {
    if (!both) target.ParseObj(files[1]);
    if (failures[1]) std::rethrow_exception(failures[1]);
    target.TakeParsedObj(files[1]);
    ScaleMesh(target, o.targetScale);
    if (!firstObject) RequireTextureCoordinates(target);
    ValidateMesh(target, false);
  });
}

// The --map form's meshes when either is not OBJ: each read in turn by
// its file's reader ("LoadObj" or "LoadMesh" and the same log lines after it),
// then multiplied by its scale option; a conversion of the file's own units
// or axes is noted on standard error.
void LoadMeshFiles(const Options& o, Mesh& source, Mesh& target) {
  source.everyObject = target.everyObject = true;
  source.readMaterials = target.readMaterials = true;
  source.allowOutsideFiles = target.allowOutsideFiles = o.allowOutsideFiles;
  target.keepSource = !o.writeAsset.empty();
  const auto load = [&](const std::string& file, Mesh& mesh, bool needFaces, double scale) {
    const bool obj = MeshFormatOf(file) == MeshFormat::Obj;
    LogLine(obj ? "LoadObj " : "LoadMesh ", file);
    // What the machine can give now, after the meshes read before.
    mesh.readRoom = RunRoom();
    RunStep(file, [&] {
      if (obj) {
        mesh.ParseObj(file.c_str());
        mesh.TakeParsedObj(file.c_str());
      } else {
        ReadMeshFile(file, o.uvSet, mesh);
      }
      ScaleMesh(mesh, scale);
      RequireTextureCoordinates(mesh);
      ValidateMesh(mesh, needFaces);
    });
    NoteConversion(file, mesh);
  };
  load(o.sourceMesh, source, true, o.sourceScale);
  load(o.targetMesh, target, false, o.targetScale);
}

void LoadMeshes(const Options& o, bool eightArguments, Mesh& source, Mesh& target) {
  // The six classic operands read OBJ files whatever their names, as without options.
  const bool obj = MeshFormatOf(o.sourceMesh) == MeshFormat::Obj && MeshFormatOf(o.targetMesh) == MeshFormat::Obj;
  if (eightArguments || o.classicOperands || obj) {
    LoadObjMeshes(o, source, target, o.sourceMesh, o.targetMesh, eightArguments);
  } else {
    LoadMeshFiles(o, source, target);
  }
}

bool AnyTiledOutput(const Options& o) {
  for (const MapFiles& m : o.maps) {
    if (IsTilePattern(m.out)) return true;
  }
  return false;
}

// The output tiles of the target's faces, with one warning line for faces
// whose UVs leave their tile.
void AssignTiles(const Options& o, const Mesh& target, TargetTiles& tiles) {
  RunStep(o.targetMesh, [&] { AssignFacesToTiles(target, tiles); });
  if (tiles.acrossBorder == 0) return;
  Warn(o.targetMesh, std::to_string(tiles.acrossBorder) +
                         " faces cross a UV tile border; each is clipped to the tile of its UV centre");
}

// What the run's tangent-space normal maps add to its memory (see
// RunShape::frameBytes): nothing without one.
std::uint64_t NormalMapBytes(const Options& o, const PlanInputs& in, const Mesh& source, const Mesh& target) {
  std::int64_t texels = -1;  // the largest result of such a map; -1: none
  for (std::size_t k = 0; k < o.maps.size(); ++k) {
    if (KindOf(o, static_cast<int>(k)) != MapKind::TangentNormal) continue;
    const ResultShape& r = in.headers[k].need.result;
    texels = std::max(texels, r.width * r.height);
  }
  if (texels < 0) return 0;
  const std::uint64_t method = o.method == Method::Texel ? TexelNormalBytes(texels) : NormalSplatBytes(target.nF);
  return FrameBytes(source.nF, target.nF) + method;
}

// A run refused once the meshes are read: its error line, and exit status 2.
struct Refusal {
  std::string line;
};

std::vector<std::string> OutputFiles(const Options& o);

// The extended form's outputs against the files only the loaded meshes name
// (their MTL libraries and material textures), before anything is written.
void RefuseSideOverwrites(const Options& o, const Mesh& source, const Mesh& target) {
  const std::vector<std::string> outputs = OutputFiles(o);
  const std::vector<std::string> inputs = SideInputs(o, source, target);
  const Overwrite hit = FindOverwrite(outputs, inputs);
  if (hit.output < 0) return;
  const std::size_t out = static_cast<std::size_t>(hit.output), in = static_cast<std::size_t>(hit.input);
  throw Refusal{OverwriteLine(outputs[out], inputs[in])};
}

// Both forms from the meshes on: load them, read the inputs' headers, plan,
// run the plan.
void Execute(const Options& o, bool eightArguments, RunData& data) {
  // An OBJ asset is written from the target's text as it was read here.
  std::string targetText;
  AssetSource asset;
  if (!eightArguments && AssetNeedsObjText(o)) {
    struct Unkeep {
      Mesh& mesh;
      ~Unkeep() { mesh.keepText = nullptr; }
    } unkeep{*data.target};
    data.target->keepText = &targetText;
    LoadMeshes(o, eightArguments, *data.source, *data.target);
    asset.objText = &targetText;
  } else {
    LoadMeshes(o, eightArguments, *data.source, *data.target);
  }
  data.asset = &asset;
  if (data.figures != nullptr) {
    data.figures->source = MeasureMesh(o.sourceMesh, *data.source);
    data.figures->target = MeasureMesh(o.targetMesh, *data.target);
    WarnOnMeshes(*data.figures);
  }
  MaterialInputs materials;
  if (AnyMaterialInput(o)) {
    PrepareMaterialInputs(o, *data.source, materials);
    PrepareTargetTransforms(o, *data.target, materials);
    data.materials = &materials;
  }
  if (!eightArguments) RefuseSideOverwrites(o, *data.source, *data.target);
  if (!eightArguments) WarnFileMapsUntransformed(o, *data.source, *data.target);
  if (!eightArguments) RunStep(o.sourceMesh, [&] { data.inputWrap = SourceWrapModes(o, *data.source); });
  LogLine("load texture");
  PlanInputs in;
  in.eightArguments = eightArguments;
  RunStep(o.maps[0].in, [&] { in.headers = InspectInputs(o, Imf::globalThreadCount(), data.materials); });
  in.shape = RunShape{data.source->nV, data.source->nF, data.target->nF, omp_get_max_threads(),
                      o.method == Method::Texel};
  in.shape.frameBytes = NormalMapBytes(o, in, *data.source, *data.target);
  in.shape.threadBytes = LaterThreadBytes();
  in.shape.ahead = AheadThreads();
  in.shape.measuring = data.figures != nullptr;
  TargetTiles tiles;
  if (AnyTiledOutput(o)) AssignTiles(o, *data.target, tiles);
  in.targetTiles = tiles.numbers;
  if (!eightArguments) RunStep(o.targetMesh, [&] { in.targetWrap = TargetWrapModes(o, *data.target); });
  // The target's text held for the asset is memory the plan cannot use.
  in.room = RunRoom();
  in.room -= std::min<std::uint64_t>(in.room, targetText.capacity());
  in.addressRoom = RunAddressRoom();
  const Plan plan = MakePlan(o, in);
  if (plan.refused) {
    throw StepFailure{o.maps[plan.refusedMap].in,
                      "needs " + FormatBytes(plan.need) + ", " + FormatBytes(plan.room) + " available"};
  }
  RunPlan(o, plan, data, tiles);
  data.materials = nullptr;
  data.asset = nullptr;
}

// Every file the run writes, a tile set's as every tile it may have.
std::vector<std::string> OutputFiles(const Options& o) {
  std::vector<std::string> files;
  const auto add = [&](const std::string& path) {
    if (!IsTilePattern(path)) {
      files.push_back(path);
      return;
    }
    for (std::int32_t tile = kFirstTile; tile <= kLastTile; ++tile) files.push_back(TilePath(path, tile));
  };
  for (const MapFiles& m : o.maps) add(m.out);
  if (!o.coverage.empty()) add(o.coverage);
  for (const std::string& file : AssetFiles(o)) add(file);
  if (!o.report.empty()) files.push_back(o.report);
  if (!o.distanceMap.empty()) files.push_back(o.distanceMap);
  return files;
}

// Refuses, before anything is read, two outputs on one file and an output
// on a file the options name as an input (status 2), and outputs that
// cannot be put in place (status 1). Returns -1 to go on.
int CheckOutputs(const Options& o) {
  const std::vector<std::string> files = OutputFiles(o);
  const int twice = FindDuplicateOutput(files);
  if (twice >= 0) {
    ErrorLine("texshift: error: " + Quoted(files[static_cast<std::size_t>(twice)]) +
              ": two outputs would be written to this file");
    return 2;
  }
  const std::vector<std::string> inputs = NamedInputs(o);
  const Overwrite hit = FindOverwrite(files, inputs);
  if (hit.output >= 0) {
    ErrorLine(OverwriteLine(files[static_cast<std::size_t>(hit.output)], inputs[static_cast<std::size_t>(hit.input)]));
    return 2;
  }
  try {
    // A tile set's folder is checked through its first possible tile: which
    // tiles it gets is known only later (one that cannot be put in place
    // fails the commit, which then puts every destination back).
    std::vector<std::string> outputs;
    for (const MapFiles& m : o.maps) outputs.push_back(m.out);
    if (!o.coverage.empty()) outputs.push_back(o.coverage);
    for (const std::string& file : AssetFiles(o)) outputs.push_back(file);
    if (!o.report.empty()) outputs.push_back(o.report);
    if (!o.distanceMap.empty()) outputs.push_back(o.distanceMap);
    for (const std::string& out : outputs) {
      const bool set = IsTilePattern(out);
      const std::string file = set ? TilePath(out, kFirstTile) : out;
      RunStep(file, [&] { CheckDestination(file, !set); });
    }
  } catch (const StepFailure& failure) {
    ReportFailure(failure);
    return 1;
  }
  return -1;
}

// --mipmap makes levels only in the formats that hold them (EXR, TIFF);
// any other output is written whole, with one line saying so rather than
// leaving the user to find out from the file.
void WarnMipmapIgnored(const Options& o) {
  if (!o.mipmap) return;
  for (const MapFiles& m : o.maps) {
    if (IsExrPath(m.out) || IsTiffPath(m.out) || IsTxPath(m.out)) continue;
    Warn(m.out, "--mipmap makes levels in EXR and TIFF outputs only; written without levels");
  }
}

// Execute on `data`, reporting a failed step or a refusal. Returns the exit
// status: 0, 1 (a failed step) or 2 (refused).
int Run(const Options& o, bool eightArguments, RunData& data) {
  try {
    Execute(o, eightArguments, data);
  } catch (const StepFailure& failure) {
    ReportFailure(failure);
    return 1;
  } catch (const Refusal& refusal) {
    ErrorLine(refusal.line);
    return 2;
  }
  return 0;
}

}  // namespace

void KeepFreedMemory() {
  // The OBJ parser's growing arrays and the steps after it then reuse pages
  // already in hand, and fresh pages (slow to zero on virtual machines) are
  // asked for less often.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // blocks up to 32 MiB come from the heap
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  mallopt(M_TOP_PAD, 256 << 20);
}

int RunClassic(int argc, char** argv) {
  if (argc != 9) {
    LogLine(kUsage);
    return -1;
  }
  KeepFreedMemory();
  StartThreadTeam();
  RunData data{&sourceMesh, &targetMesh, {&textureD, &textureS, &textureR}, &sourceUVBatches, &targetUVBatches};
  return Run(ClassicOptions(argv), true, data);
}

int RunExtended(const Options& o) {
  KeepFreedMemory();
  return RunWithHooks(o, false, RunHooks{});
}

int RunWithHooks(const Options& o, bool eightArguments, const RunHooks& hooks) {
  if (!eightArguments) ApplyThreadCount(o.threads);
  StartThreadTeam(!eightArguments);
  // The extended form's warnings go to its list (and fail it under
  // --strict); the eight-argument form keeps none.
  RunWarnings warnings;
  warnings.strict = o.strict;
  const WarningScope scope(eightArguments ? nullptr : &warnings);
  if (!eightArguments) {
    const int refused = CheckOutputs(o);
    if (refused >= 0) return refused;
    try {
      WarnMipmapIgnored(o);
    } catch (const StepFailure& failure) {
      ReportFailure(failure);
      return 1;
    }
  }
  // The extended form's data lives in its run, not in the globals.
  Mesh source, target;
  std::vector<Texture> textures(o.maps.size());
  UVBatches sourceBatches, targetBatches;
  RunData data{&source, &target, {}, &sourceBatches, &targetBatches};
  for (Texture& t : textures) data.textures.push_back(&t);
  data.hooks = &hooks;
  RunFigures figures;
  if (!eightArguments) {
    data.figures = &figures;
    data.warnings = &warnings;
  }
  const int status = Run(o, eightArguments, data);
  if (status == 0 && !eightArguments && hooks.report != nullptr) *hooks.report = ReportJson(figures, warnings.lines);
  return status;
}

}  // namespace texshift
