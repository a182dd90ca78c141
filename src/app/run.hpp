#pragma once
// The tool's two command-line forms, each a plan (plan.hpp) carried out by
// the one executor (executor.hpp).
#include "app/executor.hpp"
#include "app/options.hpp"
#include "common/uv_sample.hpp"
#include "mesh/mesh.hpp"
#include "texture/texture.hpp"

namespace texshift {

// The eight-argument form's data, each filled by one step and only read by
// later ones. The extended form keeps its data in its run instead.
extern Mesh sourceMesh;
extern Mesh targetMesh;
extern Texture textureD;
extern Texture textureS;
extern Texture textureR;
extern UVBatches sourceUVBatches;
extern UVBatches targetUVBatches;

// Makes the allocator keep memory the run frees for its later allocations
// rather than return it to the system at once (fresh pages cost the kernel
// time to zero). Called first thing by both forms; any program running the
// same steps may call it too.
void KeepFreedMemory();

// The eight-argument form: argument check, loading, transfer, writing, with
// the step log on standard output. Returns the process exit status: 0 on
// success, -1 for a wrong argument count (after the usage line), 1 after a
// failing step (reported as one line "texshift: error: <file>: <reason>" on
// standard error; a failure in the transfer names the source mesh, its
// reason starting "transfer to <target>: "; running out of memory reads
// "out of memory"). Each output is put in place at its own write step.
int RunClassic(int argc, char** argv);

// The extended form, on checked options: refuses two outputs on one file
// and an output on a file the options name for reading (status 2), and any
// output that cannot be put in place (status 1), before reading anything;
// once the meshes are loaded, an output on a file only they name (MTL
// libraries, material textures; status 2, nothing written). Then it runs as
// the eight-argument form does, except that
// every output is put in place together once all are written, so that a
// failed run leaves every destination as it was. Returns 0, 1 or 2.
int RunExtended(const Options& options);

// Either form for a caller other than the command line, on checked options
// (for the eight-argument form, ClassicOptions): RunExtended's run, or with
// `eightArguments` the eight-argument form's (first object of each mesh,
// each output put in place at its own write step, no output check), its
// data kept in the run rather than in the globals. `hooks` as RunData's.
// Returns 0, 1 or 2 as those do. The log and error line go where the
// calling thread's LogSink sends them. Leaves the allocator's settings alone
// (a long-lived caller wants freed memory returned); call KeepFreedMemory
// first for the command line's.
int RunWithHooks(const Options& options, bool eightArguments, const RunHooks& hooks);

}  // namespace texshift
