// The lines of one piece of OBJ text, read as the OBJ library reads them.
//
// The library splits lines at "\n", "\r\n" and a lone "\r", and sees each
// line only up to a NUL. Blanks are spaces and tabs. It reads a number with
// its own arithmetic (not the correctly rounded conversion of the standard
// library), so the same digits may give another double; ReadReal repeats
// that arithmetic step for step, operation for operation, which is the only
// way to get its values bit for bit. Anything read otherwise than it would
// (a number form beyond the plain one, a face of other than 3 or 4 corners,
// an index of 0 or beyond nine digits, a NUL inside a statement we read...)
// stops the piece, and the whole text goes to the library.
#include "mesh/obj_piece_read.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace texshift {
namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool EndsToken(char c) { return IsBlank(c) || c == '\n' || c == '\r' || c == '\0'; }

// The factors the library multiplies the fractional digits by: its table
// below 8, std::pow(10, -k) above (computed at run time, as it is there).
constexpr int kPowers = 64;
struct FractionPowers {
  double p[kPowers];
  FractionPowers() {
    static const double table[8] = {1.0, 0.1, 0.01, 0.001, 0.0001, 0.00001, 0.000001, 0.0000001};
    volatile double ten = 10.0;
    for (int k = 0; k < kPowers; ++k) p[k] = k < 8 ? table[k] : std::pow(ten, -k);
  }
};

// Reads the number token at p, of the form [-]digits[.digits][(e|E)[+-]digits]
// with at most four exponent digits, into `out` as the library computes it.
// Returns the end of the token, or nullptr for any other token.
const char* ReadReal(const char* p, float& out, const double* powers) {
  const bool negative = *p == '-';
  if (negative) ++p;
  if (!IsDigit(*p)) return nullptr;
  double mantissa = 0.0;
  do {
    mantissa *= 10;
    mantissa += static_cast<int>(*p - '0');
    ++p;
  } while (IsDigit(*p));
  if (*p == '.') {
    ++p;
    for (int read = 1; IsDigit(*p); ++read, ++p) {
      mantissa += static_cast<int>(*p - '0') * (read < kPowers ? powers[read] : std::pow(10.0, -read));
    }
  }
  int exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool negativeExponent = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!IsDigit(*p)) return nullptr;
    int digits = 0;
    do {
      if (++digits > 4) return nullptr;
      exponent = exponent * 10 + (*p - '0');
      ++p;
    } while (IsDigit(*p));
    if (negativeExponent) exponent = -exponent;
  }
  if (!EndsToken(*p)) return nullptr;
  const double value =
      (negative ? -1 : 1) * (exponent ? std::ldexp(mantissa * std::pow(5.0, exponent), exponent) : mantissa);
  out = static_cast<float>(value);
  return p;
}

// Reads the index token at p: [-]digits, one to nine digits, not 0.
const char* ReadIndex(const char* p, std::int32_t& out) {
  const bool negative = *p == '-';
  if (negative) ++p;
  std::int32_t value = 0;
  int digits = 0;
  for (; IsDigit(*p); ++p) {
    if (++digits > 9) return nullptr;
    value = value * 10 + (*p - '0');
  }
  if (value == 0) return nullptr;
  out = negative ? -value : value;
  return p;
}

// Where the line holding p ends as the library splits lines: the start of
// the next line (or `end`).
const char* SkipLine(const char* p, const char* end) {
  const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  const char* e = lf ? static_cast<const char*>(lf) : end;
  const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(e - p));
  if (cr) {
    const char* r = static_cast<const char*>(cr);
    return r + (r + 1 < end && r[1] == '\n' ? 2 : 1);
  }
  return lf ? e + 1 : end;
}

// After a statement's last token we read: the next line's start, the rest
// of the line skipped (it may hold more tokens the library ignores).
const char* RestOfLine(const char* p, const char* end) {
  while (IsBlank(*p)) ++p;
  if (*p == '\n') return p + 1;
  if (*p == '\r') return p + (p[1] == '\n' ? 2 : 1);
  if (p == end) return p;
  return SkipLine(p, end);
}

// How far the piece is read: `done` of its `total` bytes.
struct Progress {
  std::size_t done, total;
};

// Makes room for `add` more elements in `a`. A full array grows to what the
// piece would need if its rest were like what was read (an eighth more),
// doubling at least: a large piece's arrays are then rarely copied, and the
// buffers left behind rarely faulted in.
template <typename T>
void MakeRoom(std::vector<T>& a, std::size_t add, Progress at) {
  if (a.size() + add <= a.capacity()) return;
  const double share = static_cast<double>(at.total) / static_cast<double>(std::max<std::size_t>(at.done, 1));
  const auto projected = static_cast<std::size_t>(static_cast<double>(a.size() + add) * share * 1.125);
  a.reserve(std::max({projected, 2 * a.capacity(), a.size() + add, std::size_t{1024}}));
}

// `count` numbers after "v", "vt" or "vn" (the library's defaults for
// missing numbers are not taken: such a line stops the piece).
const char* ReadNumbers(const char* p, int count, std::vector<float>& out, const double* powers,
                        const char* end, Progress at) {
  float x[3];
  for (int k = 0; k < count; ++k) {
    while (IsBlank(*p)) ++p;
    p = ReadReal(p, x[k], powers);
    if (!p) return nullptr;
  }
  MakeRoom(out, static_cast<std::size_t>(count), at);
  out.insert(out.end(), x, x + count);
  return RestOfLine(p, end);
}

// One index of a corner, 0-based: a positive index counts from the file's
// first element, a negative one back from the `count`-th of the piece (and
// its place is noted for the assembly to add the pieces before).
struct Corner {
  std::int32_t index[3] = {-1, -1, -1};
  bool relative[3] = {false, false, false};
};

const char* ReadCorner(const char* p, Corner& c) {
  std::int32_t raw[3] = {0, 0, 0};
  p = ReadIndex(p, raw[0]);
  if (p && *p == '/') {
    ++p;
    if (*p == '/') {
      p = ReadIndex(p + 1, raw[2]);
    } else {
      p = ReadIndex(p, raw[1]);
      if (p && *p == '/') p = ReadIndex(p + 1, raw[2]);
    }
  }
  if (!p || !EndsToken(*p)) return nullptr;
  for (int r = 0; r < 3; ++r) {
    c.relative[r] = raw[r] < 0;
    c.index[r] = raw[r] > 0 ? raw[r] - 1 : (raw[r] < 0 ? raw[r] : -1);
  }
  return p;
}

const char* ReadFace(const char* p, const char* textEnd, PieceRead& piece, Progress at) {
  Corner c[4];
  int count = 0;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\n' || *p == '\r' || *p == '\0') break;
    if (count == 4) return nullptr;
    p = ReadCorner(p, c[count]);
    if (!p) return nullptr;
    ++count;
  }
  if (count < 3 || (*p == '\0' && p != textEnd)) return nullptr;
  const std::int32_t counts[3] = {static_cast<std::int32_t>(piece.v.size() / 3),
                                  static_cast<std::int32_t>(piece.tc.size() / 2),
                                  static_cast<std::int32_t>(piece.n.size() / 3)};
  MakeRoom(piece.corners, 3 * static_cast<std::size_t>(count), at);
  MakeRoom(piece.faceSize, 1, at);
  for (int k = 0; k < count; ++k) {
    for (int r = 0; r < 3; ++r) {
      std::int32_t index = c[k].index[r];
      if (c[k].relative[r]) {
        index += counts[r];
        piece.relative[r].push_back(piece.corners.size());
      }
      piece.corners.push_back(index);
    }
    if (count == 4) {
      const std::int64_t v = c[k].index[0];
      if (c[k].relative[0]) {
        piece.quadRelativeLow = std::min<std::int64_t>(piece.quadRelativeLow, v + counts[0]);
      } else {
        piece.quadBeyond = std::max<std::int64_t>(piece.quadBeyond, v - counts[0]);
      }
    }
  }
  piece.faceSize.push_back(static_cast<std::uint8_t>(count));
  piece.triangles += static_cast<std::size_t>(count - 2);
  if (*p == '\n') return p + 1;
  if (*p == '\r') return p + (p[1] == '\n' ? 2 : 1);
  return p;
}

// "usemtl name": the library takes the first token after it.
const char* ReadUse(const char* p, const char* textEnd, PieceRead& piece) {
  if (!IsBlank(*p)) return nullptr;
  while (IsBlank(*p)) ++p;
  const char* start = p;
  while (!EndsToken(*p)) ++p;
  if (p == start || (*p == '\0' && p != textEnd)) return nullptr;
  piece.uses.push_back({piece.faceSize.size(), std::string(start, p), -1});
  return RestOfLine(p, textEnd);
}

// "mtllib a.mtl b.mtl": the names split at spaces (a line with a tab, a
// backslash, which the library reads as an escape, or a NUL stops the piece).
const char* ReadLibraries(const char* p, const char* textEnd, PieceRead& piece) {
  const char* e = p;
  while (*e != '\n' && *e != '\r' && *e != '\0') {
    if (*e == '\t' || *e == '\\') return nullptr;
    ++e;
  }
  if (*e == '\0' && e != textEnd) return nullptr;
  for (const char* s = p; s < e;) {
    while (s < e && *s == ' ') ++s;
    const char* t = s;
    while (t < e && *t != ' ') ++t;
    if (t > s) piece.libraries.emplace_back(s, t);
    s = t;
  }
  if (*e == '\n') return e + 1;
  if (*e == '\r') return e + (e[1] == '\n' ? 2 : 1);
  return e;
}

}  // namespace

void ReadPiece(const char* text, std::size_t size, PieceRead& piece) {
  static const FractionPowers powers;
  const char* p = text + piece.begin;
  const char* const end = text + piece.end;
  const char* const textEnd = text + size;
  piece.ok = false;
  while (p < end) {
    while (IsBlank(*p)) ++p;
    const char c0 = *p;
    const Progress at{static_cast<std::size_t>(p - text) - piece.begin, piece.end - piece.begin};
    if (c0 == '\n') {
      ++p;
    } else if (c0 == '\r') {
      p += p[1] == '\n' ? 2 : 1;
    } else if (c0 == '\0') {
      // The end of the text, or a line the library sees as empty.
      if (p == textEnd) break;
      p = SkipLine(p, end);
    } else if (c0 == 'v' && IsBlank(p[1])) {
      p = ReadNumbers(p + 2, 3, piece.v, powers.p, textEnd, at);
    } else if (c0 == 'v' && p[1] == 't' && IsBlank(p[2])) {
      p = ReadNumbers(p + 3, 2, piece.tc, powers.p, textEnd, at);
    } else if (c0 == 'v' && p[1] == 'n' && IsBlank(p[2])) {
      p = ReadNumbers(p + 3, 3, piece.n, powers.p, textEnd, at);
    } else if (c0 == 'f' && IsBlank(p[1])) {
      p = ReadFace(p + 2, textEnd, piece, at);
    } else if ((c0 == 'g' || c0 == 'o') && IsBlank(p[1])) {
      piece.breaks.push_back({piece.faceSize.size(), piece.triangles});
      p = SkipLine(p, end);
    } else if ((c0 == 'l' || c0 == 'p' || c0 == 't') && IsBlank(p[1])) {
      return;
    } else if (std::strncmp(p, "usemtl", 6) == 0) {
      p = ReadUse(p + 6, textEnd, piece);
    } else if (std::strncmp(p, "mtllib", 6) == 0 && IsBlank(p[6])) {
      p = ReadLibraries(p + 7, textEnd, piece);
    } else {
      // Comments, "s", skin weights and what the library ignores.
      p = SkipLine(p, end);
    }
    if (!p) return;
  }
  piece.ok = true;
}

}  // namespace texshift
