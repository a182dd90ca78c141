// The glTF library compiled from its header, for the fuzz build only (the
// product links Debian's shared build): its parser then runs under the
// sanitizers and coverage too. Images are never decoded by the reader, so
// the image codecs are left out.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#include <tiny_gltf.h>
