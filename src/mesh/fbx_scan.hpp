#pragma once
// A pass over an FBX file's bytes before the scene library parses them. The
// library's parsers and its node-graph builder recurse once per level of
// nesting and once per model down the parent links, so a hostile file
// (200,000 nested blocks, a chain of 100,000 models, a model its own parent)
// would overflow the stack inside it; the pass refuses those first.
#include <cstdint>
#include <string>

namespace texshift {

// Most levels of nested blocks ("{ ... }" in ASCII, node records in binary)
// a file may hold; real files hold fewer than ten.
constexpr std::uint32_t kMaxFbxNesting = 64;
// Most models on one chain of parent links.
constexpr std::uint32_t kMaxFbxModelDepth = 1024;
// Most nodes the parent links make: a model with several parents is one
// node under each of them, so their number may grow with each level.
constexpr std::uint64_t kMaxFbxNodes = std::uint64_t{1} << 20;

// What the pass found: the deepest nesting of blocks, the longest chain of
// model parent links (1 for a model whose parent is no model) and the
// nodes the parent links make.
struct FbxStructure {
  std::uint32_t nesting = 0;
  std::uint32_t modelDepth = 0;
  std::uint64_t nodes = 0;
};

// Scans `bytes` (a whole FBX file, binary when it starts with "Kaydara FBX
// Binary", ASCII otherwise): block nesting outside strings and comments, the
// "Model" objects and the "OO" connections between them. Throws
// std::runtime_error with a one-line reason for nesting deeper than
// kMaxFbxNesting, a cycle of model parent links, a chain longer than
// kMaxFbxModelDepth, more than kMaxFbxNodes nodes, or a binary node record
// that runs past its parent or the file. Never recurses.
FbxStructure ScanFbx(const std::string& bytes);

}  // namespace texshift
