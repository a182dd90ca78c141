/*
 * Takes normal maps from stored samples to vectors and back, and prepares the corner frames of
 * both meshes. DecodeNormalInput leaves vectors in the texture's planes and returns how they were
 * stored; NormalOutputEncoding adapts that record to the output, and EncodeNormalOutput writes by
 * it.
 */
#include "app/normal_maps.hpp"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "app/step.hpp"
#include "mesh/mesh_frames.hpp"
#include "mesh/vertex_normals.hpp"
#include "texture/map_file.hpp"
#include "texture/normal_planes.hpp"

namespace texshift {

void MakeRunFrames(Mesh& source, const std::string& sourceFile, Mesh& target, const std::string& targetFile,
                   RunFrames& frames) {
  // Later calls return here, so the warnings and the frames are made once per run.
  if (frames.made) return;
  // Renderers shade a mesh without normals with smooth ones, and its maps
  // were baked with those.
  const std::pair<Mesh*, const std::string*> meshes[2] = {{&source, &sourceFile}, {&target, &targetFile}};
  for (const auto& m : meshes) {
    if (m.first->nN > 0) continue;
    FillSmoothNormals(*m.first);
    std::fflush(stdout);
    std::fprintf(stderr, "texshift: warning: %s: no vertex normals; smooth normals computed for the normal maps\n",
                 OneLine(*m.second).c_str());
    std::fflush(stderr);
  }
  // Taken after the loop, when meshes that came without normals have had them filled in.
  frames.source = MeshCornerFrames(source);
  frames.target = MeshCornerFrames(target);
  frames.made = true;
}

NormalEncoding DecodeNormalInput(Texture& texture, NormalGreen green, bool useTeam) {
  if (!IsNormalMapChannels(texture.channels)) {
    throw std::runtime_error("a normal map has 2 (X, Y), 3 or 4 channels, not " + std::to_string(texture.channels));
  }
  NormalEncoding in;
  // Where the channels carry types of their own, the first one's type stands for the whole map.
  in.sampleType = texture.channelTypes.empty() ? texture.sampleType : texture.channelTypes.front();
  in.green = green;
  in.twoChannel = texture.channels == 2;
  DecodeNormalPlanes(texture, in, useTeam);
  return in;
}

NormalEncoding NormalOutputEncoding(const Texture& texture, const NormalEncoding& in, const Options& options,
                                    const std::string& outPath) {
  // The copy keeps the input's twoChannel, so a two-channel map is written with two channels
  // again.
  NormalEncoding out = in;
  out.green = options.normalYOut;
  out.sampleType = texture.channelTypes.empty() ? texture.sampleType : texture.channelTypes.front();
  // The EXR type option applies to EXR outputs alone; other formats keep the texture's sample
  // type.
  if (IsExrPath(outPath) && options.exrType != ExrType::Keep) {
    out.sampleType = options.exrType == ExrType::Float ? SampleType::Float : SampleType::Half;
  }
  return out;
}

void EncodeNormalOutput(Texture& texture, const NormalEncoding& out, const PendingFile& pending, bool useTeam) {
  // Must come first, while the planes still hold vectors: EncodeNormalPlanes turns them into
  // stored samples.
  RenormalizeNormalPlanes(texture);
  EncodeNormalPlanes(texture, out, useTeam);
  // Carried as three planes; written with the input's channels.
  const int carried = texture.channels;
  texture.channels = out.twoChannel ? 2 : 3;
  try {
    EncodeMap(texture, pending, useTeam);
  } catch (...) {
    // Restored on failure as well, so the caller's texture keeps its channel count whether or not
    // the write succeeds.
    texture.channels = carried;
    throw;
  }
  texture.channels = carried;
}

}  // namespace texshift
