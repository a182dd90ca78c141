// texshift.Correspondence: the target layout's covered texels and their
// source points, matched once, then any number of numpy images carried
// through them with the values a run of the tool writes for them.
#include <cmath>
#include <limits>

#include <pybind11/numpy.h>

#include "app/options.hpp"
#include "sample_arrays.hpp"
#include "sampling/correspondence.hpp"
#include "sampling/reference_splat.hpp"
#include "search/source_search.hpp"
#include "texel/texel_correspondence.hpp"

namespace texshift::python {
namespace {

// One matched pair of layouts, reusable for many images. Only one set of results is filled:
// `texel` for the per-texel method, the two batches for the sampling one, so readers must branch
// on `method` first. The shared pointers keep both meshes alive after Python drops its own
// references, which the per-texel carry relies on because it reads them again.
struct HeldCorrespondence {
  std::shared_ptr<HeldMesh> source, target;
  Method method = Method::Texel;
  std::int32_t width = 0, height = 0;
  std::unique_ptr<SourceSearch> search = std::make_unique<SourceSearch>();
  TexelCorrespondence texel;                  // the per-texel method's
  UVBatches targetBatches, sourceBatches;     // the sampling method's samples
};

// The distance limit asked for: None, a distance, or "N%" of the source's
// bounding-box diagonal, as --max-distance takes them.
double LimitOf(const py::object& value, const Mesh& source) {
  // None leaves the options at their defaults, so the limit is then whatever MaxDistanceOf works
  // out from those.
  Options o;
  if (value.is_none()) return MaxDistanceOf(o, source);
  // Numbers and strings share one parser by way of their text, but only a real str may carry the
  // percent sign.
  std::string text = py::str(value);
  if (py::isinstance<py::str>(value) && !text.empty() && text.back() == '%') {
    o.maxDistancePercent = true;
    text.pop_back();
  }
  // "5%" arrives here as "5" with the percent flag set and parses to 5, while "5x" stops at the x
  // and is refused. A lone "%" leaves empty text, where strtod stops at the terminator as if all
  // were well, hence the separate test for empty. Writing the range test as !(x >= 0) also refuses
  // NaN.
  char* end = nullptr;
  o.maxDistance = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(o.maxDistance >= 0.0) || !std::isfinite(o.maxDistance)) {
    RaiseAbout("max_distance", "expected a distance (a number, 0 or more) or a percentage such as '5%', got '" +
                                   std::string(py::str(value)) + "'");
  }
  return MaxDistanceOf(o, source);
}

// The constructor behind texshift.Correspondence. Everything that touches Python objects (size,
// limit, seed) is settled first, while the GIL is held; the matching then runs without it on plain
// C++ data.
std::shared_ptr<HeldCorrespondence> Make(std::shared_ptr<HeldMesh> source, std::shared_ptr<HeldMesh> target,
                                         std::pair<std::int64_t, std::int64_t> size, const std::string& method,
                                         const py::object& maxDistance, const py::object& seed) {
  auto c = std::make_shared<HeldCorrespondence>();
  c->source = std::move(source);
  c->target = std::move(target);
  if (method != "texel" && method != "sample") {
    RaiseAbout("method", "expected 'sample' or 'texel', got '" + method + "'");
  }
  c->method = method == "texel" ? Method::Texel : Method::Sample;
  // Each side is bounded before the product is formed, so the 64-bit multiplication cannot
  // overflow. 65536 x 32767 passes, while 65536 x 32768 is 2147483648, one texel too many.
  if (size.first < 1 || size.second < 1 || size.first > 65536 || size.second > 65536 ||
      size.first * size.second > 2147483647) {
    RaiseAbout("size", "expected (W, H) with W and H from 1 to 65536, at most 2147483647 texels");
  }
  c->width = static_cast<std::int32_t>(size.first);
  c->height = static_cast<std::int32_t>(size.second);
  const double limit = LimitOf(maxDistance, c->source->mesh);
  BatchSeeds seeds{};
  if (c->method == Method::Sample) {
    // A seed is read only for the sampling method; with "texel" it is ignored, even if malformed.
    // No seed means freshly drawn ones, which differs from passing 0.
    std::uint64_t value = 0;
    try {
      if (!seed.is_none()) value = seed.cast<std::uint64_t>();
    } catch (const py::cast_error&) {
      RaiseAbout("seed", "expected a whole number from 0 to 18446744073709551615, got '" +
                             std::string(py::str(seed)) + "'");
    }
    seeds = seed.is_none() ? DrawBatchSeeds() : SeedBatches(value);
  }
  RunReleased(c->source->name, [&] {
    // Mesh objects are validated with false when they are made, so the source gets its pass with
    // true only here, before the search is built on it.
    ValidateMesh(c->source->mesh, true);
    ValidateMesh(c->target->mesh, false);
    StartSourceSearch(c->source->mesh, limit, *c->search);
    if (c->method == Method::Texel) {
      BuildTexelCorrespondence(c->target->mesh, *c->search, c->width, c->height, c->texel);
      // Leaves only the lambda; Make still returns the finished object.
      return;
    }
    CorrespondenceRun run;
    StartCorrespondences(*c->search, seeds, run);
    // The whole target is matched in one go and the batches are kept, since each later carry reads
    // them again.
    CorrespondFaces(c->target->mesh, run, c->target->mesh.nF, c->targetBatches, c->sourceBatches);
  });
  return c;
}

// Carries `texture` (input filled) through `c` into its result planes.
void CarryTexture(const HeldCorrespondence& c, Texture& texture) {
  // The result takes the correspondence's size, not the image's, and must be sized before either
  // route writes into it.
  SizeResult(texture, c.width, c.height);
  if (c.method == Method::Texel) {
    CarryByTexels(c.source->mesh, c.target->mesh, c.texel, texture);
  } else {
    Texture* one[] = {&texture};
    FillInTexels(one, 1, c.targetBatches, c.sourceBatches);
  }
}

// Each call fills a Texture of its own and leaves the correspondence unchanged, so any number of
// images can follow one another. The image is checked and the result array built with the GIL
// held; only the work between them runs without it.
py::array Carry(const HeldCorrespondence& c, const py::object& image) {
  const ImageArray a = CheckImage(image, "image");
  Texture t;
  RunReleased(c.source->name, [&] {
    FillInput(a, t);
    CarryTexture(c, t);
  });
  return StoredResult(t, a.type, a.flat);
}

// Finds the mask by carrying a one-texel black image through the usual route and looking only at
// the weights it leaves.
py::array Coverage(const HeldCorrespondence& c) {
  // Which texels are reached does not depend on the image's values or size.
  Texture t;
  RunReleased(c.source->name, [&] {
    t.width = t.height = t.outWidth = t.outHeight = 1;
    t.channels = 1;
    t.sampleType = SampleType::Float;
    t.inR.assign(1, 0.0f);
    CarryTexture(c, t);
  });
  py::array_t<bool> mask({static_cast<py::ssize_t>(c.height), static_cast<py::ssize_t>(c.width)});
  bool* out = mask.mutable_data();
  // Weights and mask share one row-by-row order, so a single index serves both. The comparison is
  // made in double: the float nearest 0.001 is slightly above it and counts as covered.
  for (std::size_t i = 0; i < t.weight.size(); ++i) out[i] = static_cast<double>(t.weight[i]) > 0.001;
  return mask;
}

}  // namespace

// The shared_ptr holder matches what Make returns. Mesh is registered with the same kind of
// holder, which lets Make share ownership of the meshes Python passes in.
void AddCorrespondence(py::module_& m) {
  py::class_<HeldCorrespondence, std::shared_ptr<HeldCorrespondence>>(m, "Correspondence",
      "The target layout's covered texels and their source points, matched once.")
      .def(py::init(&Make), py::arg("source"), py::arg("target"), py::arg("size"), py::arg("method") = "texel",
           py::arg("max_distance") = py::none(), py::arg("seed") = py::none())
      .def("carry", &Carry, py::arg("image"))
      .def("carry_normals", [](const HeldCorrespondence&, const py::object&) -> py::array {
        Raise("texshift: error: carry_normals: normal maps are not supported yet");
      }, py::arg("image"))
      .def_property_readonly("coverage", &Coverage)
      .def_property_readonly("size", [](const HeldCorrespondence& c) { return py::make_tuple(c.width, c.height); })
      .def_property_readonly("method", [](const HeldCorrespondence& c) {
        // These are the same spellings Make accepts, so the value can be passed back as `method`.
        return c.method == Method::Texel ? "texel" : "sample";
      });
}

}  // namespace texshift::python
