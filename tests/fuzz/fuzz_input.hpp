#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace texshift::fuzz {

// Data windows above this many texels are inspected but not loaded by
// LoadExrBytes: their planes alone take tens of bytes per texel, and a
// harness run must stay within its memory limit. The check that refuses
// windows beyond 32-bit indexing is exercised either way.
constexpr std::int64_t kMaxLoadedTexels = std::int64_t{1} << 16;

// Treats `data` as the contents of an OBJ file: writes it to `scratchPath`,
// loads it with Mesh::LoadObj and validates it with ValidateMesh. A refused
// file (any std::exception) is a normal outcome. After validation succeeds,
// reads every vertex and texture coordinate a face refers to, so a memory
// checker sees any index validation let through, and aborts if the matrices
// disagree with the counts. Prints the loader's log on standard output.
void LoadObjBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size);

// Treats `data` as the contents of an MTL file: writes it to `scratchPath`
// and reads it with ReadMtlFile for the materials its "newmtl" lines name
// (the first 64) and the statements map_Kd, bump and norm. A refused file is a
// normal outcome; aborts when a texture has no path or another kind.
void LoadMtlBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size);

// Treats `data` as the contents of a glTF, GLB, PLY or FBX file (as the
// extension of `scratchPath` says): writes it there, reads it with
// ReadMeshFile and validates it (RequireTextureCoordinates, ValidateMesh).
// A refused file (any std::exception) is a normal outcome. After validation
// succeeds, checks the arrays against the counts and reads everything a face
// refers to, as LoadObjBytes does, its normals and material index too.
void LoadMeshBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size);

// Parses the OBJ text `text` once whole and once cut into `pieces` pieces
// (ParseObjTexts) and compares the outcomes: the library's records (all but
// the warnings), or the failures' kinds and messages. Returns "" when they
// are the same, else a description of the first difference. `joined` tells
// whether the pieces were joined (rather than parsed whole after all).
std::string ObjPiecesDifference(const std::string& text, std::size_t pieces, bool& joined);

// Reads the OBJ text `text` with our own reader (ReadObjTexts, cut into
// `pieces` pieces) and, when it takes the text (`direct`), also through the
// library (ParseObjTexts), takes both with Mesh::TakeParsedObj (every object
// when `everyObject`) and compares them: the outcomes (failure messages),
// the counts, flat arrays bit for bit and the shapes' triangle counts. Our
// normals, per-face materials, material names and material libraries are
// compared with a parse of the library that keeps normals and is handed
// the file's usemtl names in order of first use (its material ids) and
// every mtllib name. Returns "" when they agree or the reader left the text
// to the library, else the first difference. Prints the loader's log on
// standard output.
std::string ObjReaderDifference(const std::string& text, std::size_t pieces, bool everyObject, bool& direct);

// Treats `data` as the contents of an EXR file: writes it to `scratchPath`,
// inspects its header (InspectExr) and, when the window has at most
// kMaxLoadedTexels texels, loads it with Texture::LoadEXR. A refused file
// (any std::exception) is a normal outcome. After a load succeeds, reads
// every plane in full and aborts if a plane's size is not width × height.
// Prints the loader's log on standard output.
void LoadExrBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size);

// The image formats read through OpenImageIO, by extension. An input of the
// image harness is one byte choosing the format (its value modulo the
// count, an index into this list) followed by the file's bytes.
constexpr const char* kImageExtensions[] = {"png", "tif", "tga", "jpg", "bmp", "hdr"};
constexpr std::size_t kImageFormatCount = sizeof kImageExtensions / sizeof kImageExtensions[0];

// Treats `data` as the contents of an image file: writes it to
// `scratchPath` (whose extension picks the format), inspects its header
// (InspectImage) and, when the image has at most kMaxLoadedTexels texels,
// reads it with ReadImage. A refused file (any std::exception) is a normal
// outcome. After a read succeeds, checks the record against the inspected
// header (size, channel count, the planes of exactly those channels sized
// width × height, the others empty) and reads every plane in full.
void LoadImageBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size);

}  // namespace texshift::fuzz
