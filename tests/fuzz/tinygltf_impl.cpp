// The glTF library compiled from its header, for the fuzz build only (the
// product links Debian's shared build): its parser then runs under the
// sanitizers and coverage too. Images are never decoded by the reader, so
// the image codecs are left out.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#include <tiny_gltf.h>

// The default image callbacks the library's constructor names (the reader
// replaces the loader, and nothing is written): stand-ins that refuse.
namespace tinygltf {
bool LoadImageData(Image*, const int, std::string* err, std::string*, int, int, const unsigned char*, int, void*) {
  if (err) *err += "images are not decoded here\n";
  return false;
}
bool WriteImageData(const std::string*, const std::string*, const Image*, bool, std::string*, void*) { return false; }
}  // namespace tinygltf
