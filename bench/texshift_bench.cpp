// texshift_bench: runs the same steps as the texshift tool, through the
// library, with a wall clock and a process CPU clock around each phase, and
// prints one line of key=value figures on standard output. The library's step
// log is sent to /dev/null so that the figures line is the only output.
//
//   texshift_bench [--per-texture] [--method sample|texel] [--truth DIR]
//                  in.obj tar.obj D.exr S.exr R.exr Do.exr So.exr Ro.exr
//
// The phases run one after another, each through the library's public calls:
// load_meshes (Mesh::LoadObj and ValidateMesh for both meshes), load_textures
// (Texture::LoadEXR ×3), correspondence and splat, and write
// (Texture::WriteEXR ×3). As the tool does it, correspondence and splat are
// one MatchAndScatter call (ranges of target faces matched, then added to the
// three textures) and FinishTexels: correspondence is the matching part of
// the call, splat the adding part plus FinishTexels. With --per-texture, the
// whole-list route instead: correspondence is BuildCorrespondences over all
// faces, then Texture::fill_in_texels for each texture in turn, timed as
// splat_D, splat_S and splat_R (their sum is splat). The tool itself may
// overlap some of these (loading, encoding), so its wall time can be shorter
// than the sum here. With --method texel, the per-texel transfer
// (TransferByTexels) instead: correspondence is finding the covered texels
// and their closest points, splat is reading the source textures.
// With --truth DIR, each result is compared with DIR/truth_D.exr,
// truth_S.exr and truth_R.exr (as the example generator writes them).
//
// Keys (times in seconds, memory in KiB):
//   faces           target faces (nF)
//   texels          width × height summed over the three textures
//   threads         OpenMP team size (omp_get_max_threads)
//   per_texture     1 with --per-texture, else 0
//   method          sample or texel
//   wall_<phase>, cpu_<phase> for the phases load_meshes, load_textures,
//                   correspondence, splat (all three textures), write and
//                   total (their sum); with --per-texture also splat_D,
//                   splat_S and splat_R (their sum is splat)
//   samples_per_s   kBatchCount × faces / wall_correspondence
//   rss_start_kib   resident memory before anything is loaded
//   rss_meshes_kib  resident memory right after both meshes are loaded
//   peak_rss_kib    peak resident memory of the whole run
//   budget_kib      rss_meshes_kib + the tool's own estimate of the rest of
//                   the run (GroupPeak of the three textures, as its memory
//                   admission works it out)
//   mae_D, mae_S, mae_R  with --truth: mean absolute error against the truth
//                   over the texels both cover, of the result as written
//                   (half floats), over the three colour channels
//   truth_cover     with --truth: the least share, over the three textures,
//                   of the truth's covered texels the result covers
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <omp.h>

#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <half.h>

#include "app/memory_plan.hpp"
#include "app/run.hpp"
#include "texture/exr_header.hpp"
#include "mesh/mesh.hpp"
#include "texture/texture.hpp"
#include "sampling/match_and_scatter.hpp"
#include "sampling/reference_correspondence.hpp"
#include "sampling/splat.hpp"
#include "texel/texel_transfer.hpp"
#include "common/uv_sample.hpp"

namespace {

using texshift::Mesh;
using texshift::Texture;
using texshift::UVBatches;

constexpr const char* kUsage =
    "usage: texshift_bench [--per-texture] [--method sample|texel] [--truth DIR] in.obj tar.obj D.exr "
    "S.exr R.exr Do.exr So.exr Ro.exr";

// Seconds of CPU time used so far by all threads of this process.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Seconds on a monotonic clock from an arbitrary origin.
double WallSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Resident memory of this process now, in KiB (0 if /proc is unavailable).
long CurrentRssKiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Peak resident memory of this process so far, in KiB.
long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Wall and CPU seconds spent in one phase of the run.
struct PhaseTime {
  const char* name = "";
  double wall = 0.0;
  double cpu = 0.0;
};

// Runs `work` and returns its wall and CPU seconds under `name`.
template <typename Work>
PhaseTime TimePhase(const char* name, Work&& work) {
  const double wall0 = WallSeconds();
  const double cpu0 = ProcessCpuSeconds();
  work();
  return PhaseTime{name, WallSeconds() - wall0, ProcessCpuSeconds() - cpu0};
}

// Sends the process's standard output to /dev/null and returns a stream on
// the original standard output, or nullptr on failure.
FILE* DivertStdout() {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0) return nullptr;
  const int devNull = open("/dev/null", O_WRONLY);
  if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) return nullptr;
  close(devNull);
  return fdopen(saved, "w");
}

// How far a transferred texture is from the ground truth in `truthPath`.
struct TruthError {
  double meanAbsError = 0.0;  // over texels covered in both, colour as written (half)
  double truthCovered = 0.0;  // share of the truth's covered texels the result covers
};

TruthError CompareWithTruth(const Texture& t, const std::string& truthPath) {
  Imf::RgbaInputFile file(truthPath.c_str());
  const Imath::Box2i dw = file.dataWindow();
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  if (w != t.outWidth || h != t.outHeight) throw std::runtime_error(truthPath + ": size differs from the result");
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  file.setFrameBuffer(px.data() - dw.min.x - static_cast<std::ptrdiff_t>(dw.min.y) * w, 1, w);
  file.readPixels(dw.min.y, dw.max.y);
  const float* acc[3] = {t.accR.data(), t.accG.data(), t.accB.data()};
  double error = 0.0;
  std::size_t both = 0, truthCovered = 0;
  for (std::size_t i = 0; i < px.size(); ++i) {
    if (!(float(px[i].a) > 0.5f)) continue;
    ++truthCovered;
    if (!(static_cast<double>(t.weight[i]) > 0.001)) continue;
    ++both;
    const float truth[3] = {px[i].r, px[i].g, px[i].b};
    for (int c = 0; c < 3; ++c) error += std::fabs(float(half(acc[c][i])) - truth[c]);
  }
  TruthError e;
  e.meanAbsError = both > 0 ? error / (3.0 * static_cast<double>(both)) : 1.0;
  e.truthCovered = truthCovered > 0 ? static_cast<double>(both) / static_cast<double>(truthCovered) : 0.0;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  bool perTexture = false, perTexel = false;
  std::string truthDir;
  while (argc > 1 && std::string(argv[1]).rfind("--", 0) == 0) {
    const std::string option = argv[1];
    if (option == "--per-texture") {
      perTexture = true;
    } else if ((option == "--method" || option == "--truth") && argc > 2) {
      const std::string value = argv[2];
      if (option == "--truth") {
        truthDir = value;
      } else if (value == "texel" || value == "sample") {
        perTexel = value == "texel";
      } else {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
      }
      --argc;
      ++argv;
    } else {
      std::fprintf(stderr, "%s\n", kUsage);
      return 2;
    }
    --argc;
    ++argv;
  }
  if (perTexel && perTexture) {
    std::fprintf(stderr, "texshift_bench: --per-texture is a route of the sampling method\n");
    return 2;
  }
  if (argc != 9) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
  }
  FILE* out = DivertStdout();
  if (out == nullptr) {
    std::perror("texshift_bench: redirecting standard output");
    return 1;
  }

  texshift::KeepFreedMemory();  // as the tool does
  const long rssStart = CurrentRssKiB();
  Mesh source, target;
  Texture textures[3];
  UVBatches targetUVBatches, sourceUVBatches;
  std::vector<PhaseTime> phases;   // in order; together they make the total
  std::vector<PhaseTime> splats;   // per texture, with --per-texture
  long rssMeshes = 0;
  try {
    phases.push_back(TimePhase("load_meshes", [&] {
      source.LoadObj(argv[1]);
      texshift::ValidateMesh(source, true);
      target.LoadObj(argv[2]);
      texshift::ValidateMesh(target, false);
    }));
    // Return the loader's freed scratch to the system so the figure counts
    // what the meshes keep, not what parsing them once needed.
    malloc_trim(0);
    rssMeshes = CurrentRssKiB();

    phases.push_back(TimePhase("load_textures", [&] {
      for (int k = 0; k < 3; ++k) textures[k].LoadEXR(argv[3 + k]);
    }));
    if (perTexel) {
      Texture* const all[3] = {&textures[0], &textures[1], &textures[2]};
      texshift::TexelTimes inside;
      const PhaseTime transfer = TimePhase("transfer", [&] {
        texshift::TexelJob job{source, target, all, 3};
        job.times = &inside;
        texshift::TransferByTexels(job);
      });
      // Starting the run (the tree) counts as correspondence, as above.
      phases.push_back(PhaseTime{"correspondence", transfer.wall - inside.lookupWall,
                                 transfer.cpu - inside.lookupCpu});
      phases.push_back(PhaseTime{"splat", inside.lookupWall, inside.lookupCpu});
    } else if (perTexture) {
      phases.push_back(TimePhase("correspondence", [&] {
        texshift::BuildCorrespondences(source, target, texshift::DrawBatchSeeds(), targetUVBatches,
                                       sourceUVBatches);
      }));
      static const char* const kSplatNames[3] = {"splat_D", "splat_S", "splat_R"};
      PhaseTime splat{"splat"};
      for (int k = 0; k < 3; ++k) {
        splats.push_back(TimePhase(kSplatNames[k], [&] {
          textures[k].fill_in_texels(targetUVBatches, sourceUVBatches);
        }));
        splat.wall += splats.back().wall;
        splat.cpu += splats.back().cpu;
      }
      phases.push_back(splat);
    } else {
      // As the tool does it: ranges of faces matched and added to all three
      // textures, then the spreading and normalisation.
      Texture* const all[3] = {&textures[0], &textures[1], &textures[2]};
      texshift::TransferTimes inside;
      const PhaseTime transfer = TimePhase("transfer", [&] {
        texshift::ScatterJob job{source, target, texshift::DrawBatchSeeds(), all, 3, &targetUVBatches,
                                 &sourceUVBatches};
        job.times = &inside;
        texshift::MatchAndScatter(job);
      });
      const PhaseTime finish = TimePhase("finish", [&] { texshift::FinishTexels(all, 3); });
      // What the transfer spent outside both halves (starting the run) counts
      // as correspondence.
      phases.push_back(PhaseTime{"correspondence", transfer.wall - inside.scatterWall,
                                 transfer.cpu - inside.scatterCpu});
      phases.push_back(PhaseTime{"splat", inside.scatterWall + finish.wall,
                                 inside.scatterCpu + finish.cpu});
    }
    phases.push_back(TimePhase("write", [&] {
      for (int k = 0; k < 3; ++k) textures[k].WriteEXR(argv[6 + k]);
    }));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "texshift_bench: error: %s\n", e.what());
    return 1;
  }
  // Taken before the truth is read, which is no part of the run.
  const long peakRss = PeakRssKiB();
  std::string truthFigures;
  if (!truthDir.empty()) {
    try {
      static const char* const kNames[3] = {"D", "S", "R"};
      double least = 1.0;
      for (int k = 0; k < 3; ++k) {
        const TruthError e = CompareWithTruth(textures[k], truthDir + "/truth_" + kNames[k] + ".exr");
        truthFigures += " mae_" + std::string(kNames[k]) + "=" + std::to_string(e.meanAbsError);
        least = std::min(least, e.truthCovered);
      }
      truthFigures += " truth_cover=" + std::to_string(least);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "texshift_bench: error: %s\n", e.what());
      return 1;
    }
  }

  PhaseTime total{"total"};
  for (const PhaseTime& p : phases) {
    total.wall += p.wall;
    total.cpu += p.cpu;
  }
  phases.push_back(total);
  phases.insert(phases.end(), splats.begin(), splats.end());

  const std::int64_t faces = target.nF;
  std::int64_t texels = 0;
  for (const Texture& t : textures) texels += std::int64_t{t.width} * t.height;
  double correspondenceWall = 0.0;
  for (const PhaseTime& p : phases) {
    if (std::string(p.name) == "correspondence") correspondenceWall = p.wall;
  }
  const double samples = static_cast<double>(texshift::kBatchCount) * static_cast<double>(faces);
  const double samplesPerSecond = correspondenceWall > 0.0 ? samples / correspondenceWall : 0.0;
  std::vector<texshift::TextureNeed> needs;
  for (int k = 0; k < 3; ++k) {
    needs.push_back(texshift::NeedOfTexture(texshift::InspectExr(argv[3 + k]), textures[k].channels,
                                            textures[k].outWidth, textures[k].outHeight,
                                            Imf::globalThreadCount()));
  }
  const texshift::RunShape run{source.nV, source.nF, target.nF, omp_get_max_threads()};
  const double budgetKiB = static_cast<double>(texshift::GroupPeak(needs, 0, 3, run)) / 1024.0 +
                           static_cast<double>(rssMeshes);

  std::fprintf(out, "faces=%" PRId64 " texels=%" PRId64 " threads=%d per_texture=%d method=%s",
               faces, texels, omp_get_max_threads(), perTexture ? 1 : 0, perTexel ? "texel" : "sample");
  for (const PhaseTime& p : phases) {
    std::fprintf(out, " wall_%s=%.3f cpu_%s=%.3f", p.name, p.wall, p.name, p.cpu);
  }
  std::fprintf(out,
               " samples_per_s=%.0f rss_start_kib=%ld rss_meshes_kib=%ld peak_rss_kib=%ld"
               " budget_kib=%.0f%s\n",
               samplesPerSecond, rssStart, rssMeshes, peakRss, budgetKiB, truthFigures.c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}
