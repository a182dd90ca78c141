#pragma once
// What a run learns of its inputs before decoding any: each map's size and
// channels from its header (or its tiles' headers), through the one map
// layer for every format, and the memory the machine can give.
#include <cstdint>
#include <vector>

#include "app/material_inputs.hpp"
#include "app/options.hpp"
#include "app/plan.hpp"
#include "common/available_memory.hpp"

namespace texshift {

// One header per map of `options`, in order: its need (NeedOfTexture) for a
// result of the run's --size or else the input's (a tile set's largest
// tile), with `codecThreads` EXR worker threads. An input that is not a
// regular file, a tile pattern that matches nothing, or a header that cannot
// be read gives a header that is not `known`: its decoding step reports.
// An @NAME map is the tile set of its materials' textures (`materials`, from
// PrepareMaterialInputs; required when there is such a map).
// Reads headers only; prints nothing; throws only std::bad_alloc.
std::vector<InputHeader> InspectInputs(const Options& options, int codecThreads,
                                       const MaterialInputs* materials = nullptr);

// The bytes a run may count on: what the machine can still give
// (MemoryRoom), capped by kMemoryLimitVariable when that holds a whole
// decimal number.
std::uint64_t RunRoom();

// Of it, the address space an address-space limit leaves (AddressRoom);
// UINT64_MAX without a limit.
std::uint64_t RunAddressRoom();

}  // namespace texshift
