// The example meshes written as OBJ text.
#include "example.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace texshift::example {
namespace {

// Buffered writer on a C stream; keeps the first error and reports it on Finish.
struct TextOut {
  std::FILE* file = nullptr;
  std::string path;
  std::vector<char> buf;
  std::size_t used = 0;
  bool failed = false;
  int err = 0;

  // Empties the buffer into the file. After the first error nothing more is written, yet `used`
  // still drops to 0, so callers can keep appending without checks and the error is raised once at
  // the end.
  void Flush() {
    if (used > 0 && !failed && std::fwrite(buf.data(), 1, used, file) != used) {
      failed = true;
      // Saved at once, because later library calls such as fclose may change errno.
      err = errno;
    }
    used = 0;
  }
  // Makes room for at least `n` more bytes.
  char* Reserve(std::size_t n) {
    // A flush empties the buffer but does not enlarge it, so `n` must not exceed buf.size(). The
    // caller writes at the returned pointer and advances `used` itself.
    if (buf.size() - used < n) Flush();
    return buf.data() + used;
  }
  void Put(const char* s) {
    const std::size_t n = std::strlen(s);
    char* p = Reserve(n);
    std::memcpy(p, s, n);
    used += n;
  }
  void Char(char c) {
    *Reserve(1) = c;
    ++used;
  }
  void Int(long long v) {
    // A 64-bit value takes at most 20 characters, so to_chars has room; its end pointer gives the
    // new fill level.
    char* p = Reserve(32);
    used = static_cast<std::size_t>(std::to_chars(p, p + 32, v).ptr - buf.data());
  }
  // Shortest text that reads back to the same double.
  void Double(double v) {
    char* p = Reserve(64);
    const auto res = std::to_chars(p, p + 64, v);
    used = static_cast<std::size_t>(res.ptr - buf.data());
  }
  // `decimals` digits after the point, as modelling tools write numbers.
  void Fixed(double v, int decimals) {
    // The largest double has 309 digits before the point; with a sign, the point and 6 decimals
    // that is 317 characters.
    char* p = Reserve(400);
    const auto res = std::to_chars(p, p + 400, v, std::chars_format::fixed, decimals);
    used = static_cast<std::size_t>(res.ptr - buf.data());
  }
};

// Area-weighted vertex normals of the mesh (nV × 3), unit length where defined.
std::vector<double> VertexNormals(const ExampleMesh& mesh) {
  std::vector<double> N(mesh.V.size(), 0.0);
  for (std::size_t f = 0; f < mesh.F.size(); f += 3) {
    const double* a = &mesh.V[3 * static_cast<std::size_t>(mesh.F[f])];
    const double* b = &mesh.V[3 * static_cast<std::size_t>(mesh.F[f + 1])];
    const double* c = &mesh.V[3 * static_cast<std::size_t>(mesh.F[f + 2])];
    const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double g[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The cross product is left unnormalised: its length is twice the triangle's area, which gives
    // the weighting. Edges (2,0,0) and (0,1,0) give (0,0,2) for an area of 1.
    const double n[3] = {e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0]};
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) N[3 * static_cast<std::size_t>(mesh.F[f + k]) + d] += n[d];
    }
  }
  for (std::size_t v = 0; v < N.size(); v += 3) {
    const double len = std::sqrt(N[v] * N[v] + N[v + 1] * N[v + 1] + N[v + 2] * N[v + 2]);
    // A vertex that no face uses, or whose face normals cancel, keeps a zero normal instead of
    // dividing by zero.
    if (len > 0.0) {
      for (int d = 0; d < 3; ++d) N[v + d] /= len;
    }
  }
  return N;
}

}  // namespace

void WriteObj(const ExampleMesh& mesh, const std::string& path, bool normals) {
  // Comes before fopen, because "wb" truncates an existing file: a mesh that is rejected here
  // leaves it untouched.
  CheckMesh(mesh);
  TextOut out;
  out.path = path;
  out.file = std::fopen(path.c_str(), "wb");
  if (!out.file) {
    throw std::runtime_error("cannot open " + path + " for writing: " + std::strerror(errno));
  }
  // Must precede the first Put, since the buffer starts empty and Reserve never grows it.
  out.buf.resize(std::size_t(1) << 20);
  out.Put("# texshift example mesh\n");
  if (normals) {
    // As modelling tools write a smooth-shaded object: fixed decimals, one
    // normal per vertex, a smoothing group and a material.
    out.Put("mtllib example.mtl\no surface\n");
    // Six decimals round the positions (0.1234567 becomes 0.123457); the branch without normals
    // keeps the exact doubles.
    for (std::size_t v = 0; v < mesh.V.size(); v += 3) {
      out.Put("v ");
      for (int d = 0; d < 3; ++d) {
        if (d > 0) out.Char(' ');
        out.Fixed(mesh.V[v + d], 6);
      }
      out.Char('\n');
    }
    for (std::size_t t = 0; t < mesh.TC.size(); t += 2) {
      out.Put("vt ");
      out.Fixed(mesh.TC[t], 6);
      out.Char(' ');
      out.Fixed(mesh.TC[t + 1], 6);
      out.Char('\n');
    }
    const std::vector<double> N = VertexNormals(mesh);
    // One row per vertex in the order of V, so the faces below can reuse the vertex index as the
    // normal index.
    for (std::size_t v = 0; v < N.size(); v += 3) {
      out.Put("vn ");
      for (int d = 0; d < 3; ++d) {
        if (d > 0) out.Char(' ');
        out.Fixed(N[v + d], 4);
      }
      out.Char('\n');
    }
    out.Put("s 1\nusemtl surface\n");
  } else {
    for (std::size_t v = 0; v < mesh.V.size(); v += 3) {
      out.Put("v ");
      out.Double(mesh.V[v]);
      out.Char(' ');
      out.Double(mesh.V[v + 1]);
      out.Char(' ');
      out.Double(mesh.V[v + 2]);
      out.Char('\n');
    }
    for (std::size_t t = 0; t < mesh.TC.size(); t += 2) {
      out.Put("vt ");
      out.Double(mesh.TC[t]);
      out.Char(' ');
      out.Double(mesh.TC[t + 1]);
      out.Char('\n');
    }
    out.Put("g surface\n");
  }
  for (std::size_t f = 0; f < mesh.F.size(); f += 3) {
    out.Char('f');
    for (int c = 0; c < 3; ++c) {
      out.Char(' ');
      // OBJ counts from 1. Widening before the + 1 keeps a 32-bit index at its maximum from
      // overflowing. Vertex 0 with texcoord 4 gives "1/5", or "1/5/1" with normals.
      out.Int(static_cast<long long>(mesh.F[f + c]) + 1);
      out.Char('/');
      out.Int(static_cast<long long>(mesh.FTC[f + c]) + 1);
      if (normals) {
        out.Char('/');
        out.Int(static_cast<long long>(mesh.F[f + c]) + 1);
      }
    }
    out.Char('\n');
  }
  out.Flush();
  // Closed even after a failed write, to release the handle. The C stream may hold data of its own
  // until now, so a full disk can show up only here.
  const bool closeFailed = std::fclose(out.file) != 0;
  if (out.failed || closeFailed) {
    // The stored error wins, as it came first and fclose may have overwritten errno.
    const int err = out.failed ? out.err : errno;
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
  }
}

}  // namespace texshift::example
