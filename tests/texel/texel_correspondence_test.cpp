#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "example/example.hpp"
#include "search/source_search.hpp"
#include "test_support.hpp"
#include "texel/texel_correspondence.hpp"
#include "texel/texel_transfer.hpp"
#include "texture/texture.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

bool SamePlanes(const Texture::Plane& a, const Texture::Plane& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Matched once and read for each texture, the correspondence gives each
// texture exactly what the transfer gives it, with and without a distance
// limit, at an output size other than the input's.
TEST(TexelCorrespondence, CarriesAsTheTransferDoes) {
  testing::TempDir dir;
  example::WriteCase(dir.path, example::Pair::Retriangulated, 2000, 64, false);
  for (const double limit : {std::numeric_limits<double>::infinity(), 0.02}) {
    testing::LoadedCase byTransfer, byCorrespondence;
    testing::LoadCase(dir.path, byTransfer);
    testing::LoadCase(dir.path, byCorrespondence);
    Texture* const all[] = {&byTransfer.textures[0], &byTransfer.textures[1]};
    for (Texture* t : all) SizeResult(*t, 48, 40);
    TexelJob job{byTransfer.source, byTransfer.target, all, 2};
    job.maxDistance = limit;
    TransferByTexels(job);

    SourceSearch search;
    StartSourceSearch(byCorrespondence.source, limit, search);
    TexelCorrespondence c;
    BuildTexelCorrespondence(byCorrespondence.target, search, 48, 40, c);
    for (int k = 0; k < 2; ++k) {
      Texture& t = byCorrespondence.textures[k];
      SizeResult(t, 48, 40);
      CarryByTexels(byCorrespondence.source, byCorrespondence.target, c, t);
      EXPECT_TRUE(SamePlanes(t.weight, all[k]->weight)) << k << " " << limit;
      for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(SamePlanes(t.AccPlane(ch), all[k]->AccPlane(ch))) << k << " " << ch;
    }
  }
}

}  // namespace
}  // namespace texshift
