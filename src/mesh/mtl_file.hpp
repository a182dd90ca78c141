#pragma once
// MTL files, the material libraries OBJ files name: which texture each
// material uses for each statement (map_Kd, map_Bump, norm, ...).
#include <string>
#include <vector>

#include "mesh/mesh.hpp"

namespace texshift {

// Whether MTL statement `kind` (as a file writes it, such as "map_Kd") is
// the statement `wanted` asks for: the same letters in any case, "bump" and
// "map_Bump" standing for each other.
bool SameMtlStatement(const std::string& kind, const std::string& wanted);

// The files the "mtllib" entries of `mesh` (materialLibraries) name, for the
// OBJ file `objPath`: each entry resolved against the OBJ file's folder; an
// entry naming no file whole is split at its blanks ("\ " keeps a blank in a
// name) into several names. In order, each file once. Opens nothing.
std::vector<std::string> MaterialLibraryFiles(const Mesh& mesh, const std::string& objPath);

// Reads the MTL file `path` and adds to the materials of `materials` (by
// name; materials the file defines that are not in the list are skipped) the
// textures of the statements listed in `wanted` (compared by
// SameMtlStatement): kind = the statement as written, path = its file
// resolved against the MTL file's folder (a '\' read as '/'); an absolute
// path that does not exist is replaced by its file name in `meshFolder` when
// that exists. The statement's options are read and skipped; one warning
// per option that would change the lookup is added to `warnings`
// ("<statement> option <opt> ignored"). The file name is the rest of the line
// after the options, so it may hold blanks. The factor statements Kd, Ks,
// Ke, Ns, d, Tr, Pr and Pm of those materials fill their `factors` (see
// material_factors.hpp), the last of each counting; one whose values are
// not numbers is passed over. Throws std::runtime_error with a
// one-line reason when the file cannot be opened or read.
void ReadMtlFile(const std::string& path, const std::vector<std::string>& wanted, const std::string& meshFolder,
                 std::vector<MeshMaterial>& materials, std::vector<std::string>& warnings);

// The folder part of `path` with its final '/' ("" for a bare file name).
std::string FolderOf(const std::string& path);

}  // namespace texshift
