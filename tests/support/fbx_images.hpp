#pragma once
// ASCII FBX files with embedded images, written through the scene library's
// own exporter, for tests of the FBX reader and of runs on such sources.
#include <string>
#include <vector>

namespace texshift::testing {

// An image to embed: the file name the FBX file keeps for it (its extension
// becomes the format hint) and its bytes.
struct EmbeddedImage {
  std::string file;
  std::string bytes;
};

// Writes to `path` an ASCII FBX file of one triangle (corners (0, 0, 0),
// (1, 0, 0), (0, 1, 0) at texture coordinates (0.25, 0.25), (0.75, 0.25),
// (0.25, 0.75)) with one material "Skin" whose diffuse, normal and emissive
// textures are the embedded `images`, in that order (at most three).
// Throws std::runtime_error when the exporter fails.
void WriteFbxWithImages(const std::string& path, const std::vector<EmbeddedImage>& images);

}  // namespace texshift::testing
