#pragma once
// Carries out a plan (plan.hpp): the one sequence every run goes through,
// decode → size → carry → finish → pad → encode → release, with outputs put
// in place only by the plan's commit steps.
#include <cstdint>
#include <vector>

#include "app/material_inputs.hpp"
#include "app/options.hpp"
#include "app/plan.hpp"
#include "common/uv_sample.hpp"
#include "mesh/mesh.hpp"
#include "texel/tile_faces.hpp"
#include "texture/texture.hpp"

namespace texshift {

// What a run works on: both meshes (loaded and validated), one empty texture
// per map of the options, and the sample lists of the sampling method.
struct RunData {
  Mesh* source = nullptr;
  Mesh* target = nullptr;
  std::vector<Texture*> textures;
  UVBatches* sourceBatches = nullptr;
  UVBatches* targetBatches = nullptr;
  // The @NAME maps' tiles and source layouts (PrepareMaterialInputs); null
  // when no map reads from the source's materials.
  const MaterialInputs* materials = nullptr;
};

// Frees every buffer of `texture`, leaving it empty.
void ReleaseTexture(Texture& texture);

// Runs every step of `plan` (made by MakePlan from `options`) in order on
// `data`, printing the step log on standard output and, when the options ask,
// the progress bar on standard error. `tiles` (AssignFacesToTiles over the
// target) is needed when the plan paints tiles; otherwise it may be empty. Decodes and encodes of plain files may run up to
// plan.ahead steps ahead of the log on threads of their own; their failures
// are reported at their own step. Throws StepFailure for the first step that
// fails: naming the input (decoding), the output (sizing, encoding, putting
// in place), or the source mesh with "transfer to <target>: " leading the
// reason (the transfer). Outputs written but not yet put in place are
// removed then.
void RunPlan(const Options& options, const Plan& plan, RunData& data, const TargetTiles& tiles);

}  // namespace texshift
