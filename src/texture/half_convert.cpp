/*
 * Converts arrays of floats to halves: rounded in place as floats, into a half array, or
 * interleaved with a coverage alpha into RGBA texels. Each conversion asks HasF16c at run time and
 * takes either a wide routine, eight values per step, or a plain loop. The wide routines pass
 * awkward blocks and the last few values to the plain loops. Both paths must give the same bits,
 * so a change to one needs its match in the other.
 */
#include "texture/half_convert.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <ImfConvert.h>
#include <half.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TEXSHIFT_F16C 1
#endif

namespace texshift {
namespace {

void RoundThroughHalfScalar(float* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(Imf::floatToHalf(values[i]));
}

void FloatsToHalvesScalar(const float* in, half* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = Imf::floatToHalf(in[i]);
}

// Narrows with half's own constructor, not Imf::floatToHalf, so 65510 rounds to 65504 here where
// the two functions above give infinity. A weight at or below 0.001, or NaN, gives alpha 0.
void PackRgbaScalar(const float* r, const float* g, const float* b, const float* weight,
                    Imf::Rgba* out, std::size_t n) {
  const half one(1.0f), zero(0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].r = half(r[i]);
    out[i].g = half(g[i]);
    out[i].b = half(b[i]);
    out[i].a = static_cast<double>(weight[i]) > 0.001 ? one : zero;
  }
}

#ifdef TEXSHIFT_F16C

// The hardware conversion (round to nearest, ties to even) agrees with the
// Half library's on every value but NaNs, whose payloads it treats
// differently: a block of eight holding a NaN goes the scalar way.
__attribute__((target("avx2,f16c"))) void RoundThroughHalfWide(float* values, std::size_t n) {
  const __m256 halfMax = _mm256_set1_ps(65504.0f);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 inf = _mm256_set1_ps(INFINITY);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(values + i);
    if (_mm256_movemask_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q)) != 0) {
      RoundThroughHalfScalar(values + i, 8);
      continue;
    }
    const __m256 back = _mm256_cvtph_ps(_mm256_cvtps_ph(x, _MM_FROUND_TO_NEAREST_INT));
    // Finite values beyond the largest half become infinities of their sign.
    const __m256 ax = _mm256_and_ps(x, absMask);
    // The conversion above takes 65510 to 65504, the nearest half, where Imf::floatToHalf gives
    // infinity. Infinite inputs pass this test too and come out unchanged.
    const __m256 beyond = _mm256_cmp_ps(ax, halfMax, _CMP_GT_OQ);
    const __m256 signedInf = _mm256_or_ps(_mm256_andnot_ps(absMask, x), inf);
    _mm256_storeu_ps(values + i, _mm256_blendv_ps(back, signedInf, beyond));
  }
  // Up to seven values remain: with n = 20, two blocks end at i = 16 and four values go here.
  RoundThroughHalfScalar(values + i, n - i);
}

// Call only after HasF16c has returned true: the target attribute compiles this for AVX2 and F16C
// whatever the build's flags.
__attribute__((target("avx2,f16c"))) void FloatsToHalvesWide(const float* in, half* out, std::size_t n) {
  static_assert(sizeof(half) == 2, "a half is two bytes");
  const __m256 halfMax = _mm256_set1_ps(65504.0f);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(in + i);
    // NaNs, infinities and finite values beyond the largest half (which
    // the library makes infinities, where the hardware may round them down
    // to the largest half) are rare: their blocks go the scalar way.
    const __m256 odd = _mm256_or_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q),
                                    _mm256_cmp_ps(_mm256_and_ps(x, absMask), halfMax, _CMP_GT_OQ));
    if (_mm256_movemask_ps(odd) != 0) {
      FloatsToHalvesScalar(in + i, out + i, 8);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(x, _MM_FROUND_TO_NEAREST_INT));
  }
  FloatsToHalvesScalar(in + i, out + i, n - i);
}

// The least float w with double(w) > 0.001: weight > 0.001 in double is
// weight >= this in float.
float CoverageThreshold() {
  // 0.001f is about 0.00100000005, already above the double 0.001, so the first loop does not run;
  // the next float down is about 0.00099999993, so the second stops at once and 0.001f is
  // returned.
  float t = 0.001f;
  while (static_cast<double>(t) <= 0.001) t = std::nextafter(t, INFINITY);
  while (static_cast<double>(std::nextafter(t, 0.0f)) > 0.001) t = std::nextafter(t, 0.0f);
  return t;
}

// Needs no test for values beyond 65504, unlike FloatsToHalvesWide: the hardware and the half
// constructor in PackRgbaScalar both round to nearest there. Only NaN colours take the scalar way.
__attribute__((target("avx2,f16c"))) void PackRgbaWide(const float* r, const float* g, const float* b,
                                                        const float* weight, Imf::Rgba* out,
                                                        std::size_t n) {
  const __m256 threshold = _mm256_set1_ps(CoverageThreshold());
  const __m128i oneBits = _mm_set1_epi16(static_cast<short>(half(1.0f).bits()));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 vr = _mm256_loadu_ps(r + i), vg = _mm256_loadu_ps(g + i), vb = _mm256_loadu_ps(b + i);
    const __m256 nan = _mm256_or_ps(_mm256_cmp_ps(vr, vr, _CMP_UNORD_Q),
                                    _mm256_or_ps(_mm256_cmp_ps(vg, vg, _CMP_UNORD_Q),
                                                 _mm256_cmp_ps(vb, vb, _CMP_UNORD_Q)));
    if (_mm256_movemask_ps(nan) != 0) {
      PackRgbaScalar(r + i, g + i, b + i, weight + i, out + i, 8);
      continue;
    }
    const __m128i hr = _mm256_cvtps_ph(vr, _MM_FROUND_TO_NEAREST_INT);
    const __m128i hg = _mm256_cvtps_ph(vg, _MM_FROUND_TO_NEAREST_INT);
    const __m128i hb = _mm256_cvtps_ph(vb, _MM_FROUND_TO_NEAREST_INT);
    // The ordered compare is false for NaN, as the scalar test is, so a NaN weight needs no
    // fallback.
    const __m256i covered =
        _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(weight + i), threshold, _CMP_GE_OQ));
    // Eight 32-bit masks narrowed to eight 16-bit ones, then 1.0 or 0.
    const __m128i mask16 = _mm_packs_epi32(_mm256_castsi256_si128(covered), _mm256_extracti128_si256(covered, 1));
    const __m128i ha = _mm_and_si128(mask16, oneBits);
    // The 16-bit interleave gives r0 g0 r1 g1 and b0 a0 b1 a1; the 32-bit one below joins them
    // into r0 g0 b0 a0 r1 g1 b1 a1, so the four stores hold texels 0-1, 2-3, 4-5 and 6-7.
    const __m128i rgLo = _mm_unpacklo_epi16(hr, hg), rgHi = _mm_unpackhi_epi16(hr, hg);
    const __m128i baLo = _mm_unpacklo_epi16(hb, ha), baHi = _mm_unpackhi_epi16(hb, ha);
    auto* dst = reinterpret_cast<__m128i*>(out + i);
    _mm_storeu_si128(dst + 0, _mm_unpacklo_epi32(rgLo, baLo));
    _mm_storeu_si128(dst + 1, _mm_unpackhi_epi32(rgLo, baLo));
    _mm_storeu_si128(dst + 2, _mm_unpacklo_epi32(rgHi, baHi));
    _mm_storeu_si128(dst + 3, _mm_unpackhi_epi32(rgHi, baHi));
  }
  PackRgbaScalar(r + i, g + i, b + i, weight + i, out + i, n - i);
}

// F16C is read from CPUID directly: not every compiler's
// __builtin_cpu_supports knows its name.
bool HasF16c() {
  // Worked out on the first call and kept. AVX2 is required as well, since the wide routines are
  // compiled for both.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __builtin_cpu_supports("avx2") && __get_cpuid(1, &a, &b, &c, &d) != 0 &&
           (c & bit_F16C) != 0;
  }();
  return has;
}

#endif

}  // namespace

// Gives the same answer the functions below choose by, so it is also false without AVX2 and in
// builds for other processors.
bool ProcessorWidensHalves() {
#ifdef TEXSHIFT_F16C
  return HasF16c();
#else
  return false;
#endif
}

void RoundThroughHalf(float* values, std::size_t n) {
#ifdef TEXSHIFT_F16C
  if (HasF16c()) return RoundThroughHalfWide(values, n);
#endif
  RoundThroughHalfScalar(values, n);
}

void FloatsToHalves(const float* in, half* out, std::size_t n) {
#ifdef TEXSHIFT_F16C
  if (HasF16c()) return FloatsToHalvesWide(in, out, n);
#endif
  FloatsToHalvesScalar(in, out, n);
}

void PackRgba(const float* r, const float* g, const float* b, const float* weight, Imf::Rgba* out,
              std::size_t n) {
  // PackRgbaWide writes eight texels as four 16-byte stores, which fits only this size.
  static_assert(sizeof(Imf::Rgba) == 8, "Rgba is four packed halves");
#ifdef TEXSHIFT_F16C
  if (HasF16c()) return PackRgbaWide(r, g, b, weight, out, n);
#endif
  PackRgbaScalar(r, g, b, weight, out, n);
}

}  // namespace texshift
