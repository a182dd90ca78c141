#pragma once
// Refusing a run whose outputs would replace one of its own inputs: every
// file the extended form writes (maps, tiles, the coverage mask, the asset
// and its MTL file) against every file it reads.
#include <string>
#include <vector>

#include "app/options.hpp"
#include "mesh/mesh.hpp"

namespace texshift {

// The files `options` names for reading, known before any is opened: both
// meshes and each map's input file, a tile set's as every tile it may have
// (kFirstTile to kLastTile). @NAME maps name none.
std::vector<std::string> NamedInputs(const Options& options);

// The files only the loaded meshes name: each OBJ mesh's MTL libraries
// (MaterialLibraryFiles) and every texture file of either mesh's materials
// (a glTF or FBX mesh's from its reader; an OBJ source's those its MTL files
// gave PrepareMaterialInputs). `source` and `target` as LoadMeshes left them.
std::vector<std::string> SideInputs(const Options& options, const Mesh& source, const Mesh& target);

// An output that would replace an input: their indices into the lists given
// to FindOverwrite; both -1 when none would.
struct Overwrite {
  int output = -1;
  int input = -1;
};

// The first output of `outputs` (in order) that would replace one of
// `inputs`. An output lands on its destination key (DestinationKey: its
// folder's canonical form and its own name); it replaces an input whose own
// key or whose file (its symbolic links followed) is that key, or, when
// both exist, the same file under another name (one device and inode: a
// hard link). Opens nothing; stats each path.
Overwrite FindOverwrite(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);

// The error line for output `output` replacing input `input`, both quoted:
// "texshift: error: <output>: would overwrite the input <input>".
std::string OverwriteLine(const std::string& output, const std::string& input);

}  // namespace texshift
