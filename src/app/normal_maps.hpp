#pragma once
// What a run does for its normal maps beside carrying them: the frames of
// both meshes, and a normal map's input decoded to unit vectors and its
// result encoded for its output file.
#include <string>

#include "app/options.hpp"
#include "mesh/mesh.hpp"
#include "mesh/tangent_frame.hpp"
#include "texture/normal_encoding.hpp"
#include "texture/replace_file.hpp"
#include "texture/texture.hpp"

namespace texshift {

// The corner frames tangent-space maps are carried between.
struct RunFrames {
  CornerFrames source, target;
  bool made = false;
};

// Fills `frames` with MeshCornerFrames of `source` and `target` (validated)
// unless already made. A mesh without normals is first given smooth ones
// (FillSmoothNormals), with the line "texshift: warning: <its file>: no
// vertex normals; smooth normals computed for the normal maps" on standard
// error. Throws std::bad_alloc.
void MakeRunFrames(Mesh& source, const std::string& sourceFile, Mesh& target, const std::string& targetFile,
                   RunFrames& frames);

// Decodes the normal map `texture` (just read) in place to unit vectors
// (DecodeNormalPlanes) with green convention `green`, and returns the
// encoding it was read with (its sample type and channel count). Throws
// std::runtime_error ("a normal map has 2 (X, Y), 3 or 4 channels, not N")
// for other channel counts, std::bad_alloc.
NormalEncoding DecodeNormalInput(Texture& texture, NormalGreen green, bool useTeam);

// How a normal map read with `in` is written to `outPath` under `options`:
// the input's channel count, --normal-y-out's green, the sample type the
// output holds (--exr-type for an EXR output, else the input's).
NormalEncoding NormalOutputEncoding(const Texture& texture, const NormalEncoding& in, const Options& options,
                                    const std::string& outPath);

// Writes the result of vectors of `texture` (accumulation planes 0, 1, 2)
// to pending.writePath as EncodeMap does, stored with `out`
// (EncodeNormalPlanes after renormalising) in its number of channels.
// Leaves the accumulation planes holding the stored values. Throws as
// EncodeMap does.
void EncodeNormalOutput(Texture& texture, const NormalEncoding& out, const PendingFile& pending, bool useTeam);

}  // namespace texshift
