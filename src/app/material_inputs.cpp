#include "app/material_inputs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/material_transforms.hpp"
#include "app/step.hpp"
#include "common/input_file.hpp"
#include "common/log.hpp"
#include "common/quoted.hpp"
#include "common/temporary_files.hpp"
#include "mesh/mtl_file.hpp"
#include "texture/image_file.hpp"
#include "texture/map_file.hpp"

namespace texshift {
namespace {

// A face of a material without the texture is moved this many tiles along
// u: beyond the hundred tiles, it reads nothing.
constexpr double kNoTileColumn = 20.0;

// The largest coordinate a face's corner held at a tile's edge takes: below
// 1 by more than a float's step at the tiles' distance (10 units), so that
// the tile's last texel reads it.
constexpr double kBelowEdge = 1.0 - 0x1p-16;

// Coordinate t of a face corner, the face's centre at `centre` along that
// axis, brought into the unit square by `mode`: moved by the centre's whole
// part (Repeat), and reflected where that part is odd (MirroredRepeat), or
// held in [0, 1] (ClampToEdge: a UV beyond the edge reads the edge texel).
double IntoTile(WrapMode mode, double t, double centre) {
  if (mode == WrapMode::ClampToEdge) return std::isnan(t) ? t : std::min(kBelowEdge, std::max(0.0, t));
  const double cell = std::floor(centre);
  if (mode == WrapMode::MirroredRepeat && std::fmod(std::fabs(cell), 2.0) == 1.0) return cell + 1.0 - t;
  return t - cell;
}

bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::char_traits<char>::length(tail);
  // The length test must come first: for a string shorter than the tail, the pointer would start
  // before the string.
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

bool IsObjFile(const std::string& path) { return EndsWith(path, ".obj"); }

bool IsRegular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether texture kind `kind` of a material is the map's NAME: MTL
// statements by their rules, other formats' kinds by name in any case.
bool SameKind(bool mtl, const std::string& kind, const std::string& name) {
  return mtl ? SameMtlStatement(kind, name) : strcasecmp(kind.c_str(), name.c_str()) == 0;
}

// The MTL files of an OBJ source, read for the kinds the run asks for.
void ReadMaterialLibraries(const Options& o, Mesh& source, const std::vector<std::string>& kinds) {
  const std::string folder = FolderOf(o.sourceMesh);
  for (const std::string& file : MaterialLibraryFiles(source, o.sourceMesh)) {
    LogLine("LoadMtl ", file);
    std::vector<std::string> warnings;
    RunStep(file, [&] { ReadMtlFile(file, kinds, folder, source.materials, warnings); });
    // The flushes here and after the loop keep the warnings in their place among the log lines
    // when both streams go to the same terminal or file.
    if (!warnings.empty()) std::fflush(stdout);
    for (const std::string& w : warnings) {
      std::fprintf(stderr, "texshift: warning: %s: %s\n", OneLine(file).c_str(), OneLine(w).c_str());
    }
    std::fflush(stderr);
    LogLine("Done!");
  }
}

bool StartsWith(const std::vector<unsigned char>& bytes, const char* magic, std::size_t n) {
  return bytes.size() >= n && std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                                         reinterpret_cast<const unsigned char*>(magic));
}

// The extension of the format an image's bytes announce, or empty. A TGA
// file has no signature at its start; a version 2 file ends in one.
std::string ExtensionOfBytes(const std::vector<unsigned char>& b) {
  if (StartsWith(b, "\x89PNG\r\n\x1a\n", 8)) return ".png";
  if (StartsWith(b, "\xff\xd8\xff", 3)) return ".jpg";
  if (StartsWith(b, "II*\0", 4) || StartsWith(b, "MM\0*", 4)) return ".tif";
  if (StartsWith(b, "\x76\x2f\x31\x01", 4)) return ".exr";
  if (StartsWith(b, "#?RADIANCE", 10) || StartsWith(b, "#?RGBE", 6)) return ".hdr";
  if (StartsWith(b, "BM", 2) && b.size() >= 14) return ".bmp";
  static const char kTgaFooter[] = "TRUEVISION-XFILE.";
  const std::size_t n = sizeof kTgaFooter;  // with its NUL, as the footer ends
  if (b.size() >= 18 + n && std::equal(b.end() - static_cast<std::ptrdiff_t>(n), b.end(),
                                       reinterpret_cast<const unsigned char*>(kTgaFooter))) {
    return ".tga";
  }
  return {};
}

// The extension the media type or format hint `mime` names ("image/png",
// "image/jpg" from a hint "jpg", "image/x-tga"), when the image layer reads
// that extension; else empty.
std::string ExtensionOfMime(const std::string& mime) {
  std::string name = mime;
  if (strncasecmp(name.c_str(), "image/", 6) == 0) name = name.substr(6);
  if (strncasecmp(name.c_str(), "x-", 2) == 0) name = name.substr(2);
  if (name.empty() || name.find_first_of("./\\") != std::string::npos) return {};
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::string ext = "." + name;
  if (IsExrPath(ext) || IsImagePath("image" + ext, false)) return ext;
  return {};
}

// Writes an embedded image to a fresh temporary file whose extension names
// its format, so that the map reader takes it as it takes any file: the
// format the bytes announce, else the one the mesh file's type names.
std::unique_ptr<ScratchImage> WriteScratchImage(const MaterialTexture& t) {
  std::string ext = ExtensionOfBytes(t.bytes);
  if (ext.empty()) ext = ExtensionOfMime(t.mimeType);
  if (ext.empty()) {
    throw std::runtime_error("an embedded image of type " + Quoted(t.mimeType.empty() ? "unknown" : t.mimeType) +
                             " cannot be read (PNG, JPEG, TGA, BMP, TIFF, EXR and HDR images can)");
  }
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  std::random_device random;
  auto image = std::make_unique<ScratchImage>();
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    image->path = folder + "/texshift-" + std::to_string(::getpid()) + "-" + std::to_string(random()) + ext;
    fd = CreateTemporaryFile(image->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600, image->slot);
  }
  if (fd < 0) throw std::runtime_error("cannot write an embedded image to " + folder);
  std::size_t done = 0;
  while (done < t.bytes.size()) {
    const ssize_t n = ::write(fd, t.bytes.data() + done, t.bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (done != t.bytes.size() || !closed) throw std::runtime_error("cannot write an embedded image to " + folder);
  return image;
}

// Fills map `in` (an @NAME map of kind in.kind): its tiles, one per material
// with the texture, and the tile slot of each material.
void CollectTiles(const Options& o, const Mesh& source, bool mtl, MaterialInput& in,
                  std::vector<std::int32_t>& tileOfMaterial, std::vector<TextureTransform>& transformOfMaterial,
                  MaterialInputs& inputs) {
  tileOfMaterial.assign(source.materials.size(), -1);
  transformOfMaterial.assign(source.materials.size(), TextureTransform{});
  for (std::size_t m = 0; m < source.materials.size(); ++m) {
    const MeshMaterial& material = source.materials[m];
    const auto found = std::find_if(material.textures.begin(), material.textures.end(),
                                    [&](const MaterialTexture& t) { return SameKind(mtl, t.kind, in.kind); });
    if (found == material.textures.end()) continue;
    const std::string what = "material \"" + Quoted(material.name) + "\" " + Quoted(found->kind);
    if (in.files.size() == kMaxMaterialTiles) {
      throw StepFailure{o.sourceMesh, "more than 100 materials have texture " + in.kind +
                                          " (one map reads at most 100)"};
    }
    if (found->uvSet != o.uvSet) {
      throw StepFailure{o.sourceMesh, what + " is painted in texture coordinates " +
                                          std::to_string(found->uvSet) + ", not in the set the run reads"};
    }
    if (found->path.empty()) {
      // Named as the user knows it: the mesh file, the material and the image.
      const std::string image = found->image >= 0 ? " image " + std::to_string(found->image) : " image";
      const std::string embedded = "material \"" + Quoted(material.name) + "\": " + found->kind + image;
      RunStep(o.sourceMesh, [&] { inputs.scratch.push_back(WriteScratchImage(*found)); }, embedded);
      in.files.push_back(inputs.scratch.back()->path);
      in.subjects.push_back(o.sourceMesh);
      in.contexts.push_back(embedded);
    } else {
      if (!IsRegular(found->path)) {
        // Something that is there but no regular file (a FIFO, a device, a
        // folder) is named for what it is.
        struct stat st {};
        std::string why = "no such file";
        try {
          if (::stat(found->path.c_str(), &st) == 0) RequireRegularFile(found->path.c_str());
        } catch (const std::runtime_error& e) {
          why = e.what();
        }
        throw StepFailure{found->path, what + ": " + why};
      }
      in.files.push_back(found->path);
      in.subjects.push_back(found->path);
      in.contexts.push_back(what);
    }
    in.materialNames.push_back(material.name);
    in.normalScales.push_back(found->normalScale);
    in.wraps.push_back(o.wrap ? RepeatBoth() : o.clamp ? ClampBoth() : found->wrap);
    tileOfMaterial[m] = static_cast<std::int32_t>(in.files.size() - 1);
    transformOfMaterial[m] = found->transform;
  }
  if (in.files.empty()) throw StepFailure{o.sourceMesh, "no material has texture " + in.kind};
}

// The texture coordinates of face f's corners (3 × 2 in `out`) where its
// material's texture is read: its UVs mapped by that material's transform
// (as they are when `transforms` is empty or the face has no material).
void ReadUvsOfFace(const Mesh& mesh, std::size_t f, const std::vector<TextureTransform>& transforms, double out[3][2]) {
  const std::int32_t m = f < mesh.faceMaterial.size() ? mesh.faceMaterial[f] : -1;
  const TextureTransform none;
  const TextureTransform& t =
      m >= 0 && static_cast<std::size_t>(m) < transforms.size() ? transforms[static_cast<std::size_t>(m)] : none;
  for (int c = 0; c < 3; ++c) {
    TransformUv(t, &mesh.flatTC[2 * static_cast<std::size_t>(mesh.flatFTC[3 * f + static_cast<std::size_t>(c)])], out[c]);
  }
}

// A glTF normal texture holds vectors in its layout's tangent frames:
// carried as colours it would come out turned wherever the layouts differ.
void RefuseNormalTextureAsColours(const Options& o, const MaterialInputs& inputs) {
  if (!EndsWith(o.sourceMesh, ".gltf") && !EndsWith(o.sourceMesh, ".glb")) return;
  for (std::size_t k = 0; k < inputs.maps.size(); ++k) {
    const MaterialInput& in = inputs.maps[k];
    if (!IsNormalKind(KindOf(o, static_cast<int>(k))) && strcasecmp(in.kind.c_str(), "normal") == 0) {
      throw StepFailure{o.sourceMesh, "@" + in.kind + " is a tangent-space normal map; carry it with --normal-map"};
    }
  }
}

}  // namespace

ScratchImage::~ScratchImage() {
  if (path.empty()) return;
  ::unlink(path.c_str());
  // Released after the unlink: in the other order, a signal between the two calls would find the
  // file no longer registered and leave it behind.
  UnregisterTemporaryFile(slot);
}

bool AnyMaterialInput(const Options& o) {
  return std::any_of(o.maps.begin(), o.maps.end(), [&](const MapFiles& m) { return IsMaterialInput(o, m.in); });
}

void PrepareMaterialInputs(const Options& o, Mesh& source, MaterialInputs& inputs) {
  inputs.maps.assign(o.maps.size(), MaterialInput{});
  std::vector<std::string> kinds;
  for (std::size_t k = 0; k < o.maps.size(); ++k) {
    if (!IsMaterialInput(o, o.maps[k].in)) continue;
    inputs.maps[k].kind = o.maps[k].in.substr(1);
    if (std::find(kinds.begin(), kinds.end(), inputs.maps[k].kind) == kinds.end()) kinds.push_back(inputs.maps[k].kind);
  }
  if (kinds.empty()) return;
  const bool mtl = IsObjFile(o.sourceMesh);
  RefuseNormalTextureAsColours(o, inputs);
  if (mtl) ReadMaterialLibraries(o, source, kinds);
  if (source.materials.empty()) throw StepFailure{o.sourceMesh, "the mesh names no material to read @" + kinds[0] + " from"};
  std::vector<std::vector<std::int32_t>> slotsOfLayout;
  std::vector<std::vector<WrapModes>> wrapsOfLayout;
  std::vector<std::vector<TextureTransform>> transformsOfLayout;
  for (MaterialInput& in : inputs.maps) {
    if (in.kind.empty()) continue;
    std::vector<std::int32_t> tileOfMaterial;
    std::vector<TextureTransform> transformOfMaterial;
    CollectTiles(o, source, mtl, in, tileOfMaterial, transformOfMaterial, inputs);
    // Maps whose materials take the same tiles with the same modes, their
    // textures read through the same transforms, share one layout.
    std::size_t same = 0;
    while (same < slotsOfLayout.size() &&
           !(slotsOfLayout[same] == tileOfMaterial && wrapsOfLayout[same] == in.wraps &&
             SameTransforms(transformsOfLayout[same], transformOfMaterial))) {
      ++same;
    }
    in.layout = static_cast<std::int32_t>(same);
    if (same == slotsOfLayout.size()) {
      slotsOfLayout.push_back(tileOfMaterial);
      wrapsOfLayout.push_back(in.wraps);
      transformsOfLayout.push_back(transformOfMaterial);
    }
  }
  inputs.layouts.resize(slotsOfLayout.size());
  RunStep(o.sourceMesh, [&] {
    for (std::size_t l = 0; l < slotsOfLayout.size(); ++l) {
      MakeMaterialLayout(source, slotsOfLayout[l], inputs.layouts[l], wrapsOfLayout[l], transformsOfLayout[l]);
    }
  });
}

void MakeMaterialLayout(const Mesh& mesh, std::vector<std::int32_t> tileOfMaterial, MaterialLayout& layout,
                        const std::vector<WrapModes>& wraps, const std::vector<TextureTransform>& transforms) {
  const std::size_t nF = static_cast<std::size_t>(mesh.nF);
  layout.tileOfMaterial = std::move(tileOfMaterial);
  layout.flatTC.resize(6 * nF);
  layout.flatFTC.resize(3 * nF);
  for (std::size_t f = 0; f < nF; ++f) {
    const std::int32_t m = f < mesh.faceMaterial.size() ? mesh.faceMaterial[f] : -1;
    const std::int32_t s = m >= 0 && static_cast<std::size_t>(m) < layout.tileOfMaterial.size()
                               ? layout.tileOfMaterial[static_cast<std::size_t>(m)]
                               : -1;
    // First where the material's texture is read, then that placed in its tile.
    double uv[3][2];
    ReadUvsOfFace(mesh, f, transforms, uv);
    double cu = 0.0, cv = 0.0;
    for (int c = 0; c < 3; ++c) {
      cu += uv[c][0];
      cv += uv[c][1];
    }
    const WrapModes modes = s >= 0 && static_cast<std::size_t>(s) < wraps.size() ? wraps[static_cast<std::size_t>(s)]
                                                                                  : RepeatBoth();
    const double col = s < 0 ? kNoTileColumn : static_cast<double>(s % 10);
    const double row = s < 0 ? 0.0 : static_cast<double>(s / 10);
    for (int c = 0; c < 3; ++c) {
      layout.flatTC[6 * f + 2 * static_cast<std::size_t>(c)] = IntoTile(modes.u, uv[c][0], cu / 3.0) + col;
      layout.flatTC[6 * f + 2 * static_cast<std::size_t>(c) + 1] = IntoTile(modes.v, uv[c][1], cv / 3.0) + row;
      layout.flatFTC[3 * f + static_cast<std::size_t>(c)] = static_cast<std::int32_t>(3 * f) + c;
    }
  }
  layout.view = MeshView(mesh);
  layout.view.nTC = static_cast<std::int32_t>(3 * nF);
  layout.view.flatTC = layout.flatTC.data();
  layout.view.flatFTC = layout.flatFTC.data();
}

}  // namespace texshift
