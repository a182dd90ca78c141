#include "texture/quiet_libpng.hpp"

#include <atomic>

#include <dlfcn.h>
#include <png.h>

namespace texshift {
namespace {

// The handlers asked for, one slot each (OpenImageIO has one for reading
// and one for writing); a trampoline per slot calls its handler and unwinds.
constexpr int kSlots = 8;
std::atomic<png_error_ptr> handlers[kSlots];

template <int K>
void Trampoline(png_structp png, png_const_charp message) {
  if (const png_error_ptr handler = handlers[K].load(std::memory_order_acquire)) handler(png, message);
  png_longjmp(png, 1);
}

png_error_ptr Quiet(png_error_ptr handler) {
  static constexpr png_error_ptr trampolines[kSlots] = {&Trampoline<0>, &Trampoline<1>, &Trampoline<2>,
                                                        &Trampoline<3>, &Trampoline<4>, &Trampoline<5>,
                                                        &Trampoline<6>, &Trampoline<7>};
  if (!handler) return handler;
  for (int k = 0; k < kSlots; ++k) {
    png_error_ptr expected = nullptr;
    if (handlers[k].compare_exchange_strong(expected, handler, std::memory_order_acq_rel) ||
        expected == handler) {
      return trampolines[k];
    }
  }
  return handler;  // more handlers than slots: left as asked
}

}  // namespace

void QuietLibpngErrors() {}

}  // namespace texshift

extern "C" void png_set_error_fn(png_structrp png, png_voidp errorPointer, png_error_ptr errorFn,
                                 png_error_ptr warningFn) {
  using SetErrorFn = void (*)(png_structrp, png_voidp, png_error_ptr, png_error_ptr);
  static const auto libpngOwn = reinterpret_cast<SetErrorFn>(::dlsym(RTLD_NEXT, "png_set_error_fn"));
  if (!libpngOwn) return;  // cannot happen while libpng is loaded
  libpngOwn(png, errorPointer, texshift::Quiet(errorFn), warningFn);
}
