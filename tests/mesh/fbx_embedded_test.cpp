// FBX files with images embedded in them (a Video block's Content): ASCII
// files as the scene library's own exporter writes them and as other
// writers do (several strings, each padded, blanks inside), binary files
// with a raw Content blob, and Content that is no base64.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "fbx_images.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::TempDir;

// Bytes 0, 7, 14, ... of length n: no two cases alike, every byte value
// below 256 met on the way.
std::string Pattern(std::size_t n, int seed) {
  std::string s;
  for (std::size_t k = 0; k < n; ++k) s += static_cast<char>((seed + 7 * k) & 0xff);
  return s;
}

Mesh Read(const std::string& path) {
  Mesh m;
  ReadMeshFile(path, 0, m);
  return m;
}

// The library's exporter pads content whose length is a multiple of three
// with "====" (which its own reader frees twice); lengths of every
// remainder, three image kinds, and two images of one file name in two
// folders all come back byte for byte, each to its own texture.
TEST(FbxEmbedded, ExportedImagesComeBackByteForByte) {
  TempDir dir;
  const std::vector<testing::EmbeddedImage> images = {
      {"body/skin.tga", Pattern(300, 1)}, {"head/skin.tga", Pattern(301, 2)}, {"glow.jpeg", Pattern(302, 3)}};
  testing::WriteFbxWithImages(dir / "m.fbx", images);
  ASSERT_NE(testing::ReadText(dir / "m.fbx").find("===="), std::string::npos);
  const Mesh m = Read(dir / "m.fbx");
  ASSERT_EQ(m.materials.size(), 1u);
  const auto& textures = m.materials[0].textures;
  ASSERT_EQ(textures.size(), 3u);
  const char* kinds[] = {"baseColor", "normal", "emissive"};
  const char* types[] = {"image/tga", "image/tga", "image/jpg"};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(kinds[k]);
    EXPECT_EQ(textures[k].kind, kinds[k]);
    EXPECT_EQ(std::string(textures[k].bytes.begin(), textures[k].bytes.end()), images[k].bytes);
    EXPECT_EQ(textures[k].mimeType, types[k]);
    EXPECT_GE(textures[k].image, 0);
    EXPECT_TRUE(textures[k].path.empty());
  }
}

// Standard base64 of `bytes`.
std::string Base64(const std::string& bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 3; ++j) v = v << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j) out += j <= n ? table[(v >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

// `text` with its one "Content: ..." line replaced by `content`.
std::string WithContent(const std::string& text, const std::string& content) {
  const std::size_t at = text.find("\t\tContent: ");
  const std::size_t end = text.find('\n', at);
  return text.substr(0, at) + "\t\t" + content + text.substr(end);
}

// Content in the forms other writers use, and content that is no base64
// (refused, naming the Video, where the library would read past its
// buffer or free it twice).
TEST(FbxEmbedded, ContentFormsAndRefusals) {
  TempDir dir;
  const std::string image = Pattern(40, 5);
  testing::WriteFbxWithImages(dir / "m.fbx", {{"albedo.png", Pattern(3, 0)}});
  const std::string text = testing::ReadText(dir / "m.fbx");
  const std::string whole = Base64(image), noPad = whole.substr(0, whole.find('='));
  struct Case {
    const char* name;
    std::string content;
    std::string bytes;   // read back; empty: no image embedded
    std::string reason;  // refused
    bool endsFile = false;  // the file ends with the content
  };
  const Case cases[] = {
      {"strings each padded", "Content: , \"" + Base64(image.substr(0, 10)) + "\",\n\t\t\"" + Base64(image.substr(10)) + "\"",
       image, ""},
      {"one string cut at a group's edge", "Content: \"" + whole.substr(0, 8) + "\", \"" + whole.substr(8) + "\"", image,
       ""},
      {"no padding", "Content: \"" + noPad + "\"", image, ""},
      {"blanks inside, a comment before", "Content: ; the image\n\t\t\"" + whole.substr(0, 5) + "\n \t" +
                                              whole.substr(5) + "\"",
       image, ""},
      {"padding beyond the group", "Content: \"" + noPad + "========\"", image, ""},
      {"its key glued to a word before it", "x:Content: \"" + noPad + "========\"", image, ""},
      {"empty", "Content: \"\"", "", ""},
      {"no value", "Content: ", "", ""},
      {"a character outside base64", "Content: \"" + whole.substr(0, 4) + "*" + whole.substr(4) + "\"", "",
       "embedded content that is not base64"},
      {"one digit in a group", "Content: \"" + whole.substr(0, 5) + "\"", "", "embedded content that is not base64"},
      {"a word after the string", "Content: \"" + whole + "\", x", "", "embedded content that is not a quoted string"},
      {"no closing quote", "Content: \"" + whole, "", "embedded content without its closing quote", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string edited = WithContent(text, c.content);
    ASSERT_NE(edited, text);
    testing::WriteText(dir / "e.fbx", c.endsFile ? edited.substr(0, edited.find(c.content) + c.content.size()) : edited);
    Mesh m;
    try {
      ReadMeshFile(dir / "e.fbx", 0, m);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.reason.empty() ? "" : "Video \"Video::\": " + c.reason);
      continue;
    }
    EXPECT_EQ(c.reason, "") << "read";
    ASSERT_EQ(m.materials.size(), 1u);
    ASSERT_EQ(m.materials[0].textures.size(), 1u);
    const MaterialTexture& t = m.materials[0].textures[0];
    EXPECT_EQ(std::string(t.bytes.begin(), t.bytes.end()), c.bytes);
    EXPECT_EQ(t.image >= 0, !c.bytes.empty());
  }
}

// Binary FBX (version 7400: 32-bit record fields): a record and its
// properties, placed at their byte offsets when written.
struct BinaryRecord {
  std::string name;
  std::vector<std::string> properties;  // each with its type code first
  std::vector<BinaryRecord> children;
};

std::string Le32(std::uint64_t v) {
  std::string b;
  for (int k = 0; k < 4; ++k) b += static_cast<char>((v >> (8 * k)) & 0xff);
  return b;
}
std::string Int(std::int32_t v) { return "I" + Le32(static_cast<std::uint32_t>(v)); }
std::string Long(std::int64_t v) {
  return "L" + Le32(static_cast<std::uint64_t>(v)) + Le32(static_cast<std::uint64_t>(v) >> 32);
}
std::string Text(const std::string& s) { return "S" + Le32(s.size()) + s; }
std::string Raw(const std::string& s) { return "R" + Le32(s.size()) + s; }
template <typename T>
std::string Array(char type, const std::vector<T>& values) {
  std::string data;
  for (T v : values) data.append(reinterpret_cast<const char*>(&v), sizeof v);  // little-endian machine
  return std::string(1, type) + Le32(values.size()) + Le32(0) + Le32(data.size()) + data;
}

// `r` written at byte `at`, its children closed by a null record.
std::string Written(const BinaryRecord& r, std::uint64_t at) {
  std::string properties;
  for (const std::string& p : r.properties) properties += p;
  std::string nested;
  const std::uint64_t childrenAt = at + 13 + r.name.size() + properties.size();
  for (const BinaryRecord& c : r.children) nested += Written(c, childrenAt + nested.size());
  if (!r.children.empty()) nested += std::string(13, '\0');
  const std::uint64_t end = childrenAt + nested.size();
  return Le32(end) + Le32(r.properties.size()) + Le32(properties.size()) + static_cast<char>(r.name.size()) + r.name +
         properties + nested;
}

// A binary FBX file of one triangle whose material's diffuse texture is a
// Video holding `content` as its raw Content (none when `content` is empty
// and `withContent` is false).
std::string BinaryFbx(const std::string& file, const std::string& content, bool withContent = true) {
  const BinaryRecord header{"FBXHeaderExtension", {}, {{"FBXHeaderVersion", {Int(1003)}, {}}, {"FBXVersion", {Int(7400)}, {}}}};
  const BinaryRecord uv{"LayerElementUV",
                        {Int(0)},
                        {{"Version", {Int(101)}, {}},
                         {"Name", {Text("")}, {}},
                         {"MappingInformationType", {Text("ByPolygonVertex")}, {}},
                         {"ReferenceInformationType", {Text("Direct")}, {}},
                         {"UV", {Array<double>('d', {0.25, 0.25, 0.75, 0.25, 0.25, 0.75})}, {}}}};
  const BinaryRecord material{"LayerElementMaterial",
                              {Int(0)},
                              {{"Version", {Int(101)}, {}},
                               {"MappingInformationType", {Text("AllSame")}, {}},
                               {"ReferenceInformationType", {Text("IndexToDirect")}, {}},
                               {"Materials", {Array<std::int32_t>('i', {0})}, {}}}};
  const auto element = [](const char* type) {
    return BinaryRecord{"LayerElement", {}, {{"Type", {Text(type)}, {}}, {"TypedIndex", {Int(0)}, {}}}};
  };
  const BinaryRecord layer{
      "Layer", {Int(0)}, {{"Version", {Int(100)}, {}}, element("LayerElementUV"), element("LayerElementMaterial")}};
  const BinaryRecord geometry{"Geometry",
                              {Long(100), Text(std::string("\0\1Geometry", 10)), Text("Mesh")},
                              {{"Vertices", {Array<double>('d', {0, 0, 0, 1, 0, 0, 0, 1, 0})}, {}},
                               {"PolygonVertexIndex", {Array<std::int32_t>('i', {0, 1, -3})}, {}},
                               {"GeometryVersion", {Int(124)}, {}},
                               uv,
                               material,
                               layer}};
  std::vector<BinaryRecord> video = {{"Type", {Text("Clip")}, {}},
                                     {"Filename", {Text(file)}, {}},
                                     {"RelativeFilename", {Text(file)}, {}}};
  if (withContent) video.push_back({"Content", {Raw(content)}, {}});
  const BinaryRecord objects{
      "Objects",
      {},
      {geometry,
       {"Model", {Long(200), Text(std::string("m\0\1Model", 8)), Text("Mesh")}, {{"Version", {Int(232)}, {}}}},
       {"Material", {Long(300), Text(std::string("Skin\0\1Material", 14)), Text("")}, {{"Version", {Int(102)}, {}}}},
       {"Texture",
        {Long(400), Text(std::string("albedo\0\1Texture", 15)), Text("")},
        {{"Type", {Text("TextureVideoClip")}, {}}, {"FileName", {Text(file)}, {}}, {"RelativeFilename", {Text(file)}, {}}}},
       {"Video", {Long(500), Text(std::string("albedo\0\1Video", 13)), Text("Clip")}, video}}};
  const auto oo = [](std::int64_t child, std::int64_t parent) {
    return BinaryRecord{"C", {Text("OO"), Long(child), Long(parent)}, {}};
  };
  const BinaryRecord connections{
      "Connections",
      {},
      {oo(100, 200), oo(200, 0), oo(300, 200), {"C", {Text("OP"), Long(400), Long(300), Text("DiffuseColor")}, {}},
       oo(500, 400)}};
  std::string bytes = std::string("Kaydara FBX Binary  ") + '\0' + "\x1a" + '\0' + Le32(7400);
  for (const BinaryRecord& r : {header, objects, connections}) bytes += Written(r, bytes.size());
  return bytes + std::string(13, '\0');
}

// Binary files hold the image's bytes as they are: read whatever their
// length; a Video without Content leaves the texture a file path.
TEST(FbxEmbedded, BinaryContentIsRead) {
  TempDir dir;
  for (std::size_t length : {300, 301, 302}) {
    SCOPED_TRACE(length);
    const std::string image = Pattern(length, 9);
    testing::WriteText(dir / "b.fbx", BinaryFbx("maps/albedo.png", image));
    const Mesh m = Read(dir / "b.fbx");
    EXPECT_EQ(m.nF, 1);
    ASSERT_EQ(m.materials.size(), 1u);
    ASSERT_EQ(m.materials[0].textures.size(), 1u);
    const MaterialTexture& t = m.materials[0].textures[0];
    EXPECT_EQ(t.kind, "baseColor");
    EXPECT_EQ(std::string(t.bytes.begin(), t.bytes.end()), image);
    EXPECT_EQ(t.mimeType, "image/png");
  }
  testing::WriteText(dir / "b.fbx", BinaryFbx("maps/albedo.png", "", false));
  const Mesh m = Read(dir / "b.fbx");
  ASSERT_EQ(m.materials.size(), 1u);
  ASSERT_EQ(m.materials[0].textures.size(), 1u);
  EXPECT_EQ(m.materials[0].textures[0].image, -1);
  EXPECT_EQ(m.materials[0].textures[0].path, dir / "maps/albedo.png");
}

}  // namespace
}  // namespace texshift
