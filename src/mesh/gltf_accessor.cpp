/*
 * Turns an accessor index of a glTF model into a pointer, count and stride that can be read
 * without further bounds checks. CheckAccessor refuses a bad index, element type or layout, and
 * has ViewBytes confirm that the view lies inside its buffer before placing the elements in that
 * view. Component and IndexAt then read from the resulting CheckedAccessor and check nothing
 * themselves, so they must come after it. The type predicates at the end fit CheckAccessor's
 * `allowed` parameter.
 */
#include "mesh/gltf_accessor.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace texshift {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The 0 for an unknown type is what makes CheckAccessor refuse it, even when `allowed` would
// accept it.
std::size_t ComponentBytes(int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
  }
}

int TypeComponents(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    default: return 0;
  }
}

}  // namespace

std::pair<const unsigned char*, std::size_t> ViewBytes(const tinygltf::Model& model, int index,
                                                       const std::string& what) {
  if (index < 0 || static_cast<std::size_t>(index) >= model.bufferViews.size()) {
    Fail(what + ": buffer view " + std::to_string(index) + " does not exist");
  }
  const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(index)];
  if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) {
    Fail(what + ": buffer " + std::to_string(view.buffer) + " does not exist");
  }
  const std::vector<unsigned char>& data = model.buffers[static_cast<std::size_t>(view.buffer)].data;
  // The offset is tested first so that the subtraction cannot wrap; adding offset and length could
  // overflow. With 100 bytes, offset 90 and length 20, 20 > 10 fails.
  if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) {
    Fail(what + ": buffer view " + std::to_string(index) + " lies outside its buffer's " +
         std::to_string(data.size()) + " bytes");
  }
  return {data.data() + view.byteOffset, view.byteLength};
}

CheckedAccessor CheckAccessor(const tinygltf::Model& model, int index, int components, bool (*allowed)(int),
                              const std::string& what) {
  if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
    Fail(what + ": accessor " + std::to_string(index) + " does not exist");
  }
  const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(index)];
  const std::string name = what + " (accessor " + std::to_string(index) + ")";
  if (a.sparse.isSparse) Fail(name + ": sparse accessors are not read");
  if (TypeComponents(a.type) != components || !allowed(a.componentType) || ComponentBytes(a.componentType) == 0) {
    Fail(name + ": unexpected element type " + std::to_string(a.type) + " / component type " +
         std::to_string(a.componentType));
  }
  CheckedAccessor c;
  c.count = a.count;
  c.componentType = a.componentType;
  c.components = components;
  c.normalized = a.normalized;
  // An empty accessor passes even without a buffer view, and its data stays null and its stride 0.
  // Returning here also keeps `count - 1` below from wrapping.
  if (a.count == 0) return c;
  if (a.bufferView < 0) Fail(name + ": no buffer view (all-zero accessors are not read)");
  const auto view = ViewBytes(model, a.bufferView, name);
  const std::size_t element = ComponentBytes(a.componentType) * static_cast<std::size_t>(components);
  const std::size_t declared = model.bufferViews[static_cast<std::size_t>(a.bufferView)].byteStride;
  // A declared stride of 0 means tightly packed elements: three floats then step by 12 bytes.
  c.stride = declared == 0 ? element : declared;
  if (c.stride < element) Fail(name + ": byte stride " + std::to_string(c.stride) + " is less than an element");
  // The last element ends at byteOffset + (count - 1) * stride + element,
  // compared without overflow.
  const bool fits = a.byteOffset <= view.second && element <= view.second - a.byteOffset &&
                    a.count - 1 <= (view.second - a.byteOffset - element) / c.stride;
  // For example, a 40-byte view read from byte 4 with element and stride 12 gives (40 - 4 - 12) /
  // 12 = 2, so count may be at most 3; the third element ends exactly at byte 40.
  if (!fits) {
    Fail(name + ": " + std::to_string(a.count) + " elements from byte " + std::to_string(a.byteOffset) +
         " do not fit its buffer view of " + std::to_string(view.second) + " bytes");
  }
  c.data = view.first + a.byteOffset;
  return c;
}

double Component(const CheckedAccessor& a, std::size_t i, int k) {
  // Neither i nor k is checked here. The address may be unaligned for its type, hence the memcpy
  // into a local in the wider cases.
  const unsigned char* p = a.data + i * a.stride + static_cast<std::size_t>(k) * ComponentBytes(a.componentType);
  switch (a.componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return a.normalized ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const double v = static_cast<signed char>(p[0]);
      // The signed range has one more negative value than positive: -128 / 127 is about -1.008,
      // which the clamp brings to -1. Shorts do the same at -32768.
      return a.normalized ? std::max(v / 127.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t s;
      std::memcpy(&s, p, 2);
      return a.normalized ? s / 65535.0 : s;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      std::int16_t s;
      std::memcpy(&s, p, 2);
      return a.normalized ? std::max(s / 32767.0, -1.0) : s;
    }
    // CheckAccessor lets through no other type than unsigned int here; its value is returned
    // whole, whatever `normalized` says.
    default: {
      std::uint32_t u;
      std::memcpy(&u, p, 4);
      return u;
    }
  }
}

// A double holds every 32-bit unsigned integer exactly, so even 4294967295 comes through Component
// unrounded.
std::size_t IndexAt(const CheckedAccessor& a, std::size_t i) { return static_cast<std::size_t>(Component(a, i, 0)); }

bool IsQuantizedType(int t) {
  return t == TINYGLTF_COMPONENT_TYPE_FLOAT || t == TINYGLTF_COMPONENT_TYPE_BYTE ||
         t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE || t == TINYGLTF_COMPONENT_TYPE_SHORT ||
         t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
}
// Unsigned types are left out because a direction's components can be negative.
bool IsDirectionType(int t) {
  return t == TINYGLTF_COMPONENT_TYPE_FLOAT || t == TINYGLTF_COMPONENT_TYPE_BYTE || t == TINYGLTF_COMPONENT_TYPE_SHORT;
}
bool IsIndexType(int t) {
  return t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE || t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
         t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

}  // namespace texshift
