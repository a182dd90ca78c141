#include "app/wrap_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <strings.h>
#include <sys/stat.h>

#include "app/run_warnings.hpp"
#include "app/step.hpp"
#include "common/quoted.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh/mesh_view.hpp"
#include "mesh/mtl_file.hpp"
#include "texel/tile_faces.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

// Grid side the target's repeated copies are compared on.
constexpr std::int32_t kOverlapGrid = 512;

// Share of the target's covered unit square that two copies may cover at
// once before a warning: faces that share an edge through a texel centre
// count there twice.
constexpr double kOverlapWarned = 0.01;

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return a == b;
}

// The twice signed area of polygon xs, ys (n corners).
double Area2(const double* xs, const double* ys, int n) {
  double a = 0.0;
  for (int i = 0; i < n; ++i) {
    const int j = i + 1 == n ? 0 : i + 1;
    a += xs[i] * ys[j] - xs[j] * ys[i];
  }
  return a;
}

// Twice the area of triangle (u, v) that lies inside [0, 1]²: the triangle
// clipped against the square's four sides one after another.
double Area2InsideUnit(const double* u, const double* v) {
  double xs[16], ys[16];
  int n = 3;
  for (int c = 0; c < 3; ++c) xs[c] = u[c], ys[c] = v[c];
  for (int side = 0; side < 4 && n > 0; ++side) {
    // Inside of side s: x ≥ 0, x ≤ 1, y ≥ 0, y ≤ 1.
    const auto inside = [side](double x, double y) {
      return side == 0 ? x >= 0.0 : side == 1 ? x <= 1.0 : side == 2 ? y >= 0.0 : y <= 1.0;
    };
    const auto cross = [side](double x0, double y0, double x1, double y1, double& x, double& y) {
      const double edge = side == 1 || side == 3 ? 1.0 : 0.0;
      const double a = side < 2 ? x0 : y0, b = side < 2 ? x1 : y1;
      const double t = (edge - a) / (b - a);
      x = side < 2 ? edge : x0 + t * (x1 - x0);
      y = side < 2 ? y0 + t * (y1 - y0) : edge;
    };
    double ox[16], oy[16];
    int m = 0;
    for (int i = 0; i < n && m + 2 <= 16; ++i) {
      const int j = i + 1 == n ? 0 : i + 1;
      const bool in0 = inside(xs[i], ys[i]), in1 = inside(xs[j], ys[j]);
      if (in0) ox[m] = xs[i], oy[m] = ys[i], ++m;
      if (in0 != in1) {
        cross(xs[i], ys[i], xs[j], ys[j], ox[m], oy[m]);
        ++m;
      }
    }
    n = m;
    for (int i = 0; i < n; ++i) xs[i] = ox[i], ys[i] = oy[i];
  }
  return n >= 3 ? std::fabs(Area2(xs, ys, n)) : 0.0;
}

bool IsGltfOrFbx(const std::string& path) {
  const MeshFormat f = MeshFormatOf(path);
  return f == MeshFormat::Gltf || f == MeshFormat::Glb || f == MeshFormat::Fbx;
}

// A percentage for a warning line: one decimal, "less than 0.1%" below it.
std::string Percent(double share) {
  if (share < 0.001) return "less than 0.1%";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * share);
  return text;
}

// The materials of an OBJ source with the textures its MTL files name, for
// telling which one a file map stands for: read quietly (the @NAME maps'
// reading has its log lines; a file that cannot be read names nothing).
std::vector<MeshMaterial> ObjMaterialTextures(const Options& o, const Mesh& source) {
  static const std::vector<std::string> kStatements = {"map_Kd", "map_Ka", "map_Ks", "map_Ns", "map_d",
                                                       "map_Ke", "map_Pr", "map_Pm", "map_Ps", "map_Bump",
                                                       "bump",   "disp",   "norm",   "refl",  "decal"};
  std::vector<MeshMaterial> materials;
  for (const MeshMaterial& m : source.materials) materials.push_back(MeshMaterial{m.name, {}});
  for (const std::string& file : MaterialLibraryFiles(source, o.sourceMesh)) {
    std::vector<std::string> warnings;
    try {
      ReadMtlFile(file, kStatements, FolderOf(o.sourceMesh), materials, warnings);
    } catch (const std::exception&) {
      // Not read, it names no texture; the run goes on as without it.
    }
  }
  return materials;
}

}  // namespace

void WrapWarning(const std::string& file, const std::string& what) { Warn(file, what); }

const MaterialTexture* MaterialTextureOfFile(const Mesh& mesh, const std::string& file) {
  for (const MeshMaterial& m : mesh.materials) {
    for (const MaterialTexture& t : m.textures) {
      if (!t.path.empty() && SameFile(t.path, file)) return &t;
    }
  }
  return nullptr;
}

double UvAreaOutsideUnit(const Mesh& mesh) {
  double whole = 0.0, inside = 0.0;
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    double u[3], v[3];
    bool finite = true;
    for (int c = 0; c < 3; ++c) {
      const std::size_t tc = static_cast<std::size_t>(mesh.flatFTC[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c)]);
      u[c] = mesh.flatTC[2 * tc];
      v[c] = mesh.flatTC[2 * tc + 1];
      finite = finite && std::isfinite(u[c]) && std::isfinite(v[c]);
    }
    if (!finite) continue;
    const double a = std::fabs(Area2(u, v, 3));
    if (!std::isfinite(a)) continue;
    whole += a;
    inside += Area2InsideUnit(u, v);
  }
  if (!(whole > 0.0)) return 0.0;
  return std::min(1.0, std::max(0.0, 1.0 - inside / whole));
}

bool UvsLeaveUnit(const Mesh& mesh) {
  for (std::size_t i = 0; i < mesh.flatFTC.size(); ++i) {
    const std::size_t tc = static_cast<std::size_t>(mesh.flatFTC[i]);
    const double u = mesh.flatTC[2 * tc], v = mesh.flatTC[2 * tc + 1];
    if (!(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)) return true;
  }
  return false;
}

std::vector<WrapModes> SourceWrapModes(const Options& o, const Mesh& source) {
  std::vector<WrapModes> modes(o.maps.size(), ClampBoth());
  bool measured = false, mtlRead = false;
  double outside = 0.0;
  Mesh obj;  // an OBJ source's materials with their MTL textures, once read
  // Where no UV leaves the unit square the rules agree but at its far edges
  // (u or v exactly 1), which such runs keep reading as they always have.
  const bool leaves = o.wrap || UvsLeaveUnit(source);
  for (std::size_t k = 0; k < o.maps.size() && leaves; ++k) {
    const std::string& in = o.maps[k].in;
    if (IsMaterialInput(o, in) || IsTilePattern(in) || o.clamp) continue;
    if (o.wrap) {
      modes[k] = RepeatBoth();
      continue;
    }
    const bool isObj = MeshFormatOf(o.sourceMesh) == MeshFormat::Obj;
    if (isObj && !mtlRead) {
      obj.materials = ObjMaterialTextures(o, source);
      mtlRead = true;
    }
    if (const MaterialTexture* t = MaterialTextureOfFile(isObj ? obj : source, in)) {
      modes[k] = t->wrap;
      continue;
    }
    if (!measured) {
      outside = UvAreaOutsideUnit(source);
      measured = true;
    }
    if (!(outside > 0.0)) continue;
    if (!IsGltfOrFbx(o.sourceMesh)) {
      // An OBJ file declares nothing for a texture its MTL does not name:
      // held at the edge as ever, and said so.
      WrapWarning(in, Percent(outside) + " of the source's UV area lies outside [0, 1] and no MTL texture of " +
                          Quoted(o.sourceMesh) + " is this file; read held at the edge texels (give --wrap to "
                          "repeat it, or --clamp to say so)");
      continue;
    }
    modes[k] = RepeatBoth();
    WrapWarning(in, Percent(outside) + " of the source's UV area lies outside [0, 1] and no material of " +
                        Quoted(o.sourceMesh) + " names this file; read as REPEAT, as glTF's default sampler "
                        "(give --clamp to hold UVs at the edge instead)");
  }
  return modes;
}

WrapModes TargetWrapModes(const Options& o, const Mesh& target) {
  if (o.clamp) return ClampBoth();
  // A run that writes tiles keeps its single files as they were: the
  // target's UVs outside [0, 1] are its tiles.
  if (o.maps.empty() || IsTilePattern(o.coverage)) return ClampBoth();
  for (const MapFiles& m : o.maps) {
    if (IsTilePattern(m.out)) return ClampBoth();
  }
  const MapFiles* first = &o.maps[0];
  if (!UvsLeaveUnit(target)) return ClampBoth();
  WrapModes modes = RepeatBoth();
  bool declared = o.wrap;
  if (!o.wrap && IsMaterialInput(o, first->in)) {
    const std::string kind = first->in.substr(1);
    bool found = false;
    for (const MeshMaterial& m : target.materials) {
      for (const MaterialTexture& t : m.textures) {
        if (!found && strcasecmp(t.kind.c_str(), kind.c_str()) == 0) {
          modes = t.wrap;
          found = true;
        }
      }
    }
    declared = found;
  }
  if (!declared) {
    WrapWarning(o.targetMesh, Percent(UvAreaOutsideUnit(target)) + " of the target's UV area lies outside [0, 1] "
                              "and no texture of it declares how " + Quoted(first->out) + " repeats; painted as "
                              "REPEAT (give --wrap to say so, or --clamp to paint only [0, 1])");
  }
  if (!Repeats(modes)) return modes;
  const double share = WrappedOverlapShare(MeshView(target), modes, kOverlapGrid);
  if (share > kOverlapWarned) {
    WrapWarning(o.targetMesh, "the target's UVs leave [0, 1] and its repeated faces cover one another over " +
                                  Percent(share) + " of what they cover in the unit square; overlapping faces "
                                  "paint the same texels (write a <UDIM> output to keep the tiles apart)");
  }
  return modes;
}

}  // namespace texshift
