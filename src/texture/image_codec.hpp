#pragma once
#include <cstdint>

#include "texture/image_file.hpp"

namespace texshift {

// The image code proper (image_codec.cpp), which needs OpenImageIO. The
// Debian build of that library pulls in some 250 shared libraries (movie,
// camera and volume codecs among them), which cost a run seconds and a
// hundred megabytes before it starts; so the tool keeps it in a module of
// its own, libtexshift_images.so, loaded on first use (image_file.cpp).
// Programs that link image_codec.cpp in directly (tests, fuzz harnesses)
// use it without loading anything. Each entry does what the function of the
// same name in image_file.hpp says.
constexpr int kImageCodecVersion = 3;
struct ImageCodec {
  int version;
  ImageLayout (*inspect)(const char* fileName);
  void (*read)(Texture& texture, const char* fileName, bool useTeam);
  void (*encode)(const Texture& texture, const PendingFile& pending, bool useTeam);
  void (*encodeCoverage)(const Texture& texture, const PendingFile& pending, bool useTeam);
  void (*encodeLevels)(const Texture& texture, const MipLevel* levels, int count, const PendingFile& pending,
                       bool useTeam);
};

}  // namespace texshift

// The module's one entry point: its table of functions.
extern "C" const texshift::ImageCodec* texshift_image_codec();
