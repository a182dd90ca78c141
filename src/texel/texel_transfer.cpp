/*
 * Carries textures from the source layout to the target layout in groups of equal output size. For
 * each size the covered texels are found and matched to source points once, then every texture of
 * that size reads its colours or normals through those shared matches. The search, coverage,
 * matches and chart masks last for the whole call and are reused from one size to the next.
 * Matching comes before any read, so whatever a texture of the group needs from it, distances or
 * closest points, has to be requested beforehand.
 */
#include "texel/texel_transfer.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "common/clocks.hpp"
#include "texel/source_lookup.hpp"
#include "texel/texel_correspondence.hpp"
#include "texel/texel_coverage.hpp"
#include "texel/texel_match.hpp"
#include "texel/tile_source.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

// The chart masks made so far, one per input size, each when first needed.
struct Mask {
  std::int32_t width, height;
  ChartMask mask;
};

// How many distinct output sizes the textures have, for the progress over
// all of them.
std::int64_t OutputSizes(Texture* const* textures, int count) {
  std::int64_t sizes = 0;
  for (int t = 0; t < count; ++t) {
    bool seen = false;
    // A size counts only at its first appearance: outputs of 1024², 2048² and 1024² texels give 2.
    for (int u = 0; u < t; ++u) {
      seen = seen || (textures[u]->outWidth == textures[t]->outWidth &&
                      textures[u]->outHeight == textures[t]->outHeight);
    }
    sizes += seen ? 0 : 1;
  }
  return sizes;
}

// The chart mask of `texture`'s input size, made on first use.
const ChartMask& MaskFor(const MeshView& source, const Texture& texture, std::vector<Mask>& masks) {
  auto found = std::find_if(masks.begin(), masks.end(), [&](const Mask& m) {
    return m.width == texture.width && m.height == texture.height;
  });
  if (found != masks.end()) return found->mask;
  // The returned reference points into `masks`, and a later push_back may move the elements. It is
  // good for the one read it is fetched for; the next texture has to ask again.
  masks.push_back(Mask{texture.width, texture.height, ChartMask{}});
  BuildChartMask(source, texture.width, texture.height, masks.back().mask);
  return masks.back().mask;
}

// Spreads the matched texels' distances over texture t's W × H plane, when
// the job asks for it.
void KeepDistances(const TexelJob& job, int t, const TexelCoverage& coverage, const TexelMatches& matches) {
  if (job.distances == nullptr || job.distances[t] == nullptr) return;
  std::vector<float>& plane = *job.distances[t];
  plane.assign(static_cast<std::size_t>(coverage.width) * static_cast<std::size_t>(coverage.height),
               std::numeric_limits<float>::quiet_NaN());
  const std::int64_t n = static_cast<std::int64_t>(coverage.texels.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < n; ++i) {
    // Entry i of both lists belongs to the same covered texel; the coverage's entry is that
    // texel's index in the plane.
    plane[static_cast<std::size_t>(coverage.texels[static_cast<std::size_t>(i)])] = matches.distance[static_cast<std::size_t>(i)];
  }
}

}  // namespace

void TransferByTexels(const TexelJob& job) {
  const MeshView& source = job.source;
  const MeshView& target = job.target;
  Texture* const* textures = job.textures;
  TexelTimes spent;
  Clocks start = Now();
  SourceSearch own;
  if (job.search == nullptr) StartSourceSearch(source, job.maxDistance, own);
  const SourceSearch& search = job.search != nullptr ? *job.search : own;
  std::vector<Mask> masks;
  std::vector<bool> done(static_cast<std::size_t>(job.count), false);
  const std::int64_t sizes = OutputSizes(textures, job.count);
  std::int64_t sizesDone = 0;
  TexelCoverage coverage;
  TexelMatches matches;
  std::vector<ClosestPoint> closest;
  // Has to be set before the first MatchTexels call, because KeepDistances reads matches.distance
  // after it.
  matches.withDistance = job.distances != nullptr;
  for (int first = 0; first < job.count; ++first) {
    // Already read along with an earlier texture of its size. Everything before `first` is done by
    // now, so the inner loops can start there.
    if (done[static_cast<std::size_t>(first)]) continue;
    const std::int32_t W = textures[first]->outWidth, H = textures[first]->outHeight;
    BuildTexelCoverage(target, W, H, coverage);
    FacesDone told;
    if (job.progress) {
      told = [&](std::int32_t faces, std::int32_t total) {
        // sizesDone is captured by reference and rises only after a size is matched. With 2 sizes
        // and 1000 faces, 500 faces into the second size gives (1 * 1000 + 500) / 2 = 750.
        job.progress(static_cast<std::int32_t>((sizesDone * total + faces) / sizes), total);
      };
    }
    // Tangent-space maps need each texel's closest point itself.
    bool tangentHere = false;
    // Looks ahead over the whole group, since matching runs once for it; without such a map the
    // closest points are not stored at all.
    for (int t = first; t < job.count && job.tangent != nullptr; ++t) {
      tangentHere = tangentHere || (!done[static_cast<std::size_t>(t)] && job.tangent[t] &&
                                    textures[t]->outWidth == W && textures[t]->outHeight == H);
    }
    MatchTexels(target, search, coverage, matches, tangentHere ? &closest : nullptr, told);
    ++sizesDone;
    Clocks matched = Now();
    spent.matchWall += matched.wall - start.wall;
    spent.matchCpu += matched.cpu - start.cpu;
    for (int t = first; t < job.count; ++t) {
      Texture& texture = *textures[t];
      if (done[static_cast<std::size_t>(t)] || texture.outWidth != W || texture.outHeight != H) continue;
      done[static_cast<std::size_t>(t)] = true;
      KeepDistances(job, t, coverage, matches);
      if (job.tangent != nullptr && job.tangent[t]) {
        ReadNormalsAtMatches(source, target, coverage, matches, closest, job.frames, texture);
        continue;
      }
      // Tested before MaskFor, whose masks treat the source layout as one image without tiles or
      // repeats.
      if (!texture.tileNumbers.empty() || Repeats(texture.wrapIn)) {
        // A tile set or a repeating input reads through its tiles.
        LookupTexelsThroughTiles(source, target, coverage, matches, texture);
        if (job.releaseInputs) ReleaseInput(texture);
        continue;
      }
      ReadAtMatches(target, coverage, matches, MaskFor(source, texture, masks), texture);
      if (job.releaseInputs) ReleaseInput(texture);
      start = Now();
      spent.lookupWall += start.wall - matched.wall;
      spent.lookupCpu += start.cpu - matched.cpu;
      matched = start;
    }
  }
  if (job.times != nullptr) *job.times = spent;
}

}  // namespace texshift
