#pragma once
// Normal-map texels: unit tangent-space vectors stored as colours,
// c = (n + 1) / 2 per channel.
#include <array>
#include <cstdint>

#include "texture/texture.hpp"

namespace texshift {

// Which way a map's green channel points: up the V direction ("OpenGL",
// the glTF and Blender convention) or down it ("DirectX").
enum class NormalGreen : std::uint8_t { Up, Down };

// How a normal map stores its vectors.
struct NormalEncoding {
  SampleType sampleType = SampleType::UInt8;  // the file's samples
  NormalGreen green = NormalGreen::Up;
  bool twoChannel = false;  // X and Y only; Z = √(1 − X² − Y²)
};

// The unit tangent-space vector (x, y, z; +Y along V) of one texel whose
// channel values, as the texture planes hold them (integers scaled to
// [0, 1]), are c[0], c[1] and, unless two-channel, c[2]. A vector without
// length or not finite reads as (0, 0, 1); in a two-channel map, X² + Y²
// beyond 1 gives Z = 0.
std::array<double, 3> DecodeNormal(const float* c, const NormalEncoding& encoding);

// The channel values (c[0], c[1] and, unless two-channel, c[2]) that store
// tangent-space vector n (+Y along V; scaled to unit length first; a vector
// without length stores (0, 0, 1)): (n + 1) / 2, held to [0, 1] and rounded
// as the file's samples will hold it (to k / 255, k / 65535 or a half), so
// that writing and reading it back gives the same values. A two-channel map
// keeps X and Y only, so a vector with Z < 0 reads back as its mirror image
// above the surface.
void EncodeNormal(const std::array<double, 3>& n, const NormalEncoding& encoding, float* c);

// A glTF normal texture's scale applied to tangent-space vector n (as
// DecodeNormal gives it): x and y multiplied by `scale`, then n scaled to unit
// length ((0, 0, 1) when it has no length or is not finite).
void ScaleNormal(std::array<double, 3>& n, double scale);

}  // namespace texshift
