// texshift-fuzz-seeds DIR: writes the fuzz harnesses' seed corpora, DIR/obj,
// DIR/exr, DIR/image, DIR/gltf and DIR/assimp (the last two: mesh_seeds.hpp): small meshes and textures from the example
// generator, OBJ snippets covering the syntax the reader knows, EXR files in
// every compression, storage and channel layout the RGBA reader accepts
// (plus a deep file it must refuse), and PNG, TIFF, TGA, JPEG, BMP and HDR
// files in their channel layouts, depths and compressions, each prefixed by
// the byte that makes the image harness read it in its format. Each file
// stays far below the harnesses' 64 KiB input limit.
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>

#include <OpenImageIO/imageio.h>

#include "mesh_seeds.hpp"

#include "example/example.hpp"
#include "fuzz_input.hpp"

namespace {

namespace ex = texshift::example;

// One hand-written OBJ seed. The name becomes the file stem under obj, and the text is written as
// it stands with no leading format byte, because the OBJ harnesses take the whole input as OBJ
// text.
struct ObjSnippet {
  const char* name;
  const char* text;
};

// Small OBJ files, each reaching a different part of the reader or of the
// validation that follows it.
const ObjSnippet kObjSnippets[] = {
    {"triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"},
    {"quad", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n"},
    {"pentagon_concave",
     "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 1 0.5 0\nv 0 2 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt .5 .25\nvt 0 1\n"
     "f 1/1 2/2 3/3 4/4 5/5\n"},
    {"normals_and_relative",
     "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
     "f -3/-3/-1 -2/-2/-1 -1/-1/-1\nf 1//1 2//1 3//1\n"},
    {"groups_objects_materials",
     "mtllib none.mtl\no first\ng a b\nusemtl red\ns 1\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0 0\n"
     "vt 1 0\nvt 0 1\nf 1/1 2/2 3/3\ng second\ns off\nf 3/3 2/2 1/1\no other\nf 1/2 2/3 3/1\n"},
    {"lines_points_first", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\np 1 2\ng tri\nvt 0 0\nf 1/1 2/1 3/1\n"},
    {"colours_weights_tags",
     "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nvw 0 0 0.5 1 0.5\nt crease 2/1/0 1 2 0.5\n"
     "vt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"},
    {"numbers", "v 1e-3 -2.5E+2 .5\nv +1 -.25 1e300\nv nan inf -inf\nvt 1e-40 3\nvt 0 0\nvt 1 1\n"
                "f 1/1 2/2 3/3\n"},
    {"crlf_comments", "# comment\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\n\r\n  \tvt 0 0\r\nvt 1 0\r\n"
                      "vt 0 1\r\nf 1/1 2/2 3/3\r\n"},
    {"index_errors", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 4/9\nf -7/1 2 3\n"},
    {"zero_index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 0/1\n"},
    {"material_library",
     "newmtl a\nKd 1 0 0\nmap_Kd -o 0.5 0 0 -s 2 -bm 1 -clamp on -mm 0 1 t a.png\nnewmtl b\n"
     "bump -imfchan r -blendu off b.png\nnorm c:\\maps\\n.png\nmap_Kd /abs/missing/x.png\r\nmap_kd\n"},
    {"degenerate", "v 0 0 0\nv 0 0 0\nv 0 0 0\nv 1 1 1\nvt 0 0\nvt 0 0\nf 1/1 2/2 3/1\nf 1/1 2/1\n"
                   "f 1/1 1/1 1/1 4/2 4/2\n"},
};

// Binary mode keeps the CRLF endings of the snippets and the raw image bytes unchanged on every
// platform. A failed open leaves the stream in its failed state, so the insertion writes nothing
// and the check after it throws.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  // Inserting a std::string writes size() bytes, zero bytes included, which the image seeds need
  // for their format byte and binary content.
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

// A smooth test pattern, so the lossy compressors have something to do.
std::vector<Imf::Rgba> Pattern(int w, int h) {
  std::vector<Imf::Rgba> px(static_cast<size_t>(w) * h);
  // Rows lie one after another without padding, the layout the callers' strides rely on. For w =
  // 8, pixel (2, 1) is element 10 and gets red 0.2, green 0.2, blue sin(1.5) and, since 2 + 1 is
  // odd, alpha 1.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[x + y * w] = Imf::Rgba(0.1f * x, 0.2f * y, std::sin(0.5f * (x + y)), (x + y) % 2 ? 1.0f : 0.5f);
  return px;
}

// Writes one scan-line file whose pixels cover exactly the given window, which need not start at
// the origin. The channels argument picks what is stored of the RGBA pattern, including the
// luminance and chroma forms that the library derives from it.
void WriteScanline(const std::filesystem::path& path, Imf::Compression compression,
                   const Imath::Box2i& window, Imf::LineOrder order, Imf::RgbaChannels channels) {
  // Both corners of the box belong to the window, hence the + 1: x from -3 to 4 is 8 columns, y
  // from 5 to 9 is 5 rows.
  const int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
  const std::vector<Imf::Rgba> px = Pattern(w, h);
  // The window is passed as display window and as data window, so an offset image has no border
  // around its data.
  Imf::Header header(window, window, 1.0f, Imath::V2f(0, 0), 1.0f, order, compression);
  Imf::RgbaOutputFile file(path.c_str(), header, channels);
  // The library addresses a pixel as base + x + y * w in window coordinates, so the base is
  // shifted to make the window's minimum corner land on px[0]. For the window (-3, 5) to (4, 9)
  // the shift is +3 - 40 = -37: pixel (-3, 5) gives -3 + 40 - 37 = 0, and pixel (4, 9) gives 4 +
  // 72 - 37 = 39, the last of the 40.
  file.setFrameBuffer(px.data() - window.min.x - static_cast<ptrdiff_t>(window.min.y) * w, 1, w);
  file.writePixels(h);
}

// Writes a 12 by 8 image in 4 by 4 tiles with every level the mode asks for. Sizes are halved and
// rounded down, so a mipmap has the levels 12x8, 6x4, 3x2 and 1x1, while a ripmap combines the 4
// widths with the 4 heights into 16 levels.
void WriteTiled(const std::filesystem::path& path, Imf::LevelMode mode, Imf::Compression compression) {
  const int w = 12, h = 8;
  const std::vector<Imf::Rgba> px = Pattern(w, h);
  Imf::Header header(w, h);
  header.compression() = compression;
  Imf::TiledRgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA, 4, 4, mode, Imf::ROUND_DOWN);
  // Every level is written from the full-size pattern, read with steps.
  for (int ly = 0; ly < file.numYLevels(); ++ly) {
    for (int lx = 0; lx < file.numXLevels(); ++lx) {
      // Only a ripmap has levels with different x and y numbers. For a mipmap the loops visit 16
      // pairs and keep the 4 on the diagonal; with one level, (0, 0) is the sole pair.
      if (mode != Imf::RIPMAP_LEVELS && lx != ly) continue;
      // The row stride stays at 12 on every level, so a smaller level takes the top-left corner of
      // the pattern: level (1, 1) stores x 0 to 5 and y 0 to 3.
      file.setFrameBuffer(px.data(), 1, w);
      // Tile ranges include both ends, hence the - 1. Level (0, 0) has 3 by 2 tiles and writes 0
      // to 2 and 0 to 1; level (1, 1) has 2 by 1, the second tile only half filled.
      file.writeTiles(0, file.numXTiles(lx) - 1, 0, file.numYTiles(ly) - 1, lx, ly);
    }
  }
}

// Float and integer channels, with a sub-sampled one, through the general API.
void WriteMixedChannels(const std::filesystem::path& path) {
  // Both sides must stay multiples of 2, because channel S is sampled at every second column and
  // row and the library rejects a data window that such a channel does not divide evenly.
  const int w = 8, h = 4;
  Imf::Header header(w, h);
  header.compression() = Imf::ZIP_COMPRESSION;
  header.channels().insert("R", Imf::Channel(Imf::FLOAT));
  header.channels().insert("G", Imf::Channel(Imf::FLOAT));
  header.channels().insert("B", Imf::Channel(Imf::HALF));
  header.channels().insert("Z", Imf::Channel(Imf::UINT));
  header.channels().insert("S", Imf::Channel(Imf::FLOAT, 2, 2));
  // The frame buffer keeps plain pointers into these vectors, so they must live, and not be
  // resized, until writePixels has run.
  std::vector<float> r(w * h), g(w * h), s(w * h);
  std::vector<half> b(w * h);
  std::vector<unsigned> z(w * h);
  for (int i = 0; i < w * h; ++i) {
    r[i] = 0.25f * i;
    g[i] = -1.0f * i;
    b[i] = 1.0f / (1 + i);
    z[i] = 7u * i;
    s[i] = 0.5f;
  }
  // Each slice must have the pixel type and sampling of the header channel of the same name; the
  // library refuses the frame buffer otherwise.
  Imf::FrameBuffer fb;
  fb.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(r.data()), sizeof(float), sizeof(float) * w));
  fb.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(g.data()), sizeof(float), sizeof(float) * w));
  fb.insert("B", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(b.data()), sizeof(half), sizeof(half) * w));
  fb.insert("Z", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(z.data()), sizeof(unsigned), sizeof(unsigned) * w));
  // For a sub-sampled slice the library divides x and y by the sampling before applying the
  // strides. The 4 by 2 stored samples therefore come from columns 0 to 3 of rows 0 and 1, and the
  // rest of s is not read.
  fb.insert("S", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(s.data()), sizeof(float), sizeof(float) * w, 2, 2));
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(fb);
  file.writePixels(h);
}

// Writes two flat scan-line parts of equal size into one file. All headers are collected first
// because the file's constructor needs every part's header before any pixels can be written.
void WriteMultiPart(const std::filesystem::path& path) {
  const int w = 4, h = 4;
  std::vector<Imf::Header> headers;
  for (const char* name : {"beauty", "extra"}) {
    Imf::Header header(w, h);
    // In a multi-part file each part needs a type and a name that no other part has.
    header.setName(name);
    header.setType(Imf::SCANLINEIMAGE);
    header.compression() = Imf::RLE_COMPRESSION;
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    header.channels().insert("G", Imf::Channel(Imf::HALF));
    headers.push_back(header);
  }
  // One constant buffer serves both channels of both parts, since only the file's structure
  // matters here.
  std::vector<half> data(w * h, half(0.75f));
  Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
  for (int p = 0; p < 2; ++p) {
    Imf::OutputPart part(file, p);
    Imf::FrameBuffer fb;
    for (const char* c : {"R", "G"}) {
      fb.insert(c, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(data.data()), sizeof(half), sizeof(half) * w));
    }
    part.setFrameBuffer(fb);
    part.writePixels(h);
  }
}

// Writes a 2 by 2 deep image with one sample per pixel. Deep data takes two tables: the sample
// count of each pixel, and a pointer from each pixel to its samples.
void WriteDeep(const std::filesystem::path& path) {
  const int w = 2, h = 2;
  Imf::Header header(w, h);
  header.setType(Imf::DEEPSCANLINE);
  header.compression() = Imf::ZIPS_COMPRESSION;
  header.channels().insert("R", Imf::Channel(Imf::HALF));
  std::vector<unsigned> counts(w * h, 1);
  std::vector<half> values(w * h, half(0.5f));
  std::vector<half*> pointers(w * h);
  // With a count of 1, one element of values is a pixel's whole sample list. Higher counts would
  // need room for that many consecutive values behind each pointer.
  for (int i = 0; i < w * h; ++i) pointers[i] = &values[i];
  Imf::DeepFrameBuffer fb;
  fb.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()),
                                       sizeof(unsigned), sizeof(unsigned) * w));
  // The base is the pointer table, so the x and y strides step over pointers; the last argument is
  // the distance between samples within one pixel.
  fb.insert("R", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(pointers.data()), sizeof(half*),
                                sizeof(half*) * w, sizeof(half)));
  Imf::DeepScanLineOutputFile file(path.c_str(), header);
  file.setFrameBuffer(fb);
  file.writePixels(h);
}

// One image seed: an image of `channels` channels of `type` written by
// OpenImageIO in the format of `extension` with the extra `attributes`,
// stored with the harness's format byte in front.
struct ImageSeed {
  // File stem, unique among the seeds of one extension; different extensions may share it, as
  // grey8 does for png and tga.
  const char* name;
  // Chooses the OpenImageIO writer and the format byte, so it must be spelled as in
  // kImageExtensions.
  const char* extension;
  int width, height, channels;
  OIIO::TypeDesc type;
  std::vector<std::pair<const char*, const char*>> attributes;
  int tile = 0;  // tile size; 0 for scanlines
};

// Lets OpenImageIO write a temporary file, reads its bytes back, removes it and stores them again
// behind the format byte.
void WriteImageSeed(const std::filesystem::path& dir, const ImageSeed& seed) {
  // The real extension stays last because the writer is chosen by it, and the ".tmp" part keeps
  // this file apart from the final one: rgb8.tmp.tga against rgb8.tga.
  const std::filesystem::path file = dir / (std::string(seed.name) + ".tmp." + seed.extension);
  auto out = OIIO::ImageOutput::create(file.string());
  if (!out) throw std::runtime_error("no writer for " + file.string());
  OIIO::ImageSpec spec(seed.width, seed.height, seed.channels, seed.type);
  if (seed.channels <= 2) spec.channelnames = seed.channels == 1 ? std::vector<std::string>{"Y"}
                                                                  : std::vector<std::string>{"Y", "A"};
  // Alpha is the last channel of a 2- or 4-channel image, index 1 or 3. With 1, 3 or 5 channels
  // there is none, which is marked by -1.
  spec.alpha_channel = seed.channels == 2 || seed.channels == 4 ? seed.channels - 1 : -1;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  for (const auto& [name, value] : seed.attributes) spec.attribute(name, value);
  if (seed.tile) {
    // The tile size need not divide the image: 20 by 18 with tiles of 16 makes 2 by 2 tiles, the
    // outer ones partly filled.
    spec.tile_width = spec.tile_height = seed.tile;
    spec.tile_depth = 1;
  }
  std::vector<float> samples(static_cast<size_t>(seed.width) * seed.height * seed.channels);
  // The values stay between 0 and 1, the range that maps onto the full integer range when
  // write_image converts the floats to the type in the spec.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f + 0.5f * std::sin(0.37f * static_cast<float>(i));
  // The steps run in this order and stop at the first failure. Closing explicitly completes the
  // file before it is read back, and lets a late write error be reported.
  if (!out->open(file.string(), spec) || !out->write_image(OIIO::TypeDesc::FLOAT, samples.data()) ||
      !out->close()) {
    throw std::runtime_error("cannot write " + file.string() + ": " + out->geterror());
  }
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Closed before removal, since some platforms do not delete a file that is still open.
  in.close();
  std::filesystem::remove(file);
  // The position in kImageExtensions is the format byte, which the reading side takes modulo
  // kImageFormatCount to find the extension again. The search ends only on a match, so a seed for
  // a new format needs its extension in that table first.
  std::size_t index = 0;
  while (std::string(texshift::fuzz::kImageExtensions[index]) != seed.extension) ++index;
  WriteText(dir / (std::string(seed.name) + "." + seed.extension), std::string(1, static_cast<char>(index)) + bytes);
}

void WriteImageSeeds(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  using OIIO::TypeDesc;
  const ImageSeed seeds[] = {
      {"grey8", "png", 9, 5, 1, TypeDesc::UINT8, {}},
      {"grey_alpha16", "png", 7, 4, 2, TypeDesc::UINT16, {}},
      {"rgb8", "png", 8, 6, 3, TypeDesc::UINT8, {}},
      {"rgba16", "png", 5, 5, 4, TypeDesc::UINT16, {}},
      {"rgb8_none", "tif", 8, 6, 3, TypeDesc::UINT8, {{"compression", "none"}}},
      {"rgb8_lzw", "tif", 8, 6, 3, TypeDesc::UINT8, {{"compression", "lzw"}}},
      {"rgba16_zip", "tif", 6, 4, 4, TypeDesc::UINT16, {{"compression", "zip"}}},
      {"grey_alpha8_packbits", "tif", 9, 3, 2, TypeDesc::UINT8, {{"compression", "packbits"}}},
      {"grey_float", "tif", 5, 7, 1, TypeDesc::FLOAT, {{"compression", "zip"}}},
      {"rgba_half", "tif", 4, 4, 4, TypeDesc::HALF, {{"tiff:half", "1"}}},
      {"rgb8_separate", "tif", 6, 5, 3, TypeDesc::UINT8, {{"planarconfig", "separate"}}},
      {"rgb8_jpeg", "tif", 16, 16, 3, TypeDesc::UINT8, {{"compression", "jpeg"}}},
      {"rgb8_tiled", "tif", 20, 18, 3, TypeDesc::UINT8, {{"compression", "zip"}}, 16},
      {"five_channels", "tif", 2, 2, 5, TypeDesc::UINT8, {}},
      {"rgb8", "tga", 7, 5, 3, TypeDesc::UINT8, {}},
      {"rgba8_rle", "tga", 8, 4, 4, TypeDesc::UINT8, {{"compression", "rle"}}},
      {"grey8", "tga", 6, 6, 1, TypeDesc::UINT8, {}},
      {"grey_alpha8", "tga", 5, 3, 2, TypeDesc::UINT8, {}},
      {"rgb", "jpg", 16, 16, 3, TypeDesc::UINT8, {}},
      {"grey", "jpg", 9, 7, 1, TypeDesc::UINT8, {}},
      {"rgb_progressive", "jpg", 17, 9, 3, TypeDesc::UINT8, {{"jpeg:progressive", "1"}}},
      {"rgb_444", "jpg", 8, 8, 3, TypeDesc::UINT8, {{"jpeg:subsampling", "4:4:4"}}},
      {"rgb", "bmp", 7, 5, 3, TypeDesc::UINT8, {}},
      {"rgba", "bmp", 4, 3, 4, TypeDesc::UINT8, {}},
      {"grey", "bmp", 9, 2, 1, TypeDesc::UINT8, {}},
      {"rgb", "hdr", 10, 6, 3, TypeDesc::FLOAT, {}},
      {"rgb_wide", "hdr", 40, 2, 3, TypeDesc::FLOAT, {}},  // wide enough for run-length rows
  };
  for (const ImageSeed& seed : seeds) WriteImageSeed(dir, seed);
}

// Fills every corpus directory below dir. Existing directories are accepted and files of the same
// name are replaced, so the program can be run again on the same place; the first failure ends the
// run by an exception.
void WriteSeeds(const std::filesystem::path& dir) {
  const std::filesystem::path objDir = dir / "obj", exrDir = dir / "exr";
  std::filesystem::create_directories(objDir);
  std::filesystem::create_directories(exrDir);

  for (const ObjSnippet& s : kObjSnippets) WriteText(objDir / (std::string(s.name) + ".obj"), s.text);
  const ex::ExampleMesh grid = ex::MakeTorus(4, 3, ex::Layout::Grid, false);
  const ex::ExampleMesh charts = ex::MakeTorus(3, 4, ex::Layout::Charts, true);
  ex::WriteObj(grid, (objDir / "torus_grid.obj").string());
  ex::WriteObj(charts, (objDir / "torus_charts.obj").string());
  ex::WriteExr(ex::PaintLayout(grid, 0, 6, 4), (exrDir / "example.exr").string());

  // The maximum corner is included, so this window is 8 by 6 pixels.
  const Imath::Box2i small(Imath::V2i(0, 0), Imath::V2i(7, 5));
  const struct {
    const char* name;
    Imf::Compression compression;
  } compressions[] = {{"none", Imf::NO_COMPRESSION},   {"rle", Imf::RLE_COMPRESSION},
                      {"zips", Imf::ZIPS_COMPRESSION}, {"zip", Imf::ZIP_COMPRESSION},
                      {"piz", Imf::PIZ_COMPRESSION},   {"pxr24", Imf::PXR24_COMPRESSION},
                      {"b44", Imf::B44_COMPRESSION},   {"b44a", Imf::B44A_COMPRESSION},
                      {"dwaa", Imf::DWAA_COMPRESSION}, {"dwab", Imf::DWAB_COMPRESSION}};
  // All compressions get the same window, channels and pixels, so these files differ only in how
  // the data is packed.
  for (const auto& c : compressions) {
    WriteScanline(exrDir / (std::string("scan_") + c.name + ".exr"), c.compression, small,
                  Imf::INCREASING_Y, Imf::WRITE_RGBA);
  }
  // Starts at a negative x and a positive y, so a reader that assumes an origin of (0, 0) would
  // address the wrong pixels.
  const Imath::Box2i offset(Imath::V2i(-3, 5), Imath::V2i(4, 9));
  WriteScanline(exrDir / "offset_decreasing.exr", Imf::ZIP_COMPRESSION, offset, Imf::DECREASING_Y,
                Imf::WRITE_RGB);
  WriteScanline(exrDir / "luma_chroma.exr", Imf::PIZ_COMPRESSION, small, Imf::INCREASING_Y, Imf::WRITE_YCA);
  WriteScanline(exrDir / "luma_only.exr", Imf::RLE_COMPRESSION, small, Imf::INCREASING_Y, Imf::WRITE_Y);
  WriteScanline(exrDir / "alpha_only.exr", Imf::NO_COMPRESSION, small, Imf::INCREASING_Y, Imf::WRITE_A);
  WriteTiled(exrDir / "tiled_one.exr", Imf::ONE_LEVEL, Imf::ZIP_COMPRESSION);
  WriteTiled(exrDir / "tiled_mipmap.exr", Imf::MIPMAP_LEVELS, Imf::PIZ_COMPRESSION);
  WriteTiled(exrDir / "tiled_ripmap.exr", Imf::RIPMAP_LEVELS, Imf::NO_COMPRESSION);
  WriteMixedChannels(exrDir / "mixed_channels.exr");
  WriteMultiPart(exrDir / "multipart.exr");
  WriteDeep(exrDir / "deep.exr");
  WriteImageSeeds(dir / "image");
  texshift::fuzz::WriteMeshSeeds(dir);
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when writing fails and 0 on success. Seeds written
// before a failure are left in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: texshift-fuzz-seeds DIR\n");
    return 2;
  }
  try {
    WriteSeeds(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "texshift-fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
