#include "sampling/splat.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TEXSHIFT_F16C 1
#endif

#include "texture/half_convert.hpp"
#include "texture/texture.hpp"
#include "sampling/box_spread.hpp"
#include "sampling/tile_lookup.hpp"

namespace texshift {
namespace {

using Band = ScatterScratch::Band;
using RowRange = ScatterScratch::RowRange;
using TexelPair = ScatterScratch::TexelPair;

// The textures splatted together: all of one input size and one output size,
// sharing one count plane (the first texture's weight).
struct SplatGroup {
  Texture* textures[kMaxSplatTextures];
  int count = 0;
};

// Most data planes one group can have: every channel of every texture.
constexpr int kMaxPlanes = kMaxChannels * kMaxSplatTextures;

// Plane counts up to this get a pass of their own with the loop over planes
// unrolled (three three-channel textures are nine).
constexpr int kMaxUnrolledPlanes = 12;

// The planes of a group a sample's colour is added into: accumulator p
// gains input plane p's texel, for every data channel of every texture.
// Input plane p is in[p] (floats) or, when that is null, inHalf[p]; `halves`
// counts the planes held as halves.
struct PlaneSet {
  float* acc[kMaxPlanes];
  const float* in[kMaxPlanes];
  const half* inHalf[kMaxPlanes];
  int count = 0;
  int halves = 0;
};

PlaneSet PlanesOf(const SplatGroup& g) {
  PlaneSet planes;
  for (int k = 0; k < g.count; ++k) {
    Texture& t = *g.textures[k];
    for (int c = 0; c < t.channels; ++c) {
      const Texture::InputPlane in = t.InputPlanes(c);
      planes.acc[planes.count] = t.AccPlane(c).data();
      planes.in[planes.count] = in.floats;
      planes.inHalf[planes.count] = in.halves;
      planes.halves += in.halves != nullptr ? 1 : 0;
      ++planes.count;
    }
  }
  return planes;
}

// Gives every texture of the group its accumulation planes of its data
// channels, and the first its count plane, as zeros of the output's size
// where a reader left them empty (see Texture::lean); planes already made
// are kept as they are.
void MakeSums(const SplatGroup& g) {
  const std::size_t n = static_cast<std::size_t>(g.textures[0]->outWidth) *
                        static_cast<std::size_t>(g.textures[0]->outHeight);
  for (int k = 0; k < g.count; ++k) {
    Texture& t = *g.textures[k];
    for (int c = 0; c < t.channels; ++c) {
      if (t.AccPlane(c).size() != n) t.AccPlane(c).assign(n, 0.0f);
    }
  }
  if (g.textures[0]->weight.size() != n) g.textures[0]->weight.assign(n, 0.0f);
}

// Batch lists as plain pointers, and the longest list's length.
struct SampleLists {
  const UVSample* tgt[kBatchCount];
  const UVSample* src[kBatchCount];
  std::size_t n[kBatchCount];
  std::size_t longest = 0;
};

SampleLists ListsOf(const UVBatches& targetUVBatches, const UVBatches& sourceUVBatches) {
  SampleLists l;
  for (int b = 0; b < kBatchCount; ++b) {
    l.tgt[b] = targetUVBatches[b].data();
    l.src[b] = sourceUVBatches[b].data();
    l.n[b] = std::min(targetUVBatches[b].size(), sourceUVBatches[b].size());
    l.longest = std::max(l.longest, l.n[b]);
  }
  return l;
}

// Faces taken together by the passes over the samples. Entry j of every
// batch belongs to target face j: a block of neighbouring faces lands in a
// small part of the texture, which stays in cache while every batch's run of
// entries for the block is read in order.
constexpr std::size_t kFaceBlock = kSplatFaceBlock;

// The input halves' widening in the adding passes: the scalar form
// (HalfToFloat), or the processor's where it converts halves (F16C).
struct WidenScalar {
  template <int N>
  static void Of(const half* const* in, int n, std::int32_t s, float* out) {
    for (int p = 0; p < n; ++p) out[p] = HalfToFloat(in[p][s]);
  }
};

#ifdef TEXSHIFT_F16C
// The hardware widens every finite half and infinity exactly as HalfToFloat
// does but quiets a signalling NaN, which HalfToFloat keeps bit for bit: a
// texel with the top exponent in any plane (NaN or infinity) goes the
// scalar way, so every value added is the same bits either way. Inlined only
// into ScatterBandF16c, which is compiled for the instruction.
struct WidenF16c {
  template <int N>
  __attribute__((target("f16c"))) static void Of(const half* const* in, int n, std::int32_t s, float* out) {
    unsigned short bits[N];
    std::uint32_t top = 0;
    for (int p = 0; p < n; ++p) {
      bits[p] = in[p][s].bits();
      // Carries into bit 15 only from an exponent of all ones.
      top |= (bits[p] & 0x7c00u) + 0x0400u;
    }
    if ((top & 0x8000u) != 0) return WidenScalar::Of<N>(in, n, s, out);
    for (int p = 0; p < n; ++p) out[p] = _cvtsh_ss(bits[p]);
  }
};
#endif

// Adds, for every sample whose target row lies in `band`, its source colour
// to its target texel in every plane of the group and 1 to the count.
// Faces whose rows miss the band are skipped whole. pairs[b × l.longest + j]
// holds the texels of entry j of batch b. P > 0: exactly P planes, the loop
// over them unrolled, all floats (Halves false) or all halves (Halves true,
// widened by Widen); P = 0: any number, of either kind.
template <int P, bool Halves, class Widen>
__attribute__((always_inline)) inline void ScatterBandWith(const SplatGroup& g, const PlaneSet& planes, Band band,
                                                           const SampleLists& l, const RowRange* ranges,
                                                           const TexelPair* pairs) {
  const std::int64_t W = g.textures[0]->outWidth;
  // The band's texels are those from its first row's first to its last row's last.
  const std::int64_t first = band.begin * W, last = band.end * W;
  const int n = P > 0 ? P : planes.count;
  constexpr int kUnrolled = P > 0 ? P : 1;
  // Unrolled passes read their planes from local copies; the general pass
  // reads the set's own (as long as every channel of every texture).
  float* accCopy[kUnrolled];
  const float* inCopy[kUnrolled];
  const half* halfCopy[kUnrolled];
  float* const* acc = planes.acc;
  const float* const* in = planes.in;
  const half* const* inHalf = planes.inHalf;
  if (P > 0) {
    for (int p = 0; p < n; ++p) accCopy[p] = planes.acc[p], inCopy[p] = planes.in[p], halfCopy[p] = planes.inHalf[p];
    acc = accCopy;
    in = inCopy;
    inHalf = halfCopy;
  }
  float* count = g.textures[0]->weight.data();
  for (std::size_t j0 = 0; j0 < l.longest; j0 += kFaceBlock) {
    const std::size_t j1 = std::min(l.longest, j0 + kFaceBlock);
    // The block's faces that reach the band, in order.
    std::size_t faces[kFaceBlock], reaching = 0;
    for (std::size_t j = j0; j < j1; ++j) {
      if (ranges[j].hi >= band.begin && ranges[j].lo < band.end) faces[reaching++] = j;
    }
    if (reaching == 0) continue;
    for (int b = 0; b < kBatchCount; ++b) {
      const TexelPair* batch = pairs + static_cast<std::size_t>(b) * l.longest;
      for (std::size_t k = 0; k < reaching && faces[k] < l.n[b]; ++k) {
        const TexelPair pair = batch[faces[k]];
        const std::int32_t t = pair.target, s = pair.source;
        if (t < first || t >= last) continue;
        if (P == 0) {
          for (int p = 0; p < n; ++p) acc[p][t] += in[p] != nullptr ? in[p][s] : HalfToFloat(inHalf[p][s]);
        } else if (Halves) {
          float value[kUnrolled];
          Widen::template Of<kUnrolled>(inHalf, n, s, value);
          for (int p = 0; p < n; ++p) acc[p][t] += value[p];
        } else {
          for (int p = 0; p < n; ++p) acc[p][t] += in[p][s];
        }
        count[t] += 1.0f;
      }
    }
  }
}

template <int P, bool Halves>
void ScatterBand(const SplatGroup& g, const PlaneSet& planes, Band band, const SampleLists& l,
                 const RowRange* ranges, const TexelPair* pairs) {
  ScatterBandWith<P, Halves, WidenScalar>(g, planes, band, l, ranges, pairs);
}

#ifdef TEXSHIFT_F16C
template <int P>
__attribute__((target("f16c"))) void ScatterBandF16c(const SplatGroup& g, const PlaneSet& planes, Band band,
                                                     const SampleLists& l, const RowRange* ranges,
                                                     const TexelPair* pairs) {
  ScatterBandWith<P, true, WidenF16c>(g, planes, band, l, ranges, pairs);
}
#endif

using BandPass = void (*)(const SplatGroup&, const PlaneSet&, Band, const SampleLists&,
                         const RowRange*, const TexelPair*);

template <int... P>
BandPass PickBandPass(int planes, int halves, std::integer_sequence<int, P...>) {
  BandPass pass = ScatterBand<0, false>;
  if (halves == 0) ((planes == P + 1 ? (pass = ScatterBand<P + 1, false>) : pass), ...);
  if (halves == planes) {
    ((planes == P + 1 ? (pass = ScatterBand<P + 1, true>) : pass), ...);
#ifdef TEXSHIFT_F16C
    if (ProcessorWidensHalves()) ((planes == P + 1 ? (pass = ScatterBandF16c<P + 1>) : pass), ...);
#endif
  }
  return pass;
}

// The pass for `planes` planes of which `halves` are halves: unrolled for a
// few of one kind (halves widened by the processor where it can), general
// beyond or for a mix.
BandPass ScatterBandOf(int planes, int halves) {
  return PickBandPass(planes, halves, std::make_integer_sequence<int, kMaxUnrolledPlanes>());
}

// What the first pass of ScatterGroup reads and fills: the group's first
// texture (its addressing), its input and output sizes, the lists, every
// face's rows and every sample's texel pair.
struct PairPass {
  const Texture& first;
  bool plain;  // the classic addressing
  std::int32_t W, H, Wo, Ho;
  const SampleLists& lists;
  RowRange* ranges;
  TexelPair* pairs;
};

// The texel pairs of batch b's samples of faces [j0, end) for tiles or
// repetition: a sample outside the result's tile, reading a missing tile, or
// carrying no colour gets target -1, which no band takes.
void TiledPairs(const PairPass& p, int b, std::size_t j0, std::size_t end, TexelPair* batch) {
  for (std::size_t j = j0; j < end; ++j) {
    std::int32_t y = 0;
    const std::int32_t target = IsUnmatched(p.lists.tgt[b][j]) ? -1 : TargetTexel(p.first, p.lists.tgt[b][j], y);
    const std::int32_t source = target < 0 ? -1 : SourceTexel(p.first, p.lists.src[b][j]);
    batch[j] = TexelPair{source < 0 ? -1 : target, source < 0 ? 0 : source};
    if (source < 0) continue;
    p.ranges[j].lo = std::min(p.ranges[j].lo, y);
    p.ranges[j].hi = std::max(p.ranges[j].hi, y);
  }
}

// The texel pairs and rows of every sample of faces [j0, j1).
void PairBlock(const PairPass& p, std::size_t j0, std::size_t j1) {
  for (std::size_t j = j0; j < j1; ++j) p.ranges[j] = RowRange{p.Ho, -1};
  for (int b = 0; b < kBatchCount; ++b) {
    const std::size_t end = std::min(j1, p.lists.n[b]);
    TexelPair* batch = p.pairs + static_cast<std::size_t>(b) * p.lists.longest;
    // The next batch's entries of the block, a short run far from this one
    // that the processor does not foresee, asked for while this batch is
    // worked out (four 16-byte samples a cache line).
    if (b + 1 < kBatchCount) {
      const std::size_t nextEnd = std::min(j1, p.lists.n[b + 1]);
      for (std::size_t j = j0; j < nextEnd; j += 4) {
        __builtin_prefetch(p.lists.tgt[b + 1] + j);
        __builtin_prefetch(p.lists.src[b + 1] + j);
      }
    }
    if (!p.plain) {
      TiledPairs(p, b, j0, end, batch);
      continue;
    }
    for (std::size_t j = j0; j < end; ++j) {
      const UVSample& tu = p.lists.tgt[b][j];
      const UVSample& su = p.lists.src[b][j];
      if (IsUnmatched(tu)) {
        batch[j] = TexelPair{-1, 0};  // no band takes it
        continue;
      }
      const std::int32_t y = TexelRow(tu.v, p.Ho);
      batch[j] = TexelPair{TexelColumn(tu.u, p.Wo) + y * p.Wo, TexelColumn(su.u, p.W) + TexelRow(su.v, p.H) * p.W};
      p.ranges[j].lo = std::min(p.ranges[j].lo, y);
      p.ranges[j].hi = std::max(p.ranges[j].hi, y);
    }
  }
}

// Cuts the rows into one band per thread where the running count of samples
// passes each thread's share: sums the threads' histograms (`blocks` blocks
// of rows each) into the first, then fills bands[0 .. threads).
void CutBands(std::vector<std::int64_t>& histograms, std::int64_t blocks, int threads, std::int32_t Ho,
              std::vector<Band>& bands) {
  const auto firstRowOf = [&](std::int64_t block) {
    return static_cast<std::int32_t>((block * Ho + blocks - 1) / blocks);
  };
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < blocks; ++i) {
    for (int k = 1; k < threads; ++k) histograms[i] += histograms[static_cast<std::size_t>(blocks * k + i)];
    total += histograms[i];
  }
  std::int64_t running = 0, block = 0;
  for (int k = 0; k < threads; ++k) {
    const std::int64_t first = block;
    const std::int64_t target = total * (k + 1) / threads;
    while (block < blocks && (running < target || k == threads - 1)) running += histograms[block++];
    bands[static_cast<std::size_t>(k)] = {firstRowOf(first), firstRowOf(block)};
  }
}

// Adds every sample of the lists once, at its target texel, into every
// texture of the group (see FillInTexels for why once is enough). Threads own
// disjoint bands of rows, cut so that each gets about as many samples, so no
// texel is written by two threads and no update can be lost.
void ScatterGroup(const SplatGroup& g, const UVBatches& targetUVBatches,
                  const UVBatches& sourceUVBatches, ScatterScratch& scratch) {
  const int maxThreads = omp_get_max_threads();
  MakeSums(g);
  const SampleLists lists = ListsOf(targetUVBatches, sourceUVBatches);
  if (lists.longest == 0) return;
  const PlaneSet planes = PlanesOf(g);
  const Texture& first = *g.textures[0];
  // Every face's rows and every sample's texels, worked out once by the
  // first pass. Both are written in full before they are read.
  if (scratch.ranges.size() < lists.longest) scratch.ranges.resize(lists.longest);
  if (scratch.pairs.size() < kBatchCount * lists.longest) scratch.pairs.resize(kBatchCount * lists.longest);
  // Source texels are found in the input, target texels in the output.
  const PairPass pass{first, PlainAddressing(first), first.width, first.height, first.outWidth, first.outHeight,
                      lists, scratch.ranges.data(), scratch.pairs.data()};
  const std::int32_t Ho = pass.Ho;
  // Samples per block of rows (by each face's first row), one histogram per
  // thread, to cut the rows into bands of nearly equal work.
  const std::int64_t blocks = std::min<std::int64_t>(Ho, 4096);
  auto blockOf = [&](std::int32_t y) { return static_cast<std::size_t>(y * blocks / Ho); };
  std::vector<std::int64_t>& histograms = scratch.histograms;
  histograms.assign(static_cast<std::size_t>(blocks) * maxThreads, 0);
  std::vector<Band>& bands = scratch.bands;
  bands.resize(static_cast<std::size_t>(maxThreads));

#pragma omp parallel num_threads(maxThreads)
  {
    const int threads = omp_get_num_threads();
    const int t = omp_get_thread_num();
    std::int64_t* histogram = histograms.data() + static_cast<std::size_t>(blocks) * t;
#pragma omp for schedule(static)
    for (std::size_t j0 = 0; j0 < lists.longest; j0 += kFaceBlock) {
      const std::size_t j1 = std::min(lists.longest, j0 + kFaceBlock);
      PairBlock(pass, j0, j1);
      for (std::size_t j = j0; j < j1; ++j) {
        if (pass.ranges[j].lo <= pass.ranges[j].hi) histogram[blockOf(pass.ranges[j].lo)] += kBatchCount;
      }
    }
#pragma omp single
    CutBands(histograms, blocks, threads, Ho, bands);
    const Band band = bands[static_cast<std::size_t>(t)];
    ScatterBandOf(planes.count, planes.halves)(g, planes, band, lists, pass.ranges, pass.pairs);
  }
}

// Spreads the group's sums and counts (SpreadAndAverage), after giving the
// other textures their count planes, which then get copies of the first's.
void FinishGroup(const SplatGroup& g) {
  const std::int32_t W = g.textures[0]->outWidth, H = g.textures[0]->outHeight;
  const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  MakeSums(g);
  // The other textures' count planes are copies of the first's, made only
  // now (written in full below; a fresh plane's pages are not written twice).
  for (int k = 1; k < g.count; ++k) {
    Texture::Plane& weight = g.textures[k]->weight;
    if (weight.size() != n) {
      Texture::Plane().swap(weight);
      weight.resize(n);
    }
  }
  // The planes to spread: every data accumulator, then the shared count.
  std::vector<float*> planes;
  for (int k = 0; k < g.count; ++k) {
    for (int c = 0; c < g.textures[k]->channels; ++c) planes.push_back(g.textures[k]->AccPlane(c).data());
  }
  const float* count = g.textures[0]->weight.data();
  planes.push_back(g.textures[0]->weight.data());
  SpreadAndAverage(planes.data(), planes.size(), W, H);
  for (int k = 1; k < g.count; ++k) {
    float* copy = g.textures[k]->weight.data();
#pragma omp parallel for schedule(static)
    for (std::int32_t y = 0; y < H; ++y) {
      const std::size_t from = static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
      std::copy(count + from, count + from + static_cast<std::size_t>(W), copy + from);
    }
  }
}

// The textures splatted together: each of the `count` textures in one group
// with those of its input and output sizes, groups in order of first
// appearance.
int GroupBySize(Texture* const* textures, int count, SplatGroup* groups) {
  // The groups live in fixed arrays of kMaxSplatTextures: more textures would
  // write past them, in release builds too, so the stated limit is checked
  // in every build.
  if (count < 0 || count > kMaxSplatTextures) {
    throw std::invalid_argument("the splat takes at most " + std::to_string(kMaxSplatTextures) + " textures");
  }
  bool done[kMaxSplatTextures] = {};
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (done[i]) continue;
    SplatGroup& g = groups[n++];
    const Texture& a = *textures[i];
    for (int k = i; k < count; ++k) {
      const Texture& b = *textures[k];
      if (!done[k] && b.width == a.width && b.height == a.height && b.outWidth == a.outWidth &&
          b.outHeight == a.outHeight && SameAddressing(a, b)) {
        g.textures[g.count++] = textures[k];
        done[k] = true;
      }
    }
  }
  return n;
}

}  // namespace

void ScatterSamples(Texture* const* textures, int count, const UVBatches& targetUVBatches,
                    const UVBatches& sourceUVBatches, ScatterScratch& scratch) {
  SplatGroup groups[kMaxSplatTextures];
  const int n = GroupBySize(textures, count, groups);
  for (int i = 0; i < n; ++i) ScatterGroup(groups[i], targetUVBatches, sourceUVBatches, scratch);
}

void FinishTexels(Texture* const* textures, int count) {
  SplatGroup groups[kMaxSplatTextures];
  const int n = GroupBySize(textures, count, groups);
  for (int i = 0; i < n; ++i) FinishGroup(groups[i]);
}

}  // namespace texshift
