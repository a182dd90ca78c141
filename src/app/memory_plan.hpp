#pragma once
#include <cstdint>
#include <vector>

#include "texture/exr_header.hpp"
#include "search/method_common.hpp"

namespace texshift {

// One texture of a run as the memory plan sees it, known from its header
// and the output asked for.
struct TextureNeed {
  std::uint64_t held = 0;    // its record once loaded (TextureBytes)
  std::uint64_t decode = 0;  // the EXR library's buffers while reading it
  std::uint64_t encode = 0;  // the same while writing its result
  std::uint64_t inputTexels = 0;  // texels of its input (every tile of a set)
  ResultShape result;
};

// The need of a texture read from a file of header `in`, carrying
// `channels` data channels to a result of outWidth × outHeight, with the EXR
// library's `codecThreads` worker threads.
TextureNeed NeedOfTexture(const ExrLayout& in, int channels, std::int64_t outWidth,
                          std::int64_t outHeight, int codecThreads);

// The same for a texture read by its channels (an EXR file through the
// general interface): `channels` data channels, an output of
// `outSampleBytes` per texel in chunks of `linesPerChunk` lines (or 64 × 64
// tiles with `mipmap`, every MIP level kept until written).
struct ChannelShape {
  int channels = 1;
  int halfChannels = 0;  // of them stored as halves (held as halves)
  bool rgbaBuffer = false;  // read through the RGBA interface (subsampled chroma)
  std::uint64_t outSampleBytes = 0;
  int linesPerChunk = 1;
  bool mipmap = false;
};
TextureNeed NeedOfChannelTexture(const ExrLayout& in, const ChannelShape& shape, std::int64_t outWidth,
                                 std::int64_t outHeight, int codecThreads);

// What the rest of a run allocates besides the textures: the mesh counts the
// transfer's structures are sized by, the OpenMP thread count, and the
// method, whose structures differ.
struct RunShape {
  std::int64_t sourceVertices = 0, sourceFaces = 0, targetFaces = 0;
  int threads = 1;
  bool perTexel = false;  // the per-texel method, else sampling
  // What tangent-space normal maps add, held through the whole run (0
  // without such maps): both meshes' corner frames, and the method's
  // points (NormalSplatBytes or TexelNormalBytes).
  std::uint64_t frameBytes = 0;
  // Address space that the threads started after the admission reserve
  // (ThreadPlan::later): counted against an address-space limit only, since
  // a reservation takes no memory until it is touched.
  std::uint64_t threadBytes = 0;
  // Decodes and encodes run ahead of the log on threads of their own, at
  // most this many at once (ThreadPlan::ahead).
  int ahead = 2;
  // Whether the run measures its outputs' figures (the extended form):
  // FigureHeldBytes and FigureTransferBytes per texture.
  bool measuring = false;
};

// What a run's figures take per output texel of a texture: its distance
// plane (one float), held from its carry to its encode; and during the
// carry the sampling method's per-texel sums and counts (12 bytes), or the
// per-texel method's distance of each covered texel (at most one float).
constexpr std::uint64_t kFigureHeldBytes = 4, kFigureSamplingBytes = 12, kFigureTexelBytes = 4;
std::uint64_t FigureHeldBytes(const ResultShape& result);
std::uint64_t FigureTransferBytes(const ResultShape& result, bool perTexel);

// What one thread of each kind reserves of the address space.
struct ThreadCosts {
  std::uint64_t teamStack = 0;    // an OpenMP worker's stack (OMP_STACKSIZE, else the default)
  std::uint64_t threadStack = 0;  // the default thread stack: the EXR library's pool, read-ahead threads
  std::uint64_t treeStack = 0;    // a worker of the tree library's pool (TBB)
  std::uint64_t arena = 0;        // one malloc arena, which each allocating thread may get
};

// How many threads a run uses and what they reserve.
struct ThreadPlan {
  int threads = 1;  // the OpenMP team and the tree build's workers
  // The EXR library's pool (`threads`, or 0 when not even one thread fits
  // with it) and the read-ahead threads (as asked, or 0 the same way).
  int codecThreads = 0;
  int ahead = 0;
  // The most malloc arenas (the main one included) the allocator may make;
  // 0: its own default (no address-space limit).
  int arenas = 0;
  // Address space reserved by the threads (stacks, arenas beyond the main
  // one): all of them, and those started after the OpenMP team (the tree
  // build's workers, the EXR pool, the read-ahead threads, every arena).
  std::uint64_t reserved = 0;
  std::uint64_t later = 0;
};

// The share of the address space left at the start that a run's threads
// may reserve under an address-space limit: 1 / kThreadShare.
constexpr std::uint64_t kThreadShare = 4;

// The threads of a run that asks for `asked` (1 or more) with `ahead`
// read-ahead threads, each kind reserving as `costs` says, when
// `addressRoom` bytes of address space are left (UINT64_MAX: no limit).
// With no limit: `asked`, the allocator's arenas left alone. Under a limit:
// the most threads, at most `asked` and at least 1, whose stacks fit in
// addressRoom / kThreadShare (with one thread whose EXR pool and read-ahead
// threads do not fit, none of those), and as many arenas (1 or more, at
// most one per thread) as the rest of that share holds. Pure.
ThreadPlan PlanThreads(int asked, std::uint64_t addressRoom, const ThreadCosts& costs, int ahead);

// The bytes of both meshes' corner frames (nF × 3 corners of 7 doubles each),
// for a run with a tangent-space normal map.
inline std::uint64_t FrameBytes(std::int64_t sourceFaces, std::int64_t targetFaces) {
  return static_cast<std::uint64_t>(sourceFaces + targetFaces) * 3u * 7u * sizeof(double);
}

// Peak bytes, beyond what the loaded meshes hold, of a run that loads,
// transfers and writes textures [first, last) of `needs` together: their
// records, plus the most of what comes and goes around them, which is all
// their decoders at once (they are read side by side), the transfer's
// structures (the method's own figure, SamplingPeakBytes or TexelPeakBytes,
// and for the per-texel method a chart-mask byte per input texel), or all
// their encoders at once; a measuring run's figures (RunShape::measuring)
// added to the records and the transfer.
std::uint64_t GroupPeak(const std::vector<TextureNeed>& needs, std::size_t first,
                        std::size_t last, const RunShape& run);

// How a run's textures are carried within `room` bytes.
struct MemoryPlan {
  // Consecutive groups of textures carried one group after another: group g
  // is [groupEnds[g - 1], groupEnds[g]) (from 0 for g = 0). One group of
  // them all when everything fits; empty when refused.
  std::vector<std::size_t> groupEnds;
  // When refused: the first texture that does not fit even alone, and its
  // peak alone (GroupPeak).
  std::size_t refused = 0;
  std::uint64_t need = 0;
};

// Cuts `needs`, in order, into as few consecutive groups as fit `room` (each
// group as long as the next texture still fits with it). Refuses when a
// texture does not fit even alone. `needs` must not be empty.
MemoryPlan PlanMemory(const std::vector<TextureNeed>& needs, const RunShape& run, std::uint64_t room);

}  // namespace texshift
