#include "app/pipeline.hpp"

#include <cstdio>
#include <limits>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>

#include "app/admission.hpp"
#include "app/grouped_run.hpp"
#include "app/step.hpp"
#include "common/log.hpp"
#include "texture/replace_file.hpp"
#include "sampling/correspondence.hpp"
#include "sampling/match_and_scatter.hpp"
#include "sampling/splat.hpp"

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

// Writes `texture` to a finished temporary file beside `path`, to be put in
// place by the caller.
std::unique_ptr<PendingFile> EncodeBeside(Texture& texture, const char* path) {
  auto pending = std::make_unique<PendingFile>();
  WriteReplacement(path, *pending, [&](const PendingFile& p) { texture.EncodeEXR(p, false); });
  return pending;
}

// The classic run when the textures do not fit side by side: the same step
// log, line for line and in order, while behind it the textures go group by
// group (TransferInGroups). Each "LoadEXR" line stands for the header check
// the admission made; the decoding happens when the texture's group starts,
// after "Texshift", and a failure there is reported then. Each group's
// results are encoded to temporary files beside the outputs as the group
// ends; the "WriteEXR" steps put them in place, in order.
void RunInGroups(const MemoryPlan& plan, const std::vector<std::string>& inputs,
                 const std::vector<std::string>& outputs, const char* sourceFile,
                 const char* targetFile) {
  for (const std::string& input : inputs) {
    LogLine("LoadEXR ", input.c_str());
    LogLine("Done!");
  }
  LogLine("Texshift");
  Texture* const textures[] = {&textureD, &textureS, &textureR};
  GroupedTextures maps;
  maps.inputs = inputs;
  maps.outputs = outputs;
  maps.textures = textures;
  maps.encode = [](Texture& t, const std::string& output) { return EncodeBeside(t, output.c_str()); };
  std::vector<std::unique_ptr<PendingFile>> written;
  TransferInGroups(plan, maps, sourceMesh, targetMesh, sourceFile, targetFile, DrawBatchSeeds(),
                   written);
  LogLine("fill_in_texelsD");
  LogLine("fill_in_texelsS");
  LogLine("fill_in_texelsR");
  LogLine("Done!");
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    LogLine("WriteEXR ", outputs[k].c_str());
    RunStep(outputs[k], [&] { CommitReplacement(*written[k]); });
    LogLine("Done!");
  }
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

void LoadMeshes(const char* sourceFile, const char* targetFile) {
  // Both meshes are parsed at once, their pieces shared among the threads;
  // the target is read ahead only when it is a regular file. A failure is
  // reported in turn, as if one mesh were loaded after the other.
  Mesh* const meshes[] = {&sourceMesh, &targetMesh};
  const char* const files[] = {sourceFile, targetFile};
  std::exception_ptr failures[2];
  const bool both = IsRegularFile(targetFile);
  LogLine("LoadObj ", sourceFile);
  RunStep(sourceFile, [&] {
    ParseObjFiles(meshes, files, failures, both ? 2 : 1);
    if (failures[0]) std::rethrow_exception(failures[0]);
    sourceMesh.TakeParsedObj(sourceFile);
    ValidateMesh(sourceMesh, true);
  });
  LogLine("LoadObj ", targetFile);
  RunStep(targetFile, [&] {
    if (!both) targetMesh.ParseObj(targetFile);
    if (failures[1]) std::rethrow_exception(failures[1]);
    targetMesh.TakeParsedObj(targetFile);
    ValidateMesh(targetMesh, false);
  });
}

void TransferTextures() {
  LogLine("Texshift");
  // Samples are matched and added to the textures a range of target faces at
  // a time, so the batch lists only ever hold one range. Textures of one size
  // share each pass over the samples, so the splatting of all three happens
  // there; what remains under the labels is spreading and normalising.
  Texture* const textures[] = {&textureD, &textureS, &textureR};
  MatchAndScatter({sourceMesh, targetMesh, DrawBatchSeeds(), textures, 3, &targetUVBatches,
                   &sourceUVBatches});
  LogLine("fill_in_texelsD");
  FinishTexels(textures, 3);
  LogLine("fill_in_texelsS");
  LogLine("fill_in_texelsR");
  LogLine("Done!");
}

int RunTexshift(int argc, char** argv) {
  if (argc != 9) {
    LogLine(kUsage);
    return -1;
  }
  KeepFreedMemory();
  StartThreadTeam();
  try {
    LoadMeshes(argv[1], argv[2]);
    LogLine("load texture");
    const std::vector<std::string> inputs = {argv[3], argv[4], argv[5]};
    const std::vector<std::string> outputs = {argv[6], argv[7], argv[8]};
    const MemoryPlan plan =
        AdmitTextures(inputs, 0, 0, sourceMesh.nV, sourceMesh.nF, targetMesh.nF);
    if (plan.groupEnds.size() > 1) {
      RunInGroups(plan, inputs, outputs, argv[1], argv[2]);
      return 0;
    }
    {
      // S and R are decoded while D loads.
      const auto readS = [&] { textureS.ReadEXR(argv[4], false); };
      const auto readR = [&] { textureR.ReadEXR(argv[5], false); };
      std::future<void> startedS = StartJob(readS, IsRegularFile(argv[4]));
      std::future<void> startedR = StartJob(readR, IsRegularFile(argv[5]));
      RunStep(argv[3], [&] { textureD.LoadEXR(argv[3]); });
      LogLine("LoadEXR ", argv[4]);
      RunStep(argv[4], [&] { Collect(startedS, readS); });
      LogLine("Done!");
      LogLine("LoadEXR ", argv[5]);
      RunStep(argv[5], [&] { Collect(startedR, readR); });
      LogLine("Done!");
    }
    RunStep(argv[1], [] { TransferTextures(); }, std::string("transfer to ") + argv[2]);
    {
      // S and R are encoded while D is written; each is put in place, in
      // order, only once complete.
      const auto encodeS = [&] { return EncodeBeside(textureS, argv[7]); };
      const auto encodeR = [&] { return EncodeBeside(textureR, argv[8]); };
      std::future<std::unique_ptr<PendingFile>> startedS = StartJob(encodeS, true);
      std::future<std::unique_ptr<PendingFile>> startedR = StartJob(encodeR, true);
      RunStep(argv[6], [&] { textureD.WriteEXR(argv[6]); });
      LogLine("WriteEXR ", argv[7]);
      RunStep(argv[7], [&] { CommitReplacement(*Collect(startedS, encodeS)); });
      LogLine("Done!");
      LogLine("WriteEXR ", argv[8]);
      RunStep(argv[8], [&] { CommitReplacement(*Collect(startedR, encodeR)); });
      LogLine("Done!");
    }
  } catch (const StepFailure& failure) {
    ReportFailure(failure);
    return 1;
  }
  return 0;
}

}  // namespace texshift
