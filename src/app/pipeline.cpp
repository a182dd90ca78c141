#include "app/pipeline.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "app/log.hpp"
#include "transfer/correspondence.hpp"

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

// A failed step: what it was working on and why it stopped.
struct StepFailure {
  std::string subject;
  std::string reason;
};

// Runs one step, turning whatever it throws into a StepFailure about `subject`.
template <typename Step>
void RunStep(const std::string& subject, Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    throw StepFailure{subject, "out of memory"};
  } catch (const std::exception& e) {
    throw StepFailure{subject, e.what()};
  } catch (...) {
    throw StepFailure{subject, "unknown failure"};
  }
}

void LoadMesh(Mesh& mesh, const char* file, bool needFaces) {
  RunStep(file, [&] {
    mesh.LoadObj(file);
    ValidateMesh(mesh, needFaces);
  });
}

}  // namespace

void TransferTextures() {
  LogLine("Texshift");
  BuildCorrespondences(sourceMesh, targetMesh, DrawBatchSeeds(), targetUVBatches, sourceUVBatches);
  LogLine("fill_in_texelsD");
  textureD.fill_in_texels(targetUVBatches, sourceUVBatches);
  LogLine("fill_in_texelsS");
  textureS.fill_in_texels(targetUVBatches, sourceUVBatches);
  LogLine("fill_in_texelsR");
  textureR.fill_in_texels(targetUVBatches, sourceUVBatches);
  LogLine("Done!");
}

int RunTexshift(int argc, char** argv) {
  if (argc != 9) {
    LogLine(kUsage);
    return -1;
  }
  try {
    LoadMesh(sourceMesh, argv[1], true);
    LoadMesh(targetMesh, argv[2], false);
    LogLine("load texture");
    RunStep(argv[3], [&] { textureD.LoadEXR(argv[3]); });
    RunStep(argv[4], [&] { textureS.LoadEXR(argv[4]); });
    RunStep(argv[5], [&] { textureR.LoadEXR(argv[5]); });
    RunStep(std::string("transfer from ") + argv[1], [] { TransferTextures(); });
    RunStep(argv[6], [&] { textureD.WriteEXR(argv[6]); });
    RunStep(argv[7], [&] { textureS.WriteEXR(argv[7]); });
    RunStep(argv[8], [&] { textureR.WriteEXR(argv[8]); });
  } catch (const StepFailure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "texshift: error: %s: %s\n", failure.subject.c_str(),
                 failure.reason.c_str());
    return 1;
  }
  return 0;
}

}  // namespace texshift
