/*
 * Converts between numpy image arrays and the float planes a Texture holds, one plane per channel.
 * On the way in, CheckImage validates an array and records its shape, sample type and strides, and
 * FillInput then reads the samples through those strides into the planes. On the way out,
 * StoredResult interleaves the accumulated planes into a new array of the requested type. Widen
 * and Narrow convert single samples for the two directions, and both apply sRGB to integer samples
 * of colour channels only. Admit raises when a stated need exceeds the memory a run may take.
 */
#include "sample_arrays.hpp"

#include <cstring>

#include <half.h>

#include "app/inputs.hpp"
#include "common/available_memory.hpp"
#include "texture/sample_values.hpp"

namespace texshift::python {
namespace {

// The sample type of a numpy dtype; false for one no map file stores.
bool TypeOf(const py::dtype& dtype, SampleType& type) {
  // Compared by identity: numpy keeps one object per built-in type in native byte order, so a
  // byte-swapped float32 matches none of these and is refused. Widen relies on that, as it never
  // reverses bytes.
  if (dtype.is(py::dtype::of<std::uint8_t>())) {
    type = SampleType::UInt8;
  } else if (dtype.is(py::dtype::of<std::uint16_t>())) {
    type = SampleType::UInt16;
  } else if (dtype.is(py::dtype("float16"))) {
    type = SampleType::Half;
  } else if (dtype.is(py::dtype::of<float>())) {
    type = SampleType::Float;
  } else {
    return false;
  }
  return true;
}

const char* DtypeName(SampleType type) {
  switch (type) {
    case SampleType::UInt8: return "uint8";
    case SampleType::UInt16: return "uint16";
    case SampleType::Half: return "float16";
    case SampleType::Float:
    case SampleType::UInt32:  // EXR's unsigned int samples: float32 arrays here
      break;
  }
  return "float32";
}

// The sample at `at` (any alignment) of an array of `type`, as a float;
// an integer one of a colour channel (`linear`) decoded from sRGB.
float Widen(const char* at, SampleType type, bool linear) {
  switch (type) {
    case SampleType::UInt8: {
      // Plain char may be signed: the cast makes byte 0xFF count as 255, not -1.
      const std::uint8_t k = static_cast<std::uint8_t>(*at);
      return linear ? LinearValue(k, 255.0) : UnitValue(k, 255.0);
    }
    case SampleType::UInt16: {
      std::uint16_t k;
      std::memcpy(&k, at, sizeof k);
      return linear ? LinearValue(k, 65535.0) : UnitValue(k, 65535.0);
    }
    case SampleType::Half: {
      std::uint16_t bits;
      std::memcpy(&bits, at, sizeof bits);
      half h;
      // Sets the bit pattern; converting the integer instead would turn the stored 1.0 (0x3C00)
      // into 15360.
      h.setBits(bits);
      return static_cast<float>(h);
    }
    case SampleType::Float:
    case SampleType::UInt32:  // EXR's unsigned int samples: float32 arrays here
      break;
  }
  float v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Stores v as sample k of an array of `type`; as an integer of a colour
// channel (`linear`), encoded to sRGB.
void Narrow(float v, void* data, std::size_t k, SampleType type, bool linear) {
  switch (type) {
    case SampleType::UInt8:
      static_cast<std::uint8_t*>(data)[k] =
          linear ? QuantiseLinearSample<std::uint8_t>(v, 255.0) : QuantiseSample<std::uint8_t>(v, 255.0);
      return;
    case SampleType::UInt16:
      static_cast<std::uint16_t*>(data)[k] =
          linear ? QuantiseLinearSample<std::uint16_t>(v, 65535.0) : QuantiseSample<std::uint16_t>(v, 65535.0);
      return;
    case SampleType::Half: static_cast<std::uint16_t*>(data)[k] = half(v).bits(); return;
    case SampleType::Float:
    case SampleType::UInt32:  // EXR's unsigned int samples: float32 arrays here
      break;
  }
  static_cast<float*>(data)[k] = v;
}

}  // namespace

ImageArray CheckImage(const py::object& image, const std::string& name) {
  ImageArray out;
  const py::module_ np = py::module_::import("numpy");
  // An array is taken as it is, while a list becomes a new array; a list of Python floats becomes
  // float64 and so is refused below.
  py::array a = np.attr("asarray")(image);
  const std::string shape = py::str(a.attr("shape"));
  if (!TypeOf(a.dtype(), out.type)) {
    RaiseAbout(name, "expected uint8, uint16, float16 or float32 samples, got " +
                         std::string(py::str(a.dtype())));
  }
  if (a.ndim() != 2 && a.ndim() != 3) RaiseAbout(name, "expected an H x W x C image, got shape " + shape);
  out.flat = a.ndim() == 2;
  const py::ssize_t H = a.shape(0), W = a.shape(1), C = out.flat ? 1 : a.shape(2);
  if (C < 1 || C > 4) RaiseAbout(name, "expected 1 to 4 channels, got shape " + shape);
  // The side limits are tested first, which keeps the product small enough for 64 bits. The
  // product needs its own limit: 65536 × 32768 is 2147483648, one too many.
  if (H < 1 || W < 1 || H > 65536 || W > 65536 || H * W > 2147483647) {
    RaiseAbout(name, "expected 1 to 65536 rows and columns (at most 2147483647 texels), got shape " + shape);
  }
  // Read through its strides: a broadcast or sliced view is never copied.
  out.array = a;
  // A flat image leaves strides[2] unset here; its only channel is 0, so FillInput multiplies that
  // stride by 0.
  for (py::ssize_t d = 0; d < a.ndim(); ++d) out.strides[d] = a.strides(d);
  out.width = static_cast<std::int32_t>(W);
  out.height = static_cast<std::int32_t>(H);
  out.channels = static_cast<std::int32_t>(C);
  return out;
}

void FillInput(const ImageArray& image, Texture& texture, bool colour) {
  texture.width = texture.outWidth = image.width;
  texture.height = texture.outHeight = image.height;
  texture.channels = image.channels;
  texture.sampleType = image.type;
  const std::size_t W = static_cast<std::size_t>(image.width), H = static_cast<std::size_t>(image.height);
  // Points at sample [0, 0, 0], whatever the strides' signs. For packed uint8 rows of 4 RGB texels
  // the strides are 12, 3 and 1, so row 1, column 2, channel 1 lies at 12 + 6 + 1 = 19.
  const char* const data = static_cast<const char*>(image.array.data());
  for (int c = 0; c < image.channels; ++c) {
    Texture::Plane& plane = texture.InPlane(c);
    plane.resize(W * H);
    const bool linear = colour && !IsAlphaChannel(image.channels, c);
    for (std::size_t y = 0; y < H; ++y) {
      // Offsets, not pointers, step along the row: a stride may be negative.
      const py::ssize_t start = static_cast<py::ssize_t>(y) * image.strides[0] + c * image.strides[2];
      float* row = plane.data() + y * W;
      for (std::size_t x = 0; x < W; ++x) {
        row[x] = Widen(data + start + static_cast<py::ssize_t>(x) * image.strides[1], image.type, linear);
      }
    }
  }
}

// Must agree with the element width Narrow writes and the dtype DtypeName names.
std::uint64_t SampleBytes(SampleType type) {
  switch (type) {
    case SampleType::UInt8: return 1;
    case SampleType::UInt16:
    case SampleType::Half: return 2;
    case SampleType::Float:
    case SampleType::UInt32: break;
  }
  return 4;
}

std::string ShapeText(std::int64_t height, std::int64_t width, int channels, bool flat) {
  std::string text = std::to_string(height) + " × " + std::to_string(width);
  if (!flat) text += " × " + std::to_string(channels);
  return text;
}

// A need equal to the room passes. Nothing is reserved here, so call it before allocating.
void Admit(const std::string& subject, const std::string& what, std::uint64_t need) {
  const std::uint64_t room = RunRoom();
  if (need <= room) return;
  RaiseAbout(subject, what + " needs " + FormatBytes(need) + ", " + FormatBytes(room) + " available");
}

py::array StoredResult(const Texture& texture, SampleType type, bool flat, bool colour) {
  const py::ssize_t H = texture.outHeight, W = texture.outWidth, C = texture.channels;
  std::vector<py::ssize_t> shape{H, W};
  // `flat` requires a one-channel texture: the loop below writes W × H × C samples, and a flat
  // array has space for W × H.
  if (!flat) shape.push_back(C);
  py::array out(py::dtype(DtypeName(type)), shape);
  void* data = out.mutable_data();
  const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  Texture& t = const_cast<Texture&>(texture);  // AccPlane has no const form
  for (int c = 0; c < C; ++c) {
    const float* plane = t.AccPlane(c).data();
    const bool linear = colour && !IsAlphaChannel(static_cast<int>(C), c);
    // The new array is packed row by row with channels adjacent: with 3 channels, texel 2's
    // channel 1 is sample 2 × 3 + 1 = 7.
    for (std::size_t i = 0; i < n; ++i) Narrow(plane[i], data, i * C + c, type, linear);
  }
  return out;
}

}  // namespace texshift::python
