#pragma once
// Carries out a plan (plan.hpp): the one sequence every run goes through,
// decode → size → carry → finish → pad → encode → release, with outputs put
// in place only by the plan's commit steps.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/asset.hpp"
#include "app/material_inputs.hpp"
#include "app/options.hpp"
#include "app/plan.hpp"
#include "app/run_figures.hpp"
#include "app/run_warnings.hpp"
#include "common/uv_sample.hpp"
#include "mesh/mesh.hpp"
#include "texel/tile_faces.hpp"
#include "texture/texture.hpp"

namespace texshift {

// One output file a run wrote: its path, its size, how many of its texels
// were reached (weight > 0.001), and the seconds from the start of the plan
// to its writing.
struct OutputReport {
  std::string file;
  std::int32_t width = 0, height = 0;
  std::int64_t covered = 0;
  double seconds = 0.0;
};

// What a caller other than the command line may ask of a run: `progress`,
// if set, is called on the running thread with the share of the transfers
// done (0 to 1) as the progress bar is; `outputs`, if given, receives one
// entry per map output written (tiles each, the mask not), in writing order;
// `check`, if set, is called on the running thread before each step of the
// plan (the commits included), so that a caller can stop the run: a
// StepFailure it throws fails the run as a failing step does, outputs
// written but not in place removed. `progress` may throw one too.
struct RunHooks {
  std::function<void(double)> progress;
  std::vector<OutputReport>* outputs = nullptr;
  std::function<void()> check;
  // If given, receives at the end of an extended run that succeeded the
  // run's figures and warnings as the --report file holds them (JSON text).
  std::string* report = nullptr;
};

// What a run works on: both meshes (loaded and validated), one empty texture
// per map of the options, and the sample lists of the sampling method.
struct RunData {
  Mesh* source = nullptr;
  Mesh* target = nullptr;
  std::vector<Texture*> textures;
  UVBatches* sourceBatches = nullptr;
  UVBatches* targetBatches = nullptr;
  const RunHooks* hooks = nullptr;  // none: a plain command-line run
  // The @NAME maps' tiles and source layouts (PrepareMaterialInputs); null
  // when no map reads from the source's materials.
  const MaterialInputs* materials = nullptr;
  // What --write-asset's asset is made from, kept as the target was read;
  // null when the run writes none.
  const AssetSource* asset = nullptr;
  // How each map's source file is read where UVs leave [0, 1]
  // (SourceWrapModes); empty: every file held at the edge, or repeated with
  // --wrap.
  std::vector<WrapModes> inputWrap = {};
  // The run's figures, filled as its outputs are written (the extended
  // form's); null: nothing is measured. `warnings` are those of the run so
  // far, for the report file.
  RunFigures* figures = nullptr;
  const RunWarnings* warnings = nullptr;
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
