#pragma once
// A pass over an FBX file's bytes before the scene library parses them. The
// library's parsers and its node-graph builder recurse once per level of
// nesting and once per model down the parent links, so a hostile file
// (200,000 nested blocks, a chain of 100,000 models, a model its own parent)
// would overflow the stack inside it; the pass refuses those first. It
// also finds the ASCII embedded images ("Content" of a "Video" block),
// which the library decodes wrongly unless their base64 is in its one
// standard form: FbxWithStandardContent rewrites them so.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace texshift {

// Most levels of nested blocks ("{ ... }" in ASCII, node records in binary)
// a file may hold; real files hold fewer than ten.
constexpr std::uint32_t kMaxFbxNesting = 64;
// Most models on one chain of parent links.
constexpr std::uint32_t kMaxFbxModelDepth = 1024;
// Most nodes the parent links make: a model with several parents is one
// node under each of them, so their number may grow with each level.
constexpr std::uint64_t kMaxFbxNodes = std::uint64_t{1} << 20;

// An ASCII "Content" record of a "Video" block: bytes [begin, end) of the
// file hold its values (from the end of its key to the next key or block
// edge); `video` is the block's name ("Video::...").
struct FbxAsciiContent {
  std::size_t begin = 0, end = 0;
  std::string video;
};

// What the pass found: the deepest nesting of blocks, the longest chain of
// model parent links (1 for a model whose parent is no model), the
// nodes the parent links make, and (ASCII files) the embedded contents in
// file order.
struct FbxStructure {
  std::uint32_t nesting = 0;
  std::uint32_t modelDepth = 0;
  std::uint64_t nodes = 0;
  std::vector<FbxAsciiContent> contents;
};

// Scans `bytes` (a whole FBX file, binary when it starts with "Kaydara FBX
// Binary", ASCII otherwise): block nesting outside strings and comments, the
// "Model" objects and the "OO" connections between them. Throws
// std::runtime_error with a one-line reason for nesting deeper than
// kMaxFbxNesting, a cycle of model parent links, a chain longer than
// kMaxFbxModelDepth, more than kMaxFbxNodes nodes, or a binary node record
// that runs past its parent or the file. Never recurses.
FbxStructure ScanFbx(const std::string& bytes);

// `bytes` (the ASCII FBX file ScanFbx found `contents` in) with each
// content's values replaced by one quoted string of standard base64 (padded
// to whole groups of four) holding the same bytes, or by none when it holds
// none. A content's strings are decoded one at a time (each may carry its
// own padding, and extra "=" are allowed: the library's own exporter pads a
// whole group as "===="), blanks inside them skipped. Throws
// std::runtime_error naming the Video for a value that is no quoted string,
// a character outside base64, a group cut after one character, or content
// of 4 GiB or more.
std::string FbxWithStandardContent(const std::string& bytes, const std::vector<FbxAsciiContent>& contents);

}  // namespace texshift
