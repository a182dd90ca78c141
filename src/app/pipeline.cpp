#include "app/pipeline.hpp"

#include <cstdio>
#include <limits>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <malloc.h>
#include <sys/stat.h>

#include "common/log.hpp"
#include "texture/replace_file.hpp"
#include "transfer/correspondence.hpp"
#include "transfer/splat.hpp"
#include "transfer/transfer.hpp"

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

// Starts `job` on a thread of its own when `ahead` holds and a thread can be
// had; otherwise (or when even that bookkeeping fails) it is left to Collect,
// which runs it on the caller's thread. Jobs print nothing: the main thread
// prints the step log in order as it collects their results, so the log and
// the failure reported are those of a run made one step after another.
template <typename Job>
auto StartJob(Job job, bool ahead) -> std::future<decltype(job())> {
  if (ahead) {
    try {
      return std::async(std::launch::async, job);
    } catch (...) {
    }
  }
  return {};
}

// The result of a job started by StartJob: waits for it, or runs it now.
template <typename Job>
auto Collect(std::future<decltype(std::declval<Job>()())>& started, Job job) {
  return started.valid() ? started.get() : job();
}

// Whether reading `path` ahead of its turn is harmless: a regular file. A
// FIFO, say, must not be opened before its step, or at all if an earlier step
// fails.
bool IsRegularFile(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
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

void KeepFreedMemory() {
  // The OBJ parser's growing arrays and the steps after it then reuse pages
  // already in hand, and fresh pages (slow to zero on virtual machines) are
  // asked for less often.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // blocks up to 32 MiB come from the heap
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  mallopt(M_TOP_PAD, 256 << 20);
}

void TransferTextures() {
  LogLine("Texshift");
  // Samples are matched and added to the textures a range of target faces at
  // a time, so the batch lists only ever hold one range. Textures of one size
  // share each pass over the samples, so the splatting of all three happens
  // there; what remains under the labels is spreading and normalising.
  Texture* const textures[] = {&textureD, &textureS, &textureR};
  MatchAndScatter(sourceMesh, targetMesh, DrawBatchSeeds(), textures, 3, targetUVBatches,
                  sourceUVBatches);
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
    {
      // Both meshes are parsed at once, their pieces shared among the
      // threads; the target is read ahead only when it is a regular file.
      // A failure is reported in turn, as if one mesh were loaded after the
      // other.
      Mesh* const meshes[] = {&sourceMesh, &targetMesh};
      const char* const files[] = {argv[1], argv[2]};
      std::exception_ptr failures[2];
      const bool both = IsRegularFile(argv[2]);
      LogLine("LoadObj ", argv[1]);
      RunStep(argv[1], [&] {
        ParseObjFiles(meshes, files, failures, both ? 2 : 1);
        if (failures[0]) std::rethrow_exception(failures[0]);
        sourceMesh.TakeParsedObj(argv[1]);
        ValidateMesh(sourceMesh, true);
      });
      LogLine("LoadObj ", argv[2]);
      RunStep(argv[2], [&] {
        if (!both) targetMesh.ParseObj(argv[2]);
        if (failures[1]) std::rethrow_exception(failures[1]);
        targetMesh.TakeParsedObj(argv[2]);
        ValidateMesh(targetMesh, false);
      });
    }
    LogLine("load texture");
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
    std::fflush(stdout);
    std::fprintf(stderr, "texshift: error: %s: %s\n", OneLine(failure.subject).c_str(),
                 failure.reason.c_str());
    return 1;
  }
  return 0;
}

}  // namespace texshift
