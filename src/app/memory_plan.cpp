#include "app/memory_plan.hpp"

#include <algorithm>

#include "sampling/sampling_memory.hpp"
#include "texel/texel_memory.hpp"
#include "texture/texture_memory.hpp"

namespace texshift {
namespace {

// a + b, held at the largest value rather than wrapping.
std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// a × b, held at the largest value rather than wrapping.
std::uint64_t Times(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// The stacks of a run of `threads` threads: the OpenMP team's and the tree
// build's workers beside the calling thread, the EXR library's pool of
// `codec` threads and `ahead` read-ahead threads.
std::uint64_t Stacks(int threads, int codec, int ahead, const ThreadCosts& c) {
  const auto workers = static_cast<std::uint64_t>(threads - 1);
  const auto plain = static_cast<std::uint64_t>(codec + ahead);
  return Add(Times(workers, Add(c.teamStack, c.treeStack)), Times(plain, c.threadStack));
}

// Peak bytes of the run's method for results `shapes`: each method states
// its own beside its code.
std::uint64_t MethodBytes(const RunShape& run, const std::vector<ResultShape>& shapes) {
  const auto figure = run.perTexel ? TexelPeakBytes : SamplingPeakBytes;
  return figure(run.sourceVertices, run.sourceFaces, run.targetFaces, shapes.data(),
                static_cast<int>(shapes.size()), run.threads);
}

// The output texels of `result`.
std::uint64_t Texels(const ResultShape& result) {
  return Times(static_cast<std::uint64_t>(std::max<std::int64_t>(result.width, 0)),
               static_cast<std::uint64_t>(std::max<std::int64_t>(result.height, 0)));
}

}  // namespace

std::uint64_t FigureHeldBytes(const ResultShape& result) { return Times(Texels(result), kFigureHeldBytes); }

std::uint64_t FigureTransferBytes(const ResultShape& result, bool perTexel) {
  return Times(Texels(result), perTexel ? kFigureTexelBytes : kFigureSamplingBytes);
}

TextureNeed NeedOfTexture(const ExrLayout& in, int channels, std::int64_t outWidth,
                          std::int64_t outHeight, int codecThreads) {
  TextureNeed need;
  need.held = TextureBytes(in.width, in.height, channels, outWidth, outHeight);
  // Widened before multiplying: 70000 × 70000 texels is 4.9 billion, more than 32 bits hold.
  need.inputTexels = static_cast<std::uint64_t>(in.width) * static_cast<std::uint64_t>(in.height);
  need.decode = ExrCodecBytes(in.chunkBytes, in.chunks, codecThreads);
  need.encode = ExrCodecBytes(OutputChunkBytes(outWidth), OutputChunks(outHeight), codecThreads);
  need.result = ResultShape{outWidth, outHeight, channels};
  return need;
}

TextureNeed NeedOfChannelTexture(const ExrLayout& in, const ChannelShape& shape, std::int64_t outWidth,
                                 std::int64_t outHeight, int codecThreads) {
  // Starts from the plain need for its input texels, decoder buffers and result shape; the held
  // and encode figures are then replaced.
  TextureNeed need = NeedOfTexture(in, shape.channels, outWidth, outHeight, codecThreads);
  need.held = ChannelTextureBytes(in.width, in.height, shape.channels, outWidth, outHeight, shape.mipmap,
                                  shape.halfChannels);
  // The RGBA interface's buffer lives while the file is decoded.
  if (shape.rgbaBuffer) need.decode += 8 * need.inputTexels;
  const std::uint64_t lines = shape.mipmap ? 64 : static_cast<std::uint64_t>(shape.linesPerChunk);
  const std::uint64_t across = shape.mipmap ? 64 : static_cast<std::uint64_t>(outWidth);
  // Both divisions round up. A 1000 × 500 result with `mipmap` counts 2 × 16 × 8 = 256 chunks;
  // without it, 500 lines at 32 per chunk make 16. linesPerChunk must not be 0.
  const std::int64_t chunks = shape.mipmap ? 2 * ((outWidth + 63) / 64) * ((outHeight + 63) / 64)
                                           : (outHeight + shape.linesPerChunk - 1) / shape.linesPerChunk;
  need.encode = ExrCodecBytes(lines * across * shape.outSampleBytes, chunks, codecThreads);
  return need;
}

std::uint64_t GroupPeak(const std::vector<TextureNeed>& needs, std::size_t first,
                        std::size_t last, const RunShape& run) {
  std::uint64_t held = 0, decode = 0, encode = 0, figures = 0;
  std::vector<ResultShape> shapes;
  for (std::size_t i = first; i < last; ++i) {
    held = Add(held, needs[i].held);
    if (run.measuring) {
      held = Add(held, FigureHeldBytes(needs[i].result));
      figures = Add(figures, FigureTransferBytes(needs[i].result, run.perTexel));
    }
    // The per-texel method's chart mask: a byte per input texel.
    if (run.perTexel) held = Add(held, needs[i].inputTexels);
    decode = Add(decode, needs[i].decode);
    encode = Add(encode, needs[i].encode);
    shapes.push_back(needs[i].result);
  }
  const std::uint64_t transfer = Add(MethodBytes(run, shapes), figures);
  return Add(Add(held, run.frameBytes), std::max({decode, transfer, encode}));
}

MemoryPlan PlanMemory(const std::vector<TextureNeed>& needs, const RunShape& run, std::uint64_t room) {
  MemoryPlan plan;
  std::size_t first = 0;
  while (first < needs.size()) {
    const std::uint64_t alone = GroupPeak(needs, first, first + 1, run);
    if (alone > room) {
      // Groups already cut are dropped, since an empty list is what marks a refusal.
      plan.groupEnds.clear();
      plan.refused = first;
      plan.need = alone;
      return plan;
    }
    // The texture at `first` is known to fit, so a group has at least one member and the outer
    // loop advances. With room for 100, a pair peaking at 90 and all three at 130, the ends are
    // {2, 3} if the third fits alone.
    std::size_t last = first + 1;
    while (last < needs.size() && GroupPeak(needs, first, last + 1, run) <= room) ++last;
    plan.groupEnds.push_back(last);
    first = last;
  }
  return plan;
}

ThreadPlan PlanThreads(int asked, std::uint64_t addressRoom, const ThreadCosts& costs, int ahead) {
  ThreadPlan plan;
  plan.threads = std::max(asked, 1);
  plan.ahead = std::max(ahead, 0);
  // Every thread but the caller may allocate, and so get an arena of its own.
  const auto allocating = [&] {
    return static_cast<std::uint64_t>(2 * (plan.threads - 1) + plan.codecThreads + plan.ahead);
  };
  const auto stacks = [&] { return Stacks(plan.threads, plan.codecThreads, plan.ahead, costs); };
  plan.codecThreads = plan.threads;
  std::uint64_t arenas = allocating();  // beyond the main one
  if (addressRoom != UINT64_MAX) {
    // Stacks are reserved whole when a thread starts; arenas are only what
    // the allocator may make, so they get what the stacks leave. The pool
    // and the read-ahead threads only save time: a run of one thread does
    // without them rather than without room for its data.
    const std::uint64_t share = addressRoom / kThreadShare;
    while (plan.threads > 1 && stacks() > share) plan.codecThreads = --plan.threads;
    if (stacks() > share) plan.codecThreads = plan.ahead = 0;
    const std::uint64_t left = share > stacks() ? share - stacks() : 0;
    arenas = std::min(allocating(), costs.arena == 0 ? UINT64_MAX : left / costs.arena);
    plan.arenas = 1 + static_cast<int>(arenas);
  }
  plan.reserved = Add(stacks(), Times(arenas, costs.arena));
  const std::uint64_t team = Times(static_cast<std::uint64_t>(plan.threads - 1), costs.teamStack);
  plan.later = plan.reserved > team ? plan.reserved - team : 0;
  return plan;
}

}  // namespace texshift
