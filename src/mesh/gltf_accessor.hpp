#pragma once
// The accessors of a glTF model read with every element checked against the
// bytes its buffer really holds (gltf_reader.cpp reads meshes through them).
#include <cstddef>
#include <string>
#include <utility>

#include <tiny_gltf.h>

namespace texshift {

// An accessor's elements, checked against the bytes its buffer really holds:
// element i's first component starts at data + i * stride.
struct CheckedAccessor {
  const unsigned char* data = nullptr;
  std::size_t count = 0;
  std::size_t stride = 0;
  int componentType = 0;
  int components = 0;
  bool normalized = false;
};

// The bytes of buffer view `index` of `model` (pointer and length), checked
// to lie inside its buffer. Throws std::runtime_error, `what` leading its
// message, for a view or buffer that does not exist or a view outside its
// buffer.
std::pair<const unsigned char*, std::size_t> ViewBytes(const tinygltf::Model& model, int index,
                                                       const std::string& what);

// Accessor `index` of `model` as `what` (for the error line), of
// `components` per element and a component type `allowed` accepts. Every
// element must lie within its buffer view, which must lie within its buffer;
// sparse accessors and accessors without a view are refused. Throws
// std::runtime_error naming `what` and the accessor. The result points into
// model's buffers, so it lives no longer than `model`.
CheckedAccessor CheckAccessor(const tinygltf::Model& model, int index, int components, bool (*allowed)(int),
                              const std::string& what);

// Component k of element i of `a` (i < a.count, k < a.components), as a
// double (normalized integers mapped to [0, 1] or [-1, 1]).
double Component(const CheckedAccessor& a, std::size_t i, int k);

// Index element i (< a.count) of an index accessor (unsigned integer
// components).
std::size_t IndexAt(const CheckedAccessor& a, std::size_t i);

// Component types accepted for positions and texture coordinates (float, or
// a signed or unsigned byte or short, normalized or not, as
// KHR_mesh_quantization has them), for normals and tangents (float, signed
// byte or short) and for indices (unsigned byte, short or int).
bool IsQuantizedType(int t);
bool IsDirectionType(int t);
bool IsIndexType(int t);

}  // namespace texshift
