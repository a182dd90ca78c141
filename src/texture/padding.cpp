#include "texture/padding.hpp"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <vector>

#include <omp.h>

#include "common/huge_page_allocator.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

// Where a texel stands in the growing.
enum : std::uint8_t { kEmpty = 0, kQueued = 1, kFilled = 2 };

// One thread's rows [begin, end) and the texels of its band in a ring's
// frontier: all of them, and those on its first and last row, which the
// neighbouring bands read to find their own next ring.
struct BandFrontier {
  std::vector<std::int32_t> all, top, bottom;
};

// The textures of one output size and their data planes.
struct PadGroup {
  std::vector<float*> planes;
  const float* weight = nullptr;
  std::int32_t W = 0, H = 0;
};

// How many frontier texels ahead the rows around one are fetched.
constexpr std::size_t kLookAhead = 8;

// Rows [begin, end) of band t of `threads` over H rows.
std::int32_t BandStart(std::int32_t H, int t, int threads) {
  return static_cast<std::int32_t>(std::int64_t{H} * t / threads);
}

// What every band of one group's growing shares: the state of each texel,
// the two frontiers of every band, and whether memory ran out.
struct PadRun {
  const PadGroup& g;
  std::int32_t W, H;
  std::size_t n;  // W × H
  // On huge pages, like the planes: a ring running down a column touches a
  // row of every plane and of this array per texel.
  std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>> state;
  // Two frontiers per band: ring r reads set r % 2 and builds set (r + 1) % 2.
  std::vector<BandFrontier> sets[2];
  std::atomic<bool> outOfMemory{false};
};

// One thread's rows [begin, end) and the bands holding the rows just above
// and below them (-1: none).
struct PadBand {
  std::int32_t begin = 0, end = 0;
  int above = -1, below = -1;
};

PadBand BandOf(std::int32_t H, int t, int threads) {
  PadBand b;
  b.begin = BandStart(H, t, threads);
  b.end = BandStart(H, t + 1, threads);
  for (int k = 0; k < threads; ++k) {
    if (b.begin > 0 && BandStart(H, k, threads) <= b.begin - 1 && b.begin - 1 < BandStart(H, k + 1, threads)) b.above = k;
    if (b.end < H && BandStart(H, k, threads) <= b.end && b.end < BandStart(H, k + 1, threads)) b.below = k;
  }
  return b;
}

// Adds texel (x, y) of band b to a frontier.
void AddTexel(const PadRun& run, const PadBand& b, BandFrontier& f, std::int32_t x, std::int32_t y) {
  const std::int32_t i = x + y * run.W;
  f.all.push_back(i);
  if (y == b.begin) f.top.push_back(i);
  if (y == b.end - 1) f.bottom.push_back(i);
}

// Queues the empty neighbours of texel i that lie in band b.
void EnqueueAround(PadRun& run, const PadBand& b, BandFrontier& f, std::int32_t i) {
  const std::int32_t W = run.W;
  const std::int32_t x = i % W, y = i / W;
  for (std::int32_t ny = y - 1; ny <= y + 1; ++ny) {
    if (ny < b.begin || ny >= b.end) continue;
    for (std::int32_t nx = x - 1; nx <= x + 1; ++nx) {
      if (nx < 0 || nx >= W) continue;
      std::uint8_t& s = run.state[static_cast<std::size_t>(nx) + static_cast<std::size_t>(ny) * W];
      if (s != kEmpty) continue;
      s = kQueued;
      AddTexel(run, b, f, nx, ny);
    }
  }
}

// The first frontier of band b: its empty texels next to a covered one.
void FirstFrontier(PadRun& run, const PadBand& b, BandFrontier& first) {
  const std::int32_t W = run.W, H = run.H;
  for (std::int32_t y = b.begin; y < b.end; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      const std::size_t i = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * W;
      if (run.state[i] != kEmpty) continue;
      bool nearFilled = false;
      for (std::int32_t ny = y - 1; ny <= y + 1 && !nearFilled; ++ny) {
        if (ny < 0 || ny >= H) continue;
        for (std::int32_t nx = x - 1; nx <= x + 1; ++nx) {
          if (nx >= 0 && nx < W && run.state[static_cast<std::size_t>(nx) + static_cast<std::size_t>(ny) * W] == kFilled) {
            nearFilled = true;
            break;
          }
        }
      }
      if (nearFilled) AddTexel(run, b, first, x, y);
    }
  }
}

// Each texel of a band's ring takes the mean of its filled neighbours, which
// nobody changes during this phase; the ring's own texels are not yet
// filled, so none of them reads another.
void FillRing(PadRun& run, const BandFrontier& mine) {
  const std::int32_t W = run.W, H = run.H;
  const std::size_t P = run.g.planes.size();
  float* const* planes = run.g.planes.data();
  const std::size_t ringSize = mine.all.size();
  std::int32_t neighbours[8];
  for (std::size_t e = 0; e < ringSize; ++e) {
    const std::int32_t i = mine.all[e];
    // A ring running down a column reaches new rows at every texel: ask for
    // the rows around a texel further on while this one is worked.
    if (e + kLookAhead < ringSize) {
      const std::size_t ahead = static_cast<std::size_t>(mine.all[e + kLookAhead]);
      const std::size_t up = ahead >= static_cast<std::size_t>(W) ? ahead - W : ahead;
      const std::size_t down = ahead + W < run.n ? ahead + W : ahead;
      for (const std::size_t a : {up, ahead, down}) {
        __builtin_prefetch(&run.state[a]);
        for (std::size_t p = 0; p < P; ++p) __builtin_prefetch(&planes[p][a]);
      }
    }
    const std::int32_t x = i % W, y = i / W;
    int found = 0;
    for (std::int32_t ny = y - 1; ny <= y + 1; ++ny) {
      if (ny < 0 || ny >= H) continue;
      for (std::int32_t nx = x - 1; nx <= x + 1; ++nx) {
        const std::int32_t j = nx + ny * W;
        if (nx >= 0 && nx < W && run.state[static_cast<std::size_t>(j)] == kFilled) neighbours[found++] = j;
      }
    }
    for (std::size_t p = 0; p < P; ++p) {
      double sum = 0.0;
      for (int k = 0; k < found; ++k) sum += planes[p][neighbours[k]];
      planes[p][i] = static_cast<float>(sum / found);
    }
  }
}

// The ring is filled; the next ring is its empty neighbours. Each band
// queues its own texels only, from its own ring and the neighbouring bands'
// edge rows.
void GrowRing(PadRun& run, const PadBand& b, const std::vector<BandFrontier>& cur, BandFrontier& grow,
              const BandFrontier& mine) {
  grow.all.clear(), grow.top.clear(), grow.bottom.clear();
  for (const std::int32_t i : mine.all) run.state[static_cast<std::size_t>(i)] = kFilled;
  for (const std::int32_t i : mine.all) EnqueueAround(run, b, grow, i);
  if (b.above >= 0) {
    for (const std::int32_t i : cur[static_cast<std::size_t>(b.above)].bottom) EnqueueAround(run, b, grow, i);
  }
  if (b.below >= 0) {
    for (const std::int32_t i : cur[static_cast<std::size_t>(b.below)].top) EnqueueAround(run, b, grow, i);
  }
}

void PadGroupRings(const PadGroup& g, std::int32_t rings) {
  const int maxThreads = omp_get_max_threads();
  const std::size_t n = static_cast<std::size_t>(g.W) * static_cast<std::size_t>(g.H);
  PadRun run{g, g.W, g.H, n, decltype(PadRun::state)(n),
             {std::vector<BandFrontier>(maxThreads), std::vector<BandFrontier>(maxThreads)}};

#pragma omp parallel num_threads(maxThreads)
  {
    const int threads = omp_get_num_threads();
    const int t = omp_get_thread_num();
    const PadBand b = BandOf(g.H, t, threads);
    const std::size_t from = static_cast<std::size_t>(b.begin) * g.W, to = static_cast<std::size_t>(b.end) * g.W;
    for (std::size_t i = from; i < to; ++i) run.state[i] = static_cast<double>(g.weight[i]) > 0.001 ? kFilled : kEmpty;
#pragma omp barrier
    try {
      FirstFrontier(run, b, run.sets[0][static_cast<std::size_t>(t)]);
    } catch (const std::bad_alloc&) {
      run.outOfMemory = true;
    }
    // Marked only once every band has looked at its neighbours' states.
#pragma omp barrier
    for (const std::int32_t i : run.sets[0][static_cast<std::size_t>(t)].all) run.state[static_cast<std::size_t>(i)] = kQueued;
#pragma omp barrier

    for (std::int32_t ring = 0; ring < rings; ++ring) {
      std::vector<BandFrontier>& cur = run.sets[ring % 2];
      std::vector<BandFrontier>& next = run.sets[(ring + 1) % 2];
      bool any = false;
      for (int k = 0; k < threads; ++k) any = any || !cur[static_cast<std::size_t>(k)].all.empty();
      if (!any || run.outOfMemory) break;
      const BandFrontier& mine = cur[static_cast<std::size_t>(t)];
      FillRing(run, mine);
#pragma omp barrier
      try {
        GrowRing(run, b, cur, next[static_cast<std::size_t>(t)], mine);
      } catch (const std::bad_alloc&) {
        run.outOfMemory = true;
      }
#pragma omp barrier
    }
  }
  if (run.outOfMemory) throw std::bad_alloc();
}

}  // namespace

void PadTextures(Texture* const* textures, int count, std::int32_t rings) {
  if (rings <= 0) return;
  std::vector<bool> done(static_cast<std::size_t>(count), false);
  for (int i = 0; i < count; ++i) {
    if (done[static_cast<std::size_t>(i)]) continue;
    PadGroup g;
    g.W = textures[i]->outWidth;
    g.H = textures[i]->outHeight;
    g.weight = textures[i]->weight.data();
    for (int k = i; k < count; ++k) {
      Texture& t = *textures[k];
      if (done[static_cast<std::size_t>(k)] || t.outWidth != g.W || t.outHeight != g.H) continue;
      for (int c = 0; c < t.channels; ++c) g.planes.push_back(t.AccPlane(c).data());
      done[static_cast<std::size_t>(k)] = true;
    }
    PadGroupRings(g, rings);
  }
}

}  // namespace texshift
