#pragma once
#include "app/options.hpp"

namespace texshift {

// Whether the run needs tile sets or repetition: a map path holds the
// <UDIM> token, or --wrap was given.
bool UsesTiles(const Options& options);

// The extended run for tile sets and --wrap, on checked options, after the
// thread team is started: loads both meshes and every map (each tile of an
// input set with its own log lines; a set whose pattern matches no file, or
// holds a tile beyond 1100, fails here), carries the maps whose outputs are
// single files in one transfer, then builds the tiles of the tiled outputs
// one at a time, each from the target faces of that tile only, padded within
// the tile and written as soon as it is done. A target face whose UVs leave
// its tile is counted in one warning line on standard error. Every output is
// written to a temporary file first and all are put in place at the end, so a
// failed run leaves none. Returns 0, or 1 after a failing step.
int RunTiled(const Options& options);

}  // namespace texshift
