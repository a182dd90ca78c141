/*
 * Carries a run's maps through decoding, transfer, padding and encoding one group at a time, so
 * that a group's planes are freed before the next group is decoded. The meshes and seeds are
 * shared by all groups, while each group's texels live in the caller's textures until encoded.
 * Finished files gather in `written`, left for the caller to put in place.
 */
#include "app/grouped_run.hpp"

#include "app/pipeline.hpp"
#include "app/step.hpp"
#include "texture/padding.hpp"
#include "sampling/match_and_scatter.hpp"
#include "sampling/splat.hpp"
#include "texel/texel_transfer.hpp"

namespace texshift {

void ReleaseTexture(Texture& texture) {
  texture.pixels.resizeErase(0, 0);
  for (Texture::Plane* plane : {&texture.inR, &texture.inG, &texture.inB, &texture.inA, &texture.accR,
                                &texture.accG, &texture.accB, &texture.accA, &texture.weight}) {
    // Swapping with an empty temporary hands it the storage, which is freed with it; clearing
    // could keep the capacity.
    Texture::Plane().swap(*plane);
  }
}

void TransferInGroups(const MemoryPlan& plan, const GroupedTextures& maps, const Mesh& source,
                      const Mesh& target, const std::string& sourceFile,
                      const std::string& targetFile, const BatchSeeds& seeds,
                      std::vector<std::unique_ptr<PendingFile>>& written) {
  written.resize(maps.inputs.size());
  // Each group passes over every target face: 1000 faces in two groups make 2000, and the second
  // group starts at 1000.
  const std::int64_t total = static_cast<std::int64_t>(target.nF) * static_cast<std::int64_t>(plan.groupEnds.size());
  std::size_t first = 0;
  for (std::size_t g = 0; g < plan.groupEnds.size(); ++g) {
    // Ends are exclusive: {2, 3} gives maps 0 and 1, then map 2.
    const std::size_t last = plan.groupEnds[g];
    for (std::size_t k = first; k < last; ++k) {
      Texture& t = *maps.textures[k];
      RunStep(maps.inputs[k], [&] { t.ReadEXR(maps.inputs[k].c_str(), true); });
      if (maps.outWidth > 0) RunStep(maps.outputs[k], [&] { SizeResult(t, maps.outWidth, maps.outHeight); });
    }
    Texture* const* group = maps.textures + first;
    const int count = static_cast<int>(last - first);
    const std::int64_t before = static_cast<std::int64_t>(target.nF) * static_cast<std::int64_t>(g);
    RunStep(sourceFile, [&] {
      const auto progress = [&](std::int32_t done, std::int32_t) {
        if (maps.progress) maps.progress(before + done, total);
      };
      if (maps.perTexel) {
        TransferByTexels({source, target, group, count, maps.maxDistance, nullptr, progress});
      } else {
        MatchAndScatter({source, target, seeds, group, count, &targetUVBatches, &sourceUVBatches,
                         kFacesPerRange, maps.maxDistance, nullptr, progress});
        // Scattering leaves sums, which must become texels before padding spreads them.
        FinishTexels(group, count);
      }
      PadTextures(group, count, maps.padding);
    }, "transfer to " + targetFile);
    for (std::size_t k = first; k < last; ++k) {
      RunStep(maps.outputs[k], [&] { written[k] = maps.encode(*maps.textures[k], maps.outputs[k]); });
      // Only after encoding, which still reads the planes.
      ReleaseTexture(*maps.textures[k]);
    }
    first = last;
  }
}

}  // namespace texshift
