#pragma once
#include "mesh/mesh.hpp"
#include "texture/texture.hpp"
#include "common/uv_sample.hpp"

namespace texshift {

// The run's data, each filled by one step and only read by later ones.
extern Mesh sourceMesh;
extern Mesh targetMesh;
extern Texture textureD;
extern Texture textureS;
extern Texture textureR;
extern UVBatches sourceUVBatches;
extern UVBatches targetUVBatches;

// Loads `sourceFile` into sourceMesh and `targetFile` into targetMesh, with
// their log lines, and validates both (the source needs a face). Throws
// StepFailure naming the file that failed.
void LoadMeshes(const char* sourceFile, const char* targetFile);

// Prints "Texshift", builds the correspondences between the loaded meshes,
// splats them into the three loaded textures (each announced by its label),
// and prints "Done!". Both meshes and all three textures must be loaded.
void TransferTextures();

// Makes the allocator keep memory the run frees for its later allocations
// rather than return it to the system at once (fresh pages cost the kernel
// time to zero). Called first thing by RunTexshift; any program running the
// same steps may call it too.
void KeepFreedMemory();

// The whole tool: argument check, loading, transfer, writing, with the step
// log on standard output. Returns the process exit status: 0 on success, -1
// for a wrong argument count, 1 after a failing step (reported as one line
// "texshift: error: <file>: <reason>" on standard error; a failure in the
// transfer names the source mesh, its reason starting "transfer to
// <target>: "; running out of memory reads "out of memory"). The OpenMP
// thread team is started first, while the process is small.
int RunTexshift(int argc, char** argv);

}  // namespace texshift
