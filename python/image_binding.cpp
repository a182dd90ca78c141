// texshift.read_image and texshift.write_image: map files through the tool's
// own readers and writers, as numpy arrays of their stored samples.
#include "sample_arrays.hpp"
#include "texture/map_file.hpp"
#include "texture/replace_file.hpp"

namespace texshift::python {
namespace {

py::array ReadImageFile(const py::object& file) {
  const std::string path = PathOf(file);
  Texture t;
  RunReleased(path, [&] {
    CheckMapExtension(path, false);
    ReadMap(t, path.c_str(), true);
  });
  // A file's result is its input: the stored samples come back unchanged.
  for (int c = 0; c < t.channels; ++c) t.AccPlane(c).swap(t.InPlane(c));
  return StoredResult(t, t.sampleType, false);
}

void WriteImageFile(const py::object& file, const py::object& image) {
  const std::string path = PathOf(file);
  const ImageArray a = CheckImage(image, "image");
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
