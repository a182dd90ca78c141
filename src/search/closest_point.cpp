#include "search/closest_point.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <embree3/rtcore.h>

#include "common/narrow.hpp"
#include "search/same_corner_groups.hpp"

namespace texshift {

// The tree library's device and scene, and what the queries read beside them.
struct ClosestPointTree::State {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  const double* V = nullptr;         // nV × 3, row-major
  const std::int32_t* F = nullptr;   // nF × 3, row-major
  std::int32_t nF = 0;
  // Absolute slack added to every search radius, covering the rounding of the
  // tree's single-precision bounds and query point.
  double radiusSlack = 0.0;
  // The tree holds (V - frameCenter) * frameScale in single precision.
  double frameCenter[3] = {0.0, 0.0, 0.0};
  double frameScale = 1.0;
  // Faces with exactly the same three corner positions (in any order) share
  // one primitive of the tree: primitive i stands for the faces
  // groupFaces[groupStart[i] .. groupStart[i + 1]), which are, for each
  // distinct order of the corners in the group, the lowest-indexed face with
  // that order (faces in the same order give bit-identical distances, so
  // only the lowest of them can be reported). Both empty when no two faces
  // share their corners: primitive i is then face i.
  std::vector<std::int32_t> groupStart, groupFaces;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (scene) rtcReleaseScene(scene);
    if (device) rtcReleaseDevice(device);
  }
};

namespace {

using TreeState = ClosestPointTree::State;

// Corner c of face f, given row-major positions V (nV × 3) and vertex
// indices F (nF × 3): a pointer to its x, y, z.
inline const double* CornerOf(const double* V, const std::int32_t* F, std::int32_t f, int c) {
  return V + 3 * static_cast<std::size_t>(F[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c)]);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Relative slack on every search radius: the tree's bounds and the query
// point are single precision, so a radius exactly at the true distance could
// cull the face that attains it.
constexpr double kRelativeSlack = 0x1p-20;

// Scale and offset that bring the mesh's finite coordinates into [-1, 1] for
// the single-precision tree. The scale is a power of two, so scaling is exact.
struct Frame {
  double center[3] = {0.0, 0.0, 0.0};
  double scale = 1.0;
};

Frame FrameOf(const double* V, std::int32_t nV) {
  double lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
  for (std::int32_t i = 0; i < nV; ++i) {
    const double* v = V + 3 * static_cast<std::size_t>(i);
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], v[k]);
      hi[k] = std::max(hi[k], v[k]);
    }
  }
  Frame frame;
  if (!(lo[0] <= hi[0])) return frame;  // no finite vertex
  double half = 0.0;
  for (int k = 0; k < 3; ++k) {
    frame.center[k] = 0.5 * lo[k] + 0.5 * hi[k];
    half = std::max(half, 0.5 * hi[k] - 0.5 * lo[k]);
  }
  if (half > 0.0) {
    int e = 0;
    std::frexp(half, &e);  // half < 2^e
    frame.scale = std::ldexp(1.0, -e);
  }
  return frame;
}

struct QueryState {
  const TreeState* tree;
  const double* p;
  double scale;
  double slack;  // absolute radius slack in the tree's scaled frame
  ClosestPoint best;
  bool found;
  std::int64_t tested;  // faces whose closest point was worked out
};

// The tree radius (scaled frame, single precision, rounded up) that keeps
// every face within squared distance sqrD of the query in the search.
float SearchRadius(double sqrD, double scale, double slack) {
  const double r = std::sqrt(sqrD) * scale * (1.0 + kRelativeSlack) + slack;
  const float f = NarrowToFloat(r);
  return std::nextafter(f, std::numeric_limits<float>::infinity());
}

// The faces primitive `prim` of the tree stands for: [*first, *last).
inline void FacesOf(const TreeState& tree, unsigned prim, const std::int32_t*& first,
                    const std::int32_t*& last, std::int32_t& single) {
  if (tree.groupStart.empty()) {
    single = static_cast<std::int32_t>(prim);
    first = &single;
    last = first + 1;
  } else {
    first = tree.groupFaces.data() + tree.groupStart[prim];
    last = tree.groupFaces.data() + tree.groupStart[prim + 1];
  }
}

// Visits one candidate face: keeps it if it is closer, or as close with a
// lower index, and shrinks the search radius to the new best distance.
bool VisitFace(RTCPointQueryFunctionArguments* args) {
  auto* st = static_cast<QueryState*>(args->userPtr);
  const TreeState& tree = *st->tree;
  const std::int32_t *first, *last;
  std::int32_t single;
  FacesOf(tree, args->primID, first, last, single);
  // A face whose box is clearly farther than the best so far can neither
  // beat nor tie it (the margin covers the box's rounding). The faces of a
  // group share their corners, so their box too.
  if (st->found && BoxSquaredDistance(st->p, CornerOf(tree.V, tree.F, *first, 0),
                                      CornerOf(tree.V, tree.F, *first, 1),
                                      CornerOf(tree.V, tree.F, *first, 2)) >
                       st->best.sqrD * (1.0 + 1e-9)) {
    return false;
  }
  bool improved = false;
  for (const std::int32_t* it = first; it != last; ++it) {
    const std::int32_t f = *it;
    double c[3];
    ++st->tested;
    const double d = ClosestPointOnTriangle(st->p, CornerOf(tree.V, tree.F, f, 0),
                                            CornerOf(tree.V, tree.F, f, 1),
                                            CornerOf(tree.V, tree.F, f, 2), c);
    if (!(d <= st->best.sqrD)) continue;
    if (st->found && d == st->best.sqrD && f > st->best.face) continue;
    st->found = true;
    st->best.sqrD = d;
    st->best.face = f;
    std::copy(c, c + 3, st->best.point);
    improved = true;
  }
  if (!improved) return false;
  const float r = SearchRadius(st->best.sqrD, st->scale, st->slack);
  if (r < args->query->radius) {
    args->query->radius = r;
    return true;
  }
  return false;
}

// The answer when no face has a comparable distance from p (p or the
// geometry not finite): face 0 with the query point itself, so the UV lookup
// still has a defined input.
ClosestPoint NoComparableFace(const double* p) {
  ClosestPoint none;
  none.face = 0;
  none.sqrD = std::numeric_limits<double>::quiet_NaN();
  std::copy(p, p + 3, none.point);
  return none;
}

// The tree's query for point p: p in the tree's scaled single-precision
// frame (radius left to the caller), and in `slack` the absolute radius slack
// that covers its rounding, which grows with the point's distance from the mesh.
RTCPointQuery TreeQuery(const TreeState& tree, const double* p, double& slack) {
  RTCPointQuery q;
  double scaled[3], extent = 1.0;
  for (int k = 0; k < 3; ++k) {
    scaled[k] = (p[k] - tree.frameCenter[k]) * tree.frameScale;
    extent = std::max(extent, std::fabs(scaled[k]));
  }
  q.x = NarrowToFloat(scaled[0]);
  q.y = NarrowToFloat(scaled[1]);
  q.z = NarrowToFloat(scaled[2]);
  q.time = 0.0f;
  q.radius = 0.0f;
  slack = tree.radiusSlack * extent;
  return q;
}

std::string DeviceErrorText(RTCError code) {
  switch (code) {
    case RTC_ERROR_NONE: return "no error";
    case RTC_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case RTC_ERROR_INVALID_OPERATION: return "invalid operation";
    case RTC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case RTC_ERROR_UNSUPPORTED_CPU: return "unsupported CPU";
    case RTC_ERROR_CANCELLED: return "cancelled";
    default: return "unknown error";
  }
}

void ThrowIfDeviceError(RTCDevice device, const char* what) {
  const RTCError code = rtcGetDeviceError(device);
  if (code == RTC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != RTC_ERROR_NONE) {
    throw std::runtime_error(std::string("closest-point tree: ") + what + ": " + DeviceErrorText(code));
  }
}

}  // namespace

ClosestPointTree::ClosestPointTree() = default;
ClosestPointTree::~ClosestPointTree() = default;

std::size_t TreePrimitives(const ClosestPointTree& tree) {
  const TreeState& t = *tree.state;
  return t.groupStart.empty() ? static_cast<std::size_t>(t.nF) : t.groupStart.size() - 1;
}

void BuildClosestPointTree(const MeshView& mesh, int threads, ClosestPointTree& whole,
                           SameCorners sameCorners, const SameFaceIndex* sameFaces) {
  whole.state = std::make_unique<TreeState>();
  TreeState& tree = *whole.state;
  if (sameCorners == SameCorners::Collapse) {
    if (sameFaces != nullptr) {
      GroupSameCorners(mesh, *sameFaces, tree.groupStart, tree.groupFaces);
    } else {
      SameFaceIndex index;
      BuildSameFaceIndex(mesh, index);
      GroupSameCorners(mesh, index, tree.groupStart, tree.groupFaces);
    }
  }
  const std::string config = "threads=" + std::to_string(threads > 0 ? threads : 0) + ",tessellation_cache_size=0";
  tree.device = rtcNewDevice(config.c_str());
  if (!tree.device) {
    throw std::runtime_error("closest-point tree: cannot create device: " +
                             DeviceErrorText(rtcGetDeviceError(nullptr)));
  }
  tree.V = mesh.flatV;
  tree.F = mesh.flatF;
  tree.nF = mesh.nF;

  const Frame frame = FrameOf(mesh.flatV, mesh.nV);
  tree.radiusSlack = 0x1p-20;  // scaled coordinates lie in [-1, 1]

  tree.scene = rtcNewScene(tree.device);
  ThrowIfDeviceError(tree.device, "scene");
  rtcSetSceneBuildQuality(tree.scene, RTC_BUILD_QUALITY_MEDIUM);
  RTCGeometry geom = rtcNewGeometry(tree.device, RTC_GEOMETRY_TYPE_TRIANGLE);
  ThrowIfDeviceError(tree.device, "geometry");
  auto* vf = static_cast<float*>(rtcSetNewGeometryBuffer(
      geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
      static_cast<std::size_t>(mesh.nV)));
  if (!vf) {
    rtcReleaseGeometry(geom);
    ThrowIfDeviceError(tree.device, "vertex buffer");
    throw std::bad_alloc();
  }
  for (std::int32_t i = 0; i < mesh.nV; ++i) {
    for (int k = 0; k < 3; ++k) {
      const std::size_t j = 3 * static_cast<std::size_t>(i) + k;
      vf[j] = NarrowToFloat((mesh.flatV[j] - frame.center[k]) * frame.scale);
    }
  }
  if (tree.groupStart.empty()) {
    rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, mesh.flatF, 0,
                               3 * sizeof(std::uint32_t), static_cast<std::size_t>(mesh.nF));
  } else {
    // One triangle per group of faces with the same corners: its first face.
    const std::size_t groups = tree.groupStart.size() - 1;
    auto* index = static_cast<std::int32_t*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(std::uint32_t), groups));
    if (!index) {
      rtcReleaseGeometry(geom);
      ThrowIfDeviceError(tree.device, "index buffer");
      throw std::bad_alloc();
    }
    for (std::size_t g = 0; g < groups; ++g) {
      const std::int32_t f = tree.groupFaces[static_cast<std::size_t>(tree.groupStart[g])];
      std::copy_n(mesh.flatF + 3 * static_cast<std::size_t>(f), 3, index + 3 * g);
    }
  }
  rtcCommitGeometry(geom);
  rtcAttachGeometry(tree.scene, geom);
  rtcReleaseGeometry(geom);
  rtcCommitScene(tree.scene);
  ThrowIfDeviceError(tree.device, "build");

  tree.frameCenter[0] = frame.center[0];
  tree.frameCenter[1] = frame.center[1];
  tree.frameCenter[2] = frame.center[2];
  tree.frameScale = frame.scale;
}

namespace {

// Searches the tree for the closest point to p (finite), looking no farther
// than `reach` (not squared; infinity: anywhere). Fills st.best when a face
// lies within reach (faces a little beyond may be found too); returns false
// when p could not be put in the tree's frame, so that nothing was searched.
bool SearchTree(const TreeState& tree, const double* p, double reach, QueryState& st) {
  RTCPointQuery q = TreeQuery(tree, p, st.slack);
  q.radius = reach < kInf ? SearchRadius(reach * reach, st.scale, st.slack)
                          : std::numeric_limits<float>::infinity();
  if (!(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z))) return false;
  RTCPointQueryContext context;
  rtcInitPointQueryContext(&context);
  rtcPointQuery(tree.scene, &q, &context, VisitFace, &st);
  return true;
}

}  // namespace

ClosestPoint QueryClosestPoint(const ClosestPointTree& whole, const double* p, double upperBound,
                               std::int64_t* tested) {
  const TreeState& tree = *whole.state;
  QueryState st{&tree, p, tree.frameScale, 0.0, ClosestPoint{}, false, 0};
  st.best.sqrD = kInf;
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return NoComparableFace(p);
  SearchTree(tree, p, upperBound, st);
  if (tested != nullptr) *tested = st.tested;
  if (!st.found) return ClosestPointBruteForce(tree.V, tree.F, tree.nF, p);
  return st.best;
}

bool QueryClosestPointWithin(const ClosestPointTree& whole, const double* p, double upperBound,
                             double limit, ClosestPoint& best, std::int64_t* tested) {
  const TreeState& tree = *whole.state;
  if (tested != nullptr) *tested = 0;
  if (!(limit < kInf)) {
    best = QueryClosestPoint(whole, p, upperBound, tested);
    return true;
  }
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
    best = NoComparableFace(p);
    return true;
  }
  QueryState st{&tree, p, tree.frameScale, 0.0, ClosestPoint{}, false, 0};
  st.best.sqrD = kInf;
  // Every face within the limit lies inside the search, so the closest one,
  // if it is within, is found exactly as by an unlimited search.
  const bool limitReaches = limit <= upperBound;
  const bool searched = SearchTree(tree, p, limitReaches ? limit : upperBound, st);
  if (tested != nullptr) *tested = st.tested;
  ClosestPoint found = st.best;
  if (!st.found) {
    if (searched && limitReaches) return false;  // no face within the limit
    found = ClosestPointBruteForce(tree.V, tree.F, tree.nF, p);
  }
  if (found.sqrD > limit * limit) return false;
  best = found;
  return true;
}

namespace {

struct CollectState {
  const TreeState* tree;
  const double* p;
  double limit;  // squared radius, with slack
  std::size_t maxRaw;  // entries before giving up (a face may come more than once)
  std::vector<std::int32_t>* faces;
  bool overflow;
};

bool CollectFace(RTCPointQueryFunctionArguments* args) {
  auto* st = static_cast<CollectState*>(args->userPtr);
  const TreeState& tree = *st->tree;
  const std::int32_t *first, *last;
  std::int32_t single;
  FacesOf(tree, args->primID, first, last, single);
  if (BoxSquaredDistance(st->p, CornerOf(tree.V, tree.F, *first, 0), CornerOf(tree.V, tree.F, *first, 1),
                         CornerOf(tree.V, tree.F, *first, 2)) > st->limit) {
    return false;
  }
  for (const std::int32_t* it = first; it != last; ++it) {
    const std::int32_t f = *it;
    double c[3];
    const double d = ClosestPointOnTriangle(st->p, CornerOf(tree.V, tree.F, f, 0),
                                            CornerOf(tree.V, tree.F, f, 1),
                                            CornerOf(tree.V, tree.F, f, 2), c);
    if (!(d <= st->limit)) continue;
    if (st->faces->size() >= st->maxRaw) {
      // Too crowded: end the search by shrinking its radius to nothing.
      st->overflow = true;
      args->query->radius = 0.0f;
      return true;
    }
    st->faces->push_back(f);
  }
  return false;
}

}  // namespace

bool CollectFacesWithin(const ClosestPointTree& whole, const double* p, double radius,
                        std::size_t maxFaces, std::vector<std::int32_t>& faces) {
  const TreeState& tree = *whole.state;
  faces.clear();
  const double slackRadius = radius * (1.0 + kRelativeSlack);
  CollectState st{&tree, p, slackRadius * slackRadius, 4 * maxFaces, &faces, false};
  double slack = 0.0;
  RTCPointQuery q = TreeQuery(tree, p, slack);
  q.radius = SearchRadius(radius * radius, tree.frameScale, slack);
  RTCPointQueryContext context;
  rtcInitPointQueryContext(&context);
  rtcPointQuery(tree.scene, &q, &context, CollectFace, &st);
  // A face split across several leaves of the tree is reported once per leaf.
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  return !st.overflow && faces.size() <= maxFaces;
}

ClosestPoint ClosestPointBruteForce(const double* V, const std::int32_t* F, std::int32_t nF,
                                    const double* p) {
  ClosestPoint best;
  best.sqrD = kInf;
  bool found = false;
  for (std::int32_t f = 0; f < nF; ++f) {
    double c[3];
    const double d = ClosestPointOnTriangle(p, CornerOf(V, F, f, 0), CornerOf(V, F, f, 1),
                                            CornerOf(V, F, f, 2), c);
    if (d < best.sqrD || (!found && d <= best.sqrD)) {
      best.sqrD = d;
      best.face = f;
      std::copy(c, c + 3, best.point);
      found = true;
    }
  }
  return found ? best : NoComparableFace(p);
}

}  // namespace texshift
