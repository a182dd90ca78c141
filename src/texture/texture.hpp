#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <ImfArray.h>
#include <ImfRgba.h>

#include "texture/map_format.hpp"
#include "texture/replace_file.hpp"
#include "common/uv_sample.hpp"
#include "common/wrap_mode.hpp"

namespace texshift {

// How an input file stores its samples, so that a result can be written back
// at the same depth: EXR textures are half floats; other formats give 8- or
// 16-bit unsigned integers, half or float (other integer and double types
// are kept as float).
// EXR channels read through the general interface keep their own type per
// channel (channelTypes), UInt32 among them.
enum class SampleType : std::uint8_t { Half, UInt8, UInt16, Float, UInt32 };

// Most data channels one texture carries (every channel of every layer of a
// layered EXR file).
constexpr int kMaxChannels = 64;

// One texture of a run: the input file's RGBA pixels (read through this
// buffer only for files other than plain R, G, B channels; released when the
// result is written), its colour as float planes, and the planes the
// transfer accumulates into. Every plane holds
// width × height floats, texel (x, y) at x + y × width, row 0 being the first
// (top) row of the file's data window.
struct Texture {
  // One float per texel; big planes live on huge pages (fewer page faults and
  // TLB misses in the scattered accesses of the transfer).
  using Plane = std::vector<float, HugePageAllocator<float>>;

  Imf::Array2D<Imf::Rgba> pixels;
  Plane inR, inG, inB;
  Plane accR, accG, accB, weight;
  std::int32_t height = 0;
  std::int32_t width = 0;

  // Data channels carried (1 to kMaxChannels): the first `channels` of the
  // planes R, G, B, A, then inMore / accMore, hold them (grey: R; grey +
  // alpha: R, G; RGB; RGBA; more: an EXR file's named channels). Classic EXR
  // textures carry R, G, B; their alpha is written as coverage, not read.
  // inA and accA stay empty unless channels ≥ 4; inMore and accMore hold
  // channels − 4 planes when channels > 4.
  std::int32_t channels = 3;
  Plane inA, accA;
  std::vector<Plane> inMore, accMore;
  SampleType sampleType = SampleType::Half;

  // Set before reading by a caller that reads the input only through
  // InputPlanes and lets the transfer make the result planes (the run's
  // executor): the EXR readers then keep every channel whose values are
  // halves as halves, in inHalf[c] (its float plane stays empty), which
  // loses nothing and takes half the bytes, leave the accumulation planes
  // and weight empty (SizeResult or the method makes them when it needs
  // them), and free the RGBA buffer once read. Other readers ignore it.
  using HalfPlane = std::vector<half, HugePageAllocator<half>>;
  bool lean = false;
  std::vector<HalfPlane> inHalf;

  // How the map's file is read and written (set by the run before decoding;
  // the default is the classic EXR handling). When the file's channels are
  // read by name (EXR through the general interface), channelNames and
  // channelTypes give each data channel's full name ("R", "diffuse.G") and
  // stored type, in plane order; both are empty otherwise.
  MapFormat format;
  std::vector<std::string> channelNames;
  std::vector<SampleType> channelTypes;

  // Size of the result: the accumulation planes and weight hold
  // outWidth × outHeight floats. Loading sets it to the input's size; a run
  // that asks for another output size changes it before the transfer.
  std::int32_t outWidth = 0;
  std::int32_t outHeight = 0;

  // UVs outside the unit square (extended runs; all unset: the classic rule,
  // held at the edge texels). Where the input is a tile set, its tiles are
  // stacked in the input planes one after another, tile k of tileNumbers
  // (ascending) as tileExtents[k] tells (each tile may have its own size),
  // and tileSlot gives each of the hundred tiles (number - 1001) its k, or -1
  // when the set lacks it; width × height is then the first tile's size.
  // Otherwise wrapIn says, per axis, how source UVs outside [0, 1] read the
  // input (repeated, mirrored or held at the edge texels). outTile, when not
  // 0, makes the result that one tile of a tiled output: target UVs outside
  // its square are dropped; otherwise wrapOut says, per axis, where target
  // UVs outside [0, 1] paint the result.
  struct TileExtent {
    std::int32_t width = 0, height = 0;
    std::int64_t start = 0;  // index of the tile's first texel in the input planes
  };
  std::vector<std::int32_t> tileNumbers;
  std::int16_t tileSlot[100] = {};
  std::vector<TileExtent> tileExtents;
  WrapModes wrapIn;
  WrapModes wrapOut;
  std::int32_t outTile = 0;

  // Input and accumulation plane of data channel c (0 ≤ c < channels; for
  // c ≥ 4, inMore / accMore must hold c − 3 planes at least, see
  // MakeChannelPlanes).
  Plane& InPlane(int c) {
    return c == 0 ? inR : c == 1 ? inG : c == 2 ? inB : c == 3 ? inA : inMore[static_cast<std::size_t>(c - 4)];
  }
  Plane& AccPlane(int c) {
    return c == 0 ? accR : c == 1 ? accG : c == 2 ? accB : c == 3 ? accA : accMore[static_cast<std::size_t>(c - 4)];
  }

  // Input plane c as the transfer reads it: floats, or halves for channels
  // the classic EXR reader kept as halves (see `lean`); exactly one of the
  // two is set. Same requirements as InPlane.
  struct InputPlane {
    const float* floats = nullptr;
    const half* halves = nullptr;
  };
  InputPlane InputPlanes(int c) {
    const std::size_t k = static_cast<std::size_t>(c);
    if (k < inHalf.size() && !inHalf[k].empty()) return InputPlane{nullptr, inHalf[k].data()};
    return InputPlane{InPlane(c).data(), nullptr};
  }

  // Reads the RGBA EXR file `fileName` into this empty record and prints its
  // two log lines; the accumulation planes come out zero. The header is
  // vetted first (see InspectExr), so a window beyond 2,147,483,647 texels or
  // a file too short for what it declares is refused before any allocation.
  // Throws on failure: std::runtime_error or the EXR library's exceptions,
  // each with a reason, std::bad_alloc when memory runs out.
  void LoadEXR(const char* fileName);

  // Writes accR, accG, accB as a PIZ-compressed half RGBA EXR of the record's
  // output size (outWidth × outHeight); alpha is 1 where weight > 0.001 and 0 elsewhere. The file appears at
  // `fileName` only once complete: a failed write leaves any old file alone.
  // Prints its two log lines. Throws on failure. Releases `pixels`.
  void WriteEXR(const char* fileName);

  // The silent halves of LoadEXR and WriteEXR, for callers that read or
  // encode several textures at once: ReadEXR does LoadEXR's work without its
  // log lines; EncodeEXR writes the complete file to pending.writePath (made by
  // BeginReplacement; the caller commits it), a strip of rows at a time,
  // releasing `pixels`, and has it reach the disk: a failed write, sync or
  // close throws std::runtime_error ("cannot write: No space left on device").
  // `useTeam` lets the conversion loop use the OpenMP thread team; pass false
  // from threads other than the main one. Both throw as their callers do.
  void ReadEXR(const char* fileName, bool useTeam);
  void EncodeEXR(const PendingFile& pending, bool useTeam);

  // Splats every sample pair of the two batch arrays into accR/accG/accB and
  // weight (3 × 3 block per sample), then divides by weight where it exceeds
  // 0.001. Requires LoadEXR to have run, and sourceUVBatches[b] at least as
  // long as targetUVBatches[b] for every b.
  void fill_in_texels(const UVBatches& targetUVBatches, const UVBatches& sourceUVBatches);
};

// Gives the EXR library as many threads as the run has, once, when an image
// of `texels` texels is big enough for threads to pay off.
void StartExrThreadsFor(std::int64_t texels);

// Sets texture.channels to `channels` (1 to kMaxChannels) and gives inMore
// and accMore a (still empty) plane for each channel beyond the fourth.
void MakeChannelPlanes(Texture& texture, int channels);

// Frees `texture`'s input planes (floats and halves), or its result planes
// (accumulation planes and weight); its sizes and layout stay.
void ReleaseInput(Texture& texture);
void ReleaseResult(Texture& texture);

// Makes `texture`'s result outWidth × outHeight (both ≥ 1, product at most
// 2,147,483,647): weight and the accumulation planes of its data channels, and
// any other accumulation plane already allocated, become that many zeros.
// Throws std::bad_alloc.
void SizeResult(Texture& texture, std::int32_t outWidth, std::int32_t outHeight);

}  // namespace texshift
