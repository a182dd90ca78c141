#pragma once
// A run as data. Once both meshes are loaded, one pure function (MakePlan)
// turns the options, the meshes' counts and the inputs' headers into the
// list of steps the executor (executor.hpp) carries out: which maps are
// decoded when, which part of the target each transfer paints, which lines
// the step log shows, when outputs are encoded and put in place, and how
// much memory each group of maps needs. Every form of the command line is
// a plan: the eight-argument form, maps carried all together or group by
// group, tile sets and repetition.
#include <cstdint>
#include <string>
#include <vector>

#include "app/memory_plan.hpp"
#include "app/options.hpp"
#include "common/wrap_mode.hpp"

namespace texshift {

// The part of the target layout one transfer paints: all of it, all of it
// repeated over UV space (--wrap, or a target whose UVs leave [0, 1] and
// whose wrap rule repeats), or one UV tile.
enum class PartKind : std::uint8_t { Whole, Wrapped, Tile };
struct TargetPart {
  PartKind kind = PartKind::Whole;
  std::int32_t tile = 0;  // for Tile: its number, 1001 to 1100
  WrapModes wrap = ClampBoth();  // for Wrapped: how each axis repeats
};

// What one step of a plan does.
enum class Act : std::uint8_t {
  Log,       // print `text` as a line of the step log
  Decode,    // read map `map`'s input (a file, or every tile of a set); its load lines when `logged`
  Size,      // give map `map` its empty result for `part`
  Carry,     // carry `maps` over `part` with the run's method
  Finish,    // sampling method: spread and normalise the sums of `maps`
  Pad,       // grow the covered regions of `maps` by the run's padding
  Encode,    // write map `map`'s result for `part` beside its file; its write lines when `logged`
  Coverage,  // the same for the coverage mask of map `map`'s result
  Release,   // free map `map`'s result planes, and its input too when `input`
  Commit,    // put in place the outputs of map `map` written so far (-1: every output written)
  Asset,     // write file `map` of the asset (--write-asset) beside its destination
};

struct PlanStep {
  Act act = Act::Log;
  std::string text;       // Log
  int map = -1;           // Decode, Size, Encode, Coverage, Release, Commit
  std::vector<int> maps;  // Carry, Finish, Pad
  TargetPart part;        // Size, Carry, Encode, Coverage
  bool logged = false;    // Decode, Encode, Coverage
  bool input = false;     // Release
};

// An input as its header tells it, read before any texture is decoded.
struct InputHeader {
  // False when the input could not be inspected (its header unreadable, say):
  // the plan then makes no memory decision on it, and its decoding reports.
  bool known = false;
  std::vector<std::int32_t> tiles;  // a tile set's numbers, ascending; empty for one file
  TextureNeed need;                 // its memory, result of the largest output included
};

// What the plan is made from besides the options.
struct PlanInputs {
  bool eightArguments = false;  // the command line without options
  std::vector<InputHeader> headers;  // one per map of the options
  RunShape shape;                    // mesh counts, threads, method
  // Output tiles that own a target face, ascending, when some output is a
  // tile set (from AssignFacesToTiles).
  std::vector<std::int32_t> targetTiles;
  // How the maps written as single files are painted where target UVs leave
  // [0, 1]: the target's wrap rule (TargetWrapModes); held at the edge
  // (ClampBoth) when its UVs stay inside or the run clamps. --wrap repeats
  // whatever this says.
  WrapModes targetWrap;
  std::uint64_t room = UINT64_MAX;  // bytes the run may count on
  // Of them, the address space an address-space limit leaves (UINT64_MAX:
  // none), which the threads still to start (shape.threadBytes) take from.
  std::uint64_t addressRoom = UINT64_MAX;
};

// The bytes a plan of `inputs` may fill: the room, less what the threads
// still to start reserve when an address-space limit leaves less than that.
std::uint64_t PlanRoom(const PlanInputs& inputs);

struct Plan {
  std::vector<PlanStep> steps;
  // Decodes and encodes started on threads of their own, at most this many
  // ahead of the step the log has reached (each counted by the memory
  // figure): shape.ahead.
  int ahead = 2;
  // Consecutive groups of maps carried one after another; each group's peak
  // bytes (GroupPeak).
  std::vector<std::size_t> groupEnds;
  std::vector<std::uint64_t> groupPeaks;
  // Refused for memory: the map named, the bytes the run would need and
  // those it had (PlanRoom).
  bool refused = false;
  std::uint64_t room = 0;
  std::size_t refusedMap = 0;
  std::uint64_t need = 0;
};

// The file map `map`'s output (-1: the coverage mask) is written to for
// `part`: the output's path, or for a tile its tile's file.
std::string OutputFile(const Options& options, int map, TargetPart part);

// Whether the run needs tile sets or repetition: a map path holds the
// <UDIM> token, a map reads from the source's materials, --wrap was given,
// or the target's layout repeats (inputs.targetWrap).
bool UsesTiles(const Options& options, const PlanInputs& inputs);

// The plan of a run of `options` (checked; for the eight-argument form, the
// options that form implies, see ClassicOptions). Pure: reads no file.
Plan MakePlan(const Options& options, const PlanInputs& inputs);

// The options the eight-argument command line `argv` (argc == 9) stands for:
// maps D, S, R to Do, So, Ro, the sampling method, nothing else.
Options ClassicOptions(char** argv);

}  // namespace texshift
