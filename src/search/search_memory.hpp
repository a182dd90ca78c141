#pragma once
#include <cstdint>

namespace texshift {

// Peak bytes StartSourceSearch allocates over a source mesh of
// `sourceVertices` and `sourceFaces`, and keeps while the search lives: the
// corner index, the tree's groups of faces with the same corners, and the
// tree library's own buffers and nodes. An upper bound; the tree library's
// share is measured, not derived.
std::uint64_t SourceSearchBytes(std::int64_t sourceVertices, std::int64_t sourceFaces);

// Bytes one thread's PointSearch (source_search.hpp) can hold at most: the
// candidate list's table of recent source faces and its range query's
// scratch, and a crowded set of kMaxDenseCandidates faces with room for its
// lists' growth.
std::uint64_t PointSearchBytes();

}  // namespace texshift
