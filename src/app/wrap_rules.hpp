#pragma once
// Which wrap rule each map of a run reads and paints with: the modes the mesh
// files declare for their material textures (MaterialTexture::wrap), unless
// --wrap (repeat every map) or --clamp (hold every map at the edge) says
// otherwise. Tile sets keep their tile addressing; the @NAME maps take their
// materials' modes in the material layout (material_inputs).
#include <string>
#include <vector>

#include "app/options.hpp"
#include "common/wrap_mode.hpp"
#include "mesh/mesh.hpp"

namespace texshift {

// The material texture of `mesh` that the file `file` stands for: the first
// one, material by material in the file's order, whose resolved path is that
// same file (the same file on disk, or the same path when either cannot be
// looked at); null when none is.
const MaterialTexture* MaterialTextureOfFile(const Mesh& mesh, const std::string& file);

// The share (0 to 1) of the UV area of `mesh`'s faces (validated) that lies
// outside the unit square, each UV triangle clipped against it; 0 when the
// faces have no UV area. Faces with UVs that are not finite are left out.
double UvAreaOutsideUnit(const Mesh& mesh);

// Whether some face corner of `mesh` (validated) has a UV outside [0, 1]².
bool UvsLeaveUnit(const Mesh& mesh);

// How each map of `options` reads its source file where UVs leave [0, 1]
// (one entry per map; tile sets and @NAME maps get ClampBoth, their tiles
// being addressed otherwise): RepeatBoth with --wrap, ClampBoth with --clamp
// or when no UV of `source` leaves [0, 1]; else the mode of the material texture the file stands for (glTF, FBX, and
// an OBJ source's MTL textures, its MTL files read quietly); else, for a
// glTF or FBX source whose UVs leave [0, 1], RepeatBoth, with one warning
// line on standard error saying how much of the UV area lies outside; else
// ClampBoth (as a plain run reads). Throws std::bad_alloc.
std::vector<WrapModes> SourceWrapModes(const Options& options, const Mesh& source);

// How the maps written as single files are painted where `target`'s UVs
// (validated) leave [0, 1]: ClampBoth when they stay inside, with --clamp,
// or when some output is a tile set (<UDIM>); RepeatBoth with --wrap;
// otherwise the target's own rule, taken from the first map: for a map read
// from the source's materials (@NAME), the mode of the target material's
// texture NAME (the first material that has one), else RepeatBoth. When repeated copies of the target's faces then
// cover one another in the unit square, one warning line on standard error
// says how much. Throws std::runtime_error when the repeated layout would
// have too many faces (see MakeWrappedMesh), std::bad_alloc.
WrapModes TargetWrapModes(const Options& options, const Mesh& target);

// Writes the line "texshift: warning: <file>: <what>" on standard error,
// after what the step log holds so far.
void WrapWarning(const std::string& file, const std::string& what);

}  // namespace texshift
