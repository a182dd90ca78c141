#include "app/pipeline.hpp"

#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "app/log.hpp"
#include "texture/replace_file.hpp"
#include "transfer/correspondence.hpp"
#include "transfer/splat.hpp"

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

// `text` fit for one line of the error report: control characters (a
// library's multi-line message, say) become spaces, with runs of them and
// trailing ones dropped.
std::string OneLine(const std::string& text) {
  std::string line;
  bool pendingSpace = false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      pendingSpace = !line.empty();
      continue;
    }
    if (pendingSpace && c != ' ') line += ' ';
    pendingSpace = false;
    line += c;
  }
  return line;
}

std::string ReasonOf(const char* what) {
  const std::string reason = OneLine(what);
  return reason.empty() ? "unknown failure" : reason;
}

// Runs one step, turning whatever it throws into a StepFailure about
// `subject`, with `context` (if any) leading the reason.
template <typename Step>
void RunStep(const std::string& subject, Step&& step, const std::string& context = {}) {
  const std::string lead = context.empty() ? "" : context + ": ";
  try {
    step();
  } catch (const std::bad_alloc&) {
    throw StepFailure{subject, lead + "out of memory"};
  } catch (const std::exception& e) {
    throw StepFailure{subject, lead + ReasonOf(e.what())};
  } catch (...) {
    throw StepFailure{subject, lead + "unknown failure"};
  }
}

// Starts the OpenMP thread team while the process is still small. The
// runtime ends the process with its own message when it cannot create a
// thread; once the team exists, later parallel regions reuse it, so running
// low on memory further on is reported as an ordinary failed step.
void StartThreadTeam() {
  int started = 0;
#pragma omp parallel reduction(+ : started)
  started += 1;
  (void)started;
}

void LoadMesh(Mesh& mesh, const char* file, bool needFaces) {
  RunStep(file, [&] {
    mesh.LoadObj(file);
    ValidateMesh(mesh, needFaces);
  });
}

// Runs `job` on a thread of its own when one can be had, else on the caller's
// when its result is asked for. Jobs print nothing: the main thread prints
// the step log in order as it collects their results, so the log and the
// failure reported are those of a run made one step after another.
template <typename Job>
auto StartJob(Job job) -> std::future<decltype(job())> {
  try {
    return std::async(std::launch::async, job);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, job);
  }
}

// Writes `texture` to a finished temporary file beside `path`, to be put in
// place by the caller.
std::unique_ptr<PendingFile> EncodeBeside(Texture& texture, const char* path) {
  auto pending = std::make_unique<PendingFile>();
  BeginReplacement(path, *pending);
  texture.EncodeEXR(*pending, false);
  return pending;
}

}  // namespace

void TransferTextures() {
  LogLine("Texshift");
  BuildCorrespondences(sourceMesh, targetMesh, DrawBatchSeeds(), targetUVBatches, sourceUVBatches);
  // Textures of one size share a single pass over the samples, so the work
  // of all three happens under the first label.
  LogLine("fill_in_texelsD");
  Texture* const textures[] = {&textureD, &textureS, &textureR};
  FillInTexels(textures, 3, targetUVBatches, sourceUVBatches);
  LogLine("fill_in_texelsS");
  LogLine("fill_in_texelsR");
  LogLine("Done!");
}

int RunTexshift(int argc, char** argv) {
  if (argc != 9) {
    LogLine(kUsage);
    return -1;
  }
  StartThreadTeam();
  try {
    {
      // The target mesh is parsed while the source mesh loads.
      std::future<void> targetParse;
      RunStep(argv[2], [&] { targetParse = StartJob([&] { targetMesh.ParseObj(argv[2]); }); });
      LoadMesh(sourceMesh, argv[1], true);
      LogLine("LoadObj ", argv[2]);
      RunStep(argv[2], [&] {
        targetParse.get();
        targetMesh.TakeParsedObj(argv[2]);
        ValidateMesh(targetMesh, false);
      });
    }
    LogLine("load texture");
    {
      // S and R are decoded while D loads.
      std::future<void> readS, readR;
      RunStep(argv[4], [&] { readS = StartJob([&] { textureS.ReadEXR(argv[4], false); }); });
      RunStep(argv[5], [&] { readR = StartJob([&] { textureR.ReadEXR(argv[5], false); }); });
      RunStep(argv[3], [&] { textureD.LoadEXR(argv[3]); });
      for (auto [read, file] : {std::pair{&readS, argv[4]}, std::pair{&readR, argv[5]}}) {
        LogLine("LoadEXR ", file);
        RunStep(file, [&] { read->get(); });
        LogLine("Done!");
      }
    }
    RunStep(argv[1], [] { TransferTextures(); }, std::string("transfer to ") + argv[2]);
    {
      // S and R are encoded while D is written; each is put in place, in
      // order, only once complete.
      std::future<std::unique_ptr<PendingFile>> encodeS, encodeR;
      RunStep(argv[7], [&] { encodeS = StartJob([&] { return EncodeBeside(textureS, argv[7]); }); });
      RunStep(argv[8], [&] { encodeR = StartJob([&] { return EncodeBeside(textureR, argv[8]); }); });
      RunStep(argv[6], [&] { textureD.WriteEXR(argv[6]); });
      for (auto [encode, file] : {std::pair{&encodeS, argv[7]}, std::pair{&encodeR, argv[8]}}) {
        LogLine("WriteEXR ", file);
        RunStep(file, [&] { CommitReplacement(*encode->get()); });
        LogLine("Done!");
      }
    }
  } catch (const StepFailure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "texshift: error: %s: %s\n", OneLine(failure.subject).c_str(),
                 failure.reason.c_str());
    return 1;
  }
  return 0;
}

}  // namespace texshift
