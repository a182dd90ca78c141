// texshift.read_image and texshift.write_image: map files through the tool's
// own readers and writers, as numpy arrays of their stored samples.
#include <ImfThreading.h>

#include "app/memory_plan.hpp"
#include "sample_arrays.hpp"
#include "texture/exr_header.hpp"
#include "texture/image_file.hpp"
#include "texture/map_file.hpp"
#include "texture/replace_file.hpp"
#include "texture/texture_memory.hpp"

namespace texshift::python {
namespace {

// Peak bytes of reading the map file `path` into an array, from its header:
// the classic EXR reader's texture and codec buffers, or for another format
// its input, accumulation and weight planes and the file's samples; then the
// array of its samples (4 B each at most). 0 when the header cannot be read:
// the reading then reports.
std::uint64_t ReadBytes(const std::string& path, std::string& shape) {
  try {
    std::int64_t W = 0, H = 0;
    int C = 3;
    std::uint64_t need = 0;
    if (IsExrPath(path)) {
      const ExrLayout layout = InspectExr(path.c_str());
      W = layout.width;
      H = layout.height;
      const TextureNeed t = NeedOfTexture(layout, C, W, H, Imf::globalThreadCount());
      need = t.held + t.decode;
    } else {
      const ImageLayout layout = InspectImage(path.c_str());
      W = layout.width;
      H = layout.height;
      C = layout.channels;
      need = LeanTextureBytes(W, H, C, 0, W, H) + static_cast<std::uint64_t>(W * H) * C * 4;
    }
    shape = ShapeText(H, W, C, false);
    return need + static_cast<std::uint64_t>(W * H) * C * 4;
  } catch (const std::exception&) {
    return 0;
  }
}

py::array ReadImageFile(const py::object& file) {
  const std::string path = PathOf(file);
  std::string shape;
  std::uint64_t need = 0;
  RunReleased(path, [&] {
    CheckMapExtension(path, false);
    need = ReadBytes(path, shape);
  });
  if (need > 0) Admit(path, "a " + shape + " image", need);
  Texture t;
  RunReleased(path, [&] { ReadMap(t, path.c_str(), true); });
  // A file's result is its input: the stored samples come back unchanged.
  for (int c = 0; c < t.channels; ++c) t.AccPlane(c).swap(t.InPlane(c));
  return StoredResult(t, t.sampleType, false);
}

void WriteImageFile(const py::object& file, const py::object& image) {
  const std::string path = PathOf(file);
  const ImageArray a = CheckImage(image, "image");
  // Its float planes and coverage, and an encoder's buffer of the whole
  // image (RGBA halves for EXR, else at most 4 B a sample) with the EXR
  // library's buffers.
  const std::int64_t texels = static_cast<std::int64_t>(a.width) * a.height;
  std::uint64_t need = LeanTextureBytes(0, 0, a.channels, 0, a.width, a.height) +
                       static_cast<std::uint64_t>(texels) * static_cast<std::uint64_t>(std::max(8, 4 * a.channels));
  if (IsExrPath(path)) need += ExrCodecBytes(OutputChunkBytes(a.width), OutputChunks(a.height), Imf::globalThreadCount());
  Admit(path, "a " + ShapeText(a.height, a.width, a.channels, a.flat) + " array", need);
  Texture t;
  RunReleased(path, [&] {
    CheckMapExtension(path, true);
    FillInput(a, t);
    for (int c = 0; c < t.channels; ++c) t.AccPlane(c).swap(t.InPlane(c));
    // Every texel counts as reached (an EXR file's alpha is 1).
    t.weight.assign(t.AccPlane(0).size(), 1.0f);
    PendingFile pending;
    WriteReplacement(path, pending, [&](const PendingFile& p) { EncodeMap(t, p, true); });
    CommitReplacement(pending);
  });
}

}  // namespace

void AddImages(py::module_& m) {
  m.def("read_image", &ReadImageFile, py::arg("path"),
        "Reads a map file (any format the tool reads) as an H x W x C array of its stored samples.");
  m.def("write_image", &WriteImageFile, py::arg("path"), py::arg("image"),
        "Writes an H x W x C array as a map file, as the tool writes a result of those samples.");
}

}  // namespace texshift::python
