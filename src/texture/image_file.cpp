#include "texture/image_file.hpp"

#include <climits>
#include <mutex>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "texture/image_codec.hpp"
#include "texture/image_formats.hpp"

// Defined when image_codec.cpp is linked into the program; otherwise null,
// and the codec comes from the module.
extern "C" const texshift::ImageCodec* texshift_image_codec() __attribute__((weak));

namespace texshift {
namespace {

// The directory of the running program, with a trailing slash ("" if unknown).
std::string ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

// The image codec: linked in, or loaded once from libtexshift_images.so
// beside the program (build tree) or in ../lib/texshift (installed).
const ImageCodec& Codec() {
  static const ImageCodec* codec = nullptr;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    if (&texshift_image_codec != nullptr) {
      codec = texshift_image_codec();
      return;
    }
    const std::string dir = ProgramDirectory();
    failure = "image support is missing: libtexshift_images.so not found";
    for (const std::string& candidate : {dir + "libtexshift_images.so", dir + "../lib/texshift/libtexshift_images.so"}) {
      // Local: OpenImageIO's dependencies stay out of the program's own
      // symbol lookups (and the module's libpng error handling wins over
      // libpng's own within them).
      void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        if (::access(candidate.c_str(), F_OK) == 0) {
          const char* why = ::dlerror();
          failure = "image support cannot be loaded: " + std::string(why ? why : candidate);
          return;
        }
        continue;
      }
      using Entry = const ImageCodec* (*)();
      const auto entry = reinterpret_cast<Entry>(::dlsym(module, "texshift_image_codec"));
      const ImageCodec* found = entry ? entry() : nullptr;
      if (!found || found->version != kImageCodecVersion) {
        failure = "image support cannot be loaded: " + candidate + " is of another version";
        return;
      }
      codec = found;
      return;
    }
  });
  if (!codec) throw std::runtime_error(failure);
  return *codec;
}

}  // namespace

bool IsImagePath(const std::string& path, bool forWriting) {
  (void)forWriting;  // every format listed is read and written
  return ImageFormatName(path) != nullptr;
}

ImageLayout InspectImage(const char* fileName) { return Codec().inspect(fileName); }

void ReadImage(Texture& texture, const char* fileName, bool useTeam) {
  Codec().read(texture, fileName, useTeam);
}

void EncodeImage(const Texture& texture, const PendingFile& pending, bool useTeam) {
  Codec().encode(texture, pending, useTeam);
}

void EncodeImageLevels(const Texture& texture, const std::vector<MipLevel>& levels, const PendingFile& pending,
                       bool useTeam) {
  Codec().encodeLevels(texture, levels.data(), static_cast<int>(levels.size()), pending, useTeam);
}

void EncodeCoverageImage(const Texture& texture, const PendingFile& pending, bool useTeam) {
  Codec().encodeCoverage(texture, pending, useTeam);
}

}  // namespace texshift
