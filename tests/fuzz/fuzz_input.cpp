#include "fuzz_input.hpp"

#include "fuzz_scratch.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "mesh/mesh.hpp"
#include "texture/exr_header.hpp"
#include "texture/image_codec.hpp"
#include "texture/image_file.hpp"
#include "texture/texture.hpp"

namespace texshift::fuzz {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

// Sums values so that reading them cannot be optimised away.
volatile double sink = 0.0;

}  // namespace

void LoadObjBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size) {
  WriteScratch(scratchPath, data, size);
  Mesh mesh;
  try {
    mesh.LoadObj(scratchPath.c_str());
    ValidateMesh(mesh, false);
  } catch (const std::exception&) {
    return;
  }
  const std::size_t nF = static_cast<std::size_t>(mesh.nF);
  Check(mesh.flatV.size() == 3 * static_cast<std::size_t>(mesh.nV), "flatV size");
  Check(mesh.flatTC.size() == 2 * static_cast<std::size_t>(mesh.nTC), "flatTC size");
  Check(mesh.flatF.size() == 3 * nF && mesh.flatFTC.size() == 3 * nF, "face list sizes");
  Check(mesh.V.rows() == mesh.nV && mesh.TC.rows() == mesh.nTC && mesh.F.rows() == mesh.nF &&
            mesh.FTC.rows() == mesh.nF,
        "matrix rows");
  double sum = 0.0;
  for (std::size_t i = 0; i < 3 * nF; ++i) {
    const std::size_t v = static_cast<std::size_t>(mesh.flatF[i]);
    const std::size_t t = static_cast<std::size_t>(mesh.flatFTC[i]);
    sum += mesh.flatV[3 * v] + mesh.flatV[3 * v + 1] + mesh.flatV[3 * v + 2];
    sum += mesh.flatTC[2 * t] + mesh.flatTC[2 * t + 1];
  }
  sink = sink + sum;
}

void LoadExrBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size) {
  WriteScratch(scratchPath, data, size);
  try {
    const ExrLayout layout = InspectExr(scratchPath.c_str());
    if (std::int64_t{layout.width} * layout.height > kMaxLoadedTexels) return;
    Texture texture;
    texture.LoadEXR(scratchPath.c_str());
    const std::size_t n =
        static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height);
    Check(texture.width == layout.width && texture.height == layout.height, "size as inspected");
    double sum = 0.0;
    for (const auto* plane : {&texture.inR, &texture.inG, &texture.inB, &texture.accR,
                                            &texture.accG, &texture.accB, &texture.weight}) {
      Check(plane->size() == n, "plane size");
      for (const float v : *plane) sum += v;
    }
    sink = sink + sum;
  } catch (const std::exception&) {
  }
}

void LoadImageBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size) {
  // Named here so the codec is linked in and used directly, never looked
  // for as a module.
  Check(texshift_image_codec() != nullptr, "image codec linked in");
  WriteScratch(scratchPath, data, size);
  try {
    const ImageLayout layout = InspectImage(scratchPath.c_str());
    if (std::int64_t{layout.width} * layout.height > kMaxLoadedTexels) return;
    Texture texture;
    ReadImage(texture, scratchPath.c_str(), false);
    Check(texture.width == layout.width && texture.height == layout.height, "size as inspected");
    Check(texture.outWidth == texture.width && texture.outHeight == texture.height, "output size");
    Check(texture.channels == layout.channels && texture.channels >= 1 && texture.channels <= 4,
          "channel count");
    const std::size_t n =
        static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height);
    double sum = 0.0;
    for (int c = 0; c < 4; ++c) {
      const std::size_t expected = c < texture.channels ? n : 0;
      Check(texture.InPlane(c).size() == expected && texture.AccPlane(c).size() == expected,
            "plane sizes");
      for (const float v : texture.InPlane(c)) sum += v;
      for (const float v : texture.AccPlane(c)) Check(v == 0.0f, "zero result planes");
    }
    Check(texture.weight.size() == n, "weight size");
    sink = sink + sum;
  } catch (const std::exception&) {
  }
}

}  // namespace texshift::fuzz
