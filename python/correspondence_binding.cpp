// texshift.Correspondence: the target layout's covered texels and their
// source points, matched once, then any number of numpy images carried
// through them with the values a run of the tool writes for them.
#include <algorithm>
#include <cmath>
#include <limits>

#include <omp.h>
#include <pybind11/numpy.h>

#include "app/options.hpp"
#include "common/uv_sample.hpp"
#include "sample_arrays.hpp"
#include "sampling/correspondence.hpp"
#include "sampling/reference_splat.hpp"
#include "sampling/sampling_memory.hpp"
#include "sampling/splat.hpp"
#include "search/source_search.hpp"
#include "texel/texel_correspondence.hpp"
#include "texel/texel_memory.hpp"
#include "texture/texture_memory.hpp"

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

// Peak bytes of matching `c` (its meshes and size set), by the methods' own
// figures for one output of that size: the per-texel method's coverage and
// matches; the sampling method's samples of every target face, all held.
std::uint64_t MatchBytes(const HeldCorrespondence& c) {
  const Mesh& source = c.source->mesh;
  const std::int64_t targetFaces = c.target->mesh.nF;
  const ResultShape shape{c.width, c.height, 1};
  const int threads = omp_get_max_threads();
  if (c.method == Method::Texel) {
    return TexelPeakBytes(source.nV, source.nF, targetFaces, &shape, 1, threads);
  }
  const auto faces = static_cast<std::uint64_t>(std::max<std::int64_t>(targetFaces, 0));
  return SamplingPeakBytes(source.nV, source.nF, targetFaces, &shape, 1, threads) +
         2 * kBatchCount * faces * sizeof(UVSample);
}

// Peak bytes of carrying a width × height image of `channels` through `c`
// into an array of `sampleBytes` samples (`channels` 0: the coverage mask,
// one bool a texel), besides what `c` holds: the texture's input planes and
// result planes with the method's own buffers (the chart mask of the input
// size; the splat's scratch over every target face's samples and its spread
// rows), then the result planes and the array returned, the input planes
// gone by then.
std::uint64_t CarryBytes(const HeldCorrespondence& c, std::int64_t width, std::int64_t height, int channels,
                         std::uint64_t sampleBytes) {
  const int planes = std::max(channels, 1);
  const std::uint64_t texture = LeanTextureBytes(width, height, planes, 0, c.width, c.height);
  const std::uint64_t result = LeanTextureBytes(0, 0, planes, 0, c.width, c.height);
  std::uint64_t method = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (c.method == Method::Sample) {
    const ResultShape shape{c.width, c.height, planes};
    const auto faces = static_cast<std::uint64_t>(std::max<std::int64_t>(c.target->mesh.nF, 0));
    method = SamplingPeakBytes(0, 0, 0, &shape, 1, omp_get_max_threads()) +
             faces * (sizeof(ScatterScratch::RowRange) + kBatchCount * sizeof(ScatterScratch::TexelPair));
  }
  const std::uint64_t texels = static_cast<std::uint64_t>(c.width) * static_cast<std::uint64_t>(c.height);
  const std::uint64_t array = texels * static_cast<std::uint64_t>(std::max(channels, 1)) * sampleBytes;
  return std::max(texture + method, result + array);
}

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
  if (size.first < 1 || size.second < 1 || size.first > 65536 || size.second > 65536 ||
      size.first * size.second > 2147483647) {
    RaiseAbout("size", "expected (W, H) with W and H from 1 to 65536, at most 2147483647 texels");
  }
  c->width = static_cast<std::int32_t>(size.first);
  c->height = static_cast<std::int32_t>(size.second);
  const double limit = LimitOf(maxDistance, c->source->mesh);
  Admit("Correspondence",
        "size (" + std::to_string(c->width) + ", " + std::to_string(c->height) + ") with the " + method + " method",
        MatchBytes(*c));
  BatchSeeds seeds{};
  if (c->method == Method::Sample) {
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
    ValidateMesh(c->source->mesh, true);
    ValidateMesh(c->target->mesh, false);
    StartSourceSearch(c->source->mesh, limit, *c->search);
    if (c->method == Method::Texel) {
      BuildTexelCorrespondence(c->target->mesh, *c->search, c->width, c->height, c->texel);
      return;
    }
    CorrespondenceRun run;
    StartCorrespondences(*c->search, seeds, run);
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

// `color`: the image is sRGB colour, carried in linear light as a colour
// map is (its integer colour channels decoded, and encoded back).
py::array Carry(const HeldCorrespondence& c, const py::object& image, bool color) {
  const ImageArray a = CheckImage(image, "image");
  Admit("carry", "a " + ShapeText(a.height, a.width, a.channels, a.flat) + " array to a " +
                     ShapeText(c.height, c.width, a.channels, a.flat) + " result",
        CarryBytes(c, a.width, a.height, a.channels, SampleBytes(a.type)));
  Texture t;
  RunReleased(c.source->name, [&] {
    FillInput(a, t, color);
    CarryTexture(c, t);
    ReleaseInput(t);
  });
  return StoredResult(t, a.type, a.flat, color);
}

py::array Coverage(const HeldCorrespondence& c) {
  // Which texels are reached does not depend on the image's values or size.
  Admit("coverage", "a " + ShapeText(c.height, c.width, 1, true) + " mask", CarryBytes(c, 1, 1, 0, 1));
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
  for (std::size_t i = 0; i < t.weight.size(); ++i) out[i] = static_cast<double>(t.weight[i]) > 0.001;
  return mask;
}

}  // namespace

void AddCorrespondence(py::module_& m) {
  py::class_<HeldCorrespondence, std::shared_ptr<HeldCorrespondence>>(m, "Correspondence",
      "The target layout's covered texels and their source points, matched once.")
      .def(py::init(&Make), py::arg("source"), py::arg("target"), py::arg("size"), py::arg("method") = "texel",
           py::arg("max_distance") = py::none(), py::arg("seed") = py::none())
      .def("carry", &Carry, py::arg("image"), py::arg("color") = false)
      .def("carry_normals", [](const HeldCorrespondence&, const py::object&) -> py::array {
        Raise("texshift: error: carry_normals: normal maps are not supported yet");
      }, py::arg("image"))
      .def_property_readonly("coverage", &Coverage)
      .def_property_readonly("size", [](const HeldCorrespondence& c) { return py::make_tuple(c.width, c.height); })
      .def_property_readonly("method", [](const HeldCorrespondence& c) {
        return c.method == Method::Texel ? "texel" : "sample";
      });
}

}  // namespace texshift::python
