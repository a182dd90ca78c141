// texshift-pictures: composes the README's pictures from textures and meshes.
//
//   texshift-pictures layout OUT.png PANEL TEX MESH [TEX MESH ...]
//       each texture shrunk to PANEL × PANEL (box filter) with its mesh's UV
//       edges drawn over it, the panels side by side
//   texshift-pictures crop OUT.png U V SIZE PANEL TEX [TEX ...]
//       the square UV region [U, U + SIZE] × [V, V + SIZE] of each texture,
//       enlarged to PANEL × PANEL without filtering so single texels show,
//       the panels side by side
//   texshift-pictures errors OUT.png U V SIZE PANEL GAIN TRUTH TEX [TEX ...]
//       the crops of each TEX and of TRUTH in a row, and under each TEX its
//       difference from TRUTH (mean over the colour channels, times GAIN,
//       white on black), so errors too small to see in the colours show
//
// Textures are read and the picture written through the tool's own map
// layer (any format it reads; an 8-bit RGB PNG out). Values are shown as
// stored, clamped to [0, 1]. Deterministic: the same inputs give the same
// bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/mesh.hpp"
#include "texture/map_file.hpp"
#include "texture/texture.hpp"

namespace {

using texshift::Mesh;
using texshift::Texture;

constexpr int kGap = 8;  // background columns between panels

// An RGB picture being composed, row 0 at the top.
struct Canvas {
  int width = 0, height = 0;
  std::vector<float> rgb;  // width × height × 3
  void Set(int x, int y, float r, float g, float b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    float* p = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
    p[0] = r, p[1] = g, p[2] = b;
  }
  void Blend(int x, int y, float r, float g, float b, float a) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    float* p = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
    p[0] += a * (r - p[0]), p[1] += a * (g - p[1]), p[2] += a * (b - p[2]);
  }
};

Canvas MakeCanvas(int panels, int panel, int rows = 1) {
  Canvas c;
  c.width = panels * panel + (panels - 1) * kGap;
  c.height = rows * panel + (rows - 1) * kGap;
  c.rgb.assign(static_cast<std::size_t>(c.width) * c.height * 3, 1.0f);  // white background
  return c;
}

// Channel c of texel (x, y) of the input as a display value: grey maps show
// grey, the rest their first three channels.
float Channel(Texture& t, int x, int y, int c) {
  const int k = t.channels >= 3 ? c : 0;
  const float v = t.InPlane(k)[static_cast<std::size_t>(y) * t.width + x];
  return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// Texture `t` shrunk (box filter over the input texels each panel texel
// covers) into the panel at column `left`.
void DrawShrunk(Texture& t, int left, int panel, Canvas& c) {
  for (int py = 0; py < panel; ++py) {
    const int y0 = static_cast<int>(static_cast<long long>(py) * t.height / panel);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(py + 1) * t.height / panel));
    for (int px = 0; px < panel; ++px) {
      const int x0 = static_cast<int>(static_cast<long long>(px) * t.width / panel);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(px + 1) * t.width / panel));
      double sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          for (int k = 0; k < 3; ++k) sum[k] += Channel(t, x, y, k);
      const double n = static_cast<double>(y1 - y0) * (x1 - x0);
      c.Set(left + px, py, static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n),
            static_cast<float>(sum[2] / n));
    }
  }
}

// The UV edges of `mesh`'s faces drawn over the panel at column `left`: thin
// half-transparent dark lines, each edge once per face side.
void DrawEdges(const Mesh& mesh, int left, int panel, Canvas& c) {
  const auto at = [&](std::int32_t tc, double& x, double& y) {
    x = mesh.flatTC[2 * static_cast<std::size_t>(tc)] * panel;
    y = (1.0 - mesh.flatTC[2 * static_cast<std::size_t>(tc) + 1]) * panel;
  };
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    for (int e = 0; e < 3; ++e) {
      double xa, ya, xb, yb;
      at(mesh.flatFTC[3 * static_cast<std::size_t>(f) + e], xa, ya);
      at(mesh.flatFTC[3 * static_cast<std::size_t>(f) + (e + 1) % 3], xb, yb);
      if (!std::isfinite(xa + ya + xb + yb)) continue;
      const int steps = static_cast<int>(std::ceil(std::max(std::abs(xb - xa), std::abs(yb - ya)))) + 1;
      if (steps > 4 * panel) continue;  // an edge across the whole layout: a wrapped seam
      for (int s = 0; s <= steps; ++s) {
        const double t = static_cast<double>(s) / steps;
        const int x = static_cast<int>(std::floor(xa + t * (xb - xa)));
        const int y = static_cast<int>(std::floor(ya + t * (yb - ya)));
        if (x < 0 || x >= panel) continue;
        c.Blend(left + x, y, 0.05f, 0.05f, 0.1f, 0.35f);
      }
    }
  }
}

// The square UV region at (u, v) of side `size` of `t`, enlarged into the
// panel at column `left`, nearest texel.

// Texel (x, y) of `t` for the crop pixel (px, py) of the square UV region at
// (u, v) of side `size` in a PANEL × PANEL panel, nearest texel.
void CropTexel(const Texture& t, double u, double v, double size, int panel, int px, int py, int& x,
               int& y) {
  const double tv = v + size * (1.0 - (py + 0.5) / panel);
  const double tu = u + size * (px + 0.5) / panel;
  y = std::clamp(static_cast<int>(std::floor((1.0 - tv) * t.height)), 0, t.height - 1);
  x = std::clamp(static_cast<int>(std::floor(tu * t.width)), 0, t.width - 1);
}

// The square UV region at (u, v) of side `size` of `t`, enlarged into the
// panel at column `left`, nearest texel.
void DrawCrop(Texture& t, double u, double v, double size, int left, int panel, Canvas& c) {
  for (int py = 0; py < panel; ++py) {
    for (int px = 0; px < panel; ++px) {
      int x, y;
      CropTexel(t, u, v, size, panel, px, py, x, y);
      c.Set(left + px, py, Channel(t, x, y, 0), Channel(t, x, y, 1), Channel(t, x, y, 2));
    }
  }
}

// The difference of `t` from `truth` (same size) over the crop region,
// mean of the three colour channels times `gain`, into the panel at
// (left, top): white where large, black where none.
void DrawErrors(Texture& t, Texture& truth, double u, double v, double size, double gain, int left,
                int top, int panel, Canvas& c) {
  for (int py = 0; py < panel; ++py) {
    for (int px = 0; px < panel; ++px) {
      int x, y;
      CropTexel(t, u, v, size, panel, px, py, x, y);
      double e = 0.0;
      for (int k = 0; k < 3; ++k) e += std::fabs(Channel(t, x, y, k) - Channel(truth, x, y, k)) / 3.0;
      const float g = static_cast<float>(std::min(1.0, gain * e));
      c.Set(left + px, top + py, g, g, g);
    }
  }
}

void Write(const Canvas& c, const char* path) {
  Texture out;
  out.channels = 3;
  out.sampleType = texshift::SampleType::UInt8;
  out.width = out.outWidth = c.width;
  out.height = out.outHeight = c.height;
  const std::size_t n = static_cast<std::size_t>(c.width) * c.height;
  for (int k = 0; k < 3; ++k) {
    out.AccPlane(k).resize(n);
    for (std::size_t i = 0; i < n; ++i) out.AccPlane(k)[i] = c.rgb[3 * i + k];
  }
  out.weight.assign(n, 1.0f);
  texshift::PendingFile pending;
  texshift::WriteReplacement(path, pending,
                             [&](const texshift::PendingFile& p) { texshift::EncodeMap(out, p, true); });
  texshift::CommitReplacement(pending);
}

void Load(Texture& t, const char* path) { texshift::ReadMap(t, path, true); }

int Panel(const char* text) {
  const int panel = std::atoi(text);
  if (panel < 16 || panel > 4096) throw std::invalid_argument("panel size must be 16 to 4096");
  return panel;
}

int Run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "layout" && argc >= 6 && (argc - 4) % 2 == 0) {
    const int panel = Panel(argv[3]);
    const int panels = (argc - 4) / 2;
    Canvas c = MakeCanvas(panels, panel);
    for (int i = 0; i < panels; ++i) {
      Texture t;
      Load(t, argv[4 + 2 * i]);
      Mesh mesh;
      mesh.ParseObj(argv[5 + 2 * i]);
      mesh.TakeParsedObj(argv[5 + 2 * i]);
      texshift::ValidateMesh(mesh, false);
      const int left = i * (panel + kGap);
      DrawShrunk(t, left, panel, c);
      DrawEdges(mesh, left, panel, c);
    }
    Write(c, argv[2]);
    return 0;
  }
  if (mode == "crop" && argc >= 8) {
    const double u = std::atof(argv[3]), v = std::atof(argv[4]), size = std::atof(argv[5]);
    if (!(size > 0.0 && size <= 1.0)) throw std::invalid_argument("crop size must be in (0, 1]");
    const int panel = Panel(argv[6]);
    const int panels = argc - 7;
    Canvas c = MakeCanvas(panels, panel);
    for (int i = 0; i < panels; ++i) {
      Texture t;
      Load(t, argv[7 + i]);
      DrawCrop(t, u, v, size, i * (panel + kGap), panel, c);
    }
    Write(c, argv[2]);
    return 0;
  }
  if (mode == "errors" && argc >= 10) {
    const double u = std::atof(argv[3]), v = std::atof(argv[4]), size = std::atof(argv[5]);
    if (!(size > 0.0 && size <= 1.0)) throw std::invalid_argument("crop size must be in (0, 1]");
    const int panel = Panel(argv[6]);
    const double gain = std::atof(argv[7]);
    if (!(gain > 0.0 && gain < 1e6)) throw std::invalid_argument("gain must be in (0, 1e6)");
    const int panels = argc - 8;  // the textures, then the truth
    Canvas c = MakeCanvas(panels, panel, 2);
    Texture truth;
    Load(truth, argv[8]);
    DrawCrop(truth, u, v, size, (panels - 1) * (panel + kGap), panel, c);
    for (int i = 0; i + 1 < panels; ++i) {
      Texture t;
      Load(t, argv[9 + i]);
      if (t.width != truth.width || t.height != truth.height) {
        throw std::invalid_argument(std::string(argv[9 + i]) + ": not the size of the truth");
      }
      const int left = i * (panel + kGap);
      DrawCrop(t, u, v, size, left, panel, c);
      DrawErrors(t, truth, u, v, size, gain, left, panel + kGap, panel, c);
    }
    Write(c, argv[2]);
    return 0;
  }
  std::fprintf(stderr,
               "usage: texshift-pictures layout OUT.png PANEL TEX MESH [TEX MESH ...]\n"
               "       texshift-pictures crop OUT.png U V SIZE PANEL TEX [TEX ...]\n"
               "       texshift-pictures errors OUT.png U V SIZE PANEL GAIN TRUTH TEX [TEX ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "texshift-pictures: error: %s\n", e.what());
    return 1;
  }
}
