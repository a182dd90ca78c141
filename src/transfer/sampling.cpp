#include "transfer/sampling.hpp"

#include <cmath>

#include "transfer/barycentric.hpp"

namespace texshift {

void SamplePointOnFace(const double* T0, const double* T1, const double* T2, float r1, float r2,
                       double* X) {
  const float s = std::sqrt(r1);
  const double a0 = 1.0f - s;
  const double a1 = (1.0f - r2) * s;
  const double a2 = r2 * s;
  for (int k = 0; k < 3; ++k) X[k] = (a0 * T0[k] + a1 * T1[k]) + a2 * T2[k];
}

void SampleTargetSurface(const Mesh& target, std::uint32_t seed, std::vector<double>& samplePoints,
                         std::vector<UVSample>& targetUVs) {
  const std::int32_t nF = target.nF;
  std::mt19937 engine(seed);
  samplePoints.assign(3 * static_cast<std::size_t>(nF), 0.0);
  targetUVs.assign(static_cast<std::size_t>(nF), UVSample{});

  const double* V = target.flatV.data();
  const double* TC = target.flatTC.data();
  for (std::int32_t j = 0; j < nF; ++j) {
    const std::int32_t* f = &target.flatF[3 * static_cast<std::size_t>(j)];
    const std::int32_t* ft = &target.flatFTC[3 * static_cast<std::size_t>(j)];
    const double* T0 = V + 3 * static_cast<std::size_t>(f[0]);
    const double* T1 = V + 3 * static_cast<std::size_t>(f[1]);
    const double* T2 = V + 3 * static_cast<std::size_t>(f[2]);

    const float r1 = DrawUnit(engine);
    const float r2 = DrawUnit(engine);
    double* X = &samplePoints[3 * static_cast<std::size_t>(j)];
    SamplePointOnFace(T0, T1, T2, r1, r2, X);

    const std::array<float, 3> w = BarycentricCoords(T0, T1, T2, X);
    const double* UV0 = TC + 2 * static_cast<std::size_t>(ft[0]);
    const double* UV1 = TC + 2 * static_cast<std::size_t>(ft[1]);
    const double* UV2 = TC + 2 * static_cast<std::size_t>(ft[2]);
    const double w0 = w[0], w1 = w[1], w2 = w[2];
    targetUVs[j].u = (w0 * UV0[0] + w1 * UV1[0]) + w2 * UV2[0];
    targetUVs[j].v = (w0 * UV0[1] + w1 * UV1[1]) + w2 * UV2[1];
  }
}

}  // namespace texshift
