#pragma once
// Numpy images and the tool's textures: an H × W × C array of stored samples
// (uint8, uint16, float16 or float32; C = 1 to 4) to a texture's input
// planes, and a texture's result planes back to stored samples, by the rules
// the image files are read and written with.
#include <string>

#include <pybind11/numpy.h>

#include "binding.hpp"
#include "texture/texture.hpp"

namespace texshift::python {

// An image checked: its array (as given, any strides: nothing is copied),
// size, channels and sample type. Raises texshift.Error about `name` for
// anything else (a wrong dtype, rank, channel count or an empty image).
struct ImageArray {
  py::array array;
  std::int32_t width = 0, height = 0, channels = 0;
  bool flat = false;  // given as H × W: one channel, returned the same way
  SampleType type = SampleType::Float;
  py::ssize_t strides[3] = {0, 0, 0};  // bytes between rows, columns, channels
};
ImageArray CheckImage(const py::object& image, const std::string& name);

// Fills `texture` (empty) as reading a file of the image's values makes it:
// width, height, channels, sampleType and the input planes (integers k as
// k / 255 or k / 65535, halves widened); with `colour`, as a colour map's
// file: integer samples of the colour channels (not an alpha) decoded from
// sRGB to linear light. Call without the GIL only while `image.array` is
// held.
void FillInput(const ImageArray& image, Texture& texture, bool colour = false);

// Bytes of one stored sample of `type` in an array (EXR unsigned ints travel
// as float32).
std::uint64_t SampleBytes(SampleType type);

// "H × W × C" (or "H × W" for a flat image): an array's shape in an error line.
std::string ShapeText(std::int64_t height, std::int64_t width, int channels, bool flat);

// Raises texshift.Error "texshift: error: <subject>: <what> needs N, M
// available" unless `need` bytes fit in what a run may count on (RunRoom:
// the machine's room capped by TEXSHIFT_MEMORY_LIMIT). Call before
// allocating what `need` counts.
void Admit(const std::string& subject, const std::string& what, std::uint64_t need);

// The result planes of `texture` (outWidth × outHeight, its channels) as an
// array of `type` samples, shaped as `flat` says: integers rounded and
// clamped, halves rounded to nearest, as writing that sample type does;
// with `colour`, integer samples of the colour channels encoded from linear
// light to sRGB first, as a colour map's file is written.
py::array StoredResult(const Texture& texture, SampleType type, bool flat, bool colour = false);

}  // namespace texshift::python
