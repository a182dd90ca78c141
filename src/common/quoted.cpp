#include "common/quoted.hpp"

namespace texshift {
namespace {

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Moves `cut` back until it does not fall inside a UTF-8 sequence.
std::size_t CutBefore(std::string_view text, std::size_t cut) {
  while (cut > 0 && cut < text.size() && IsContinuationByte(static_cast<unsigned char>(text[cut]))) --cut;
  return cut;
}

// Moves `start` forward to the first byte that starts a sequence.
std::size_t CutAfter(std::string_view text, std::size_t start) {
  while (start < text.size() && IsContinuationByte(static_cast<unsigned char>(text[start]))) ++start;
  return start;
}

void AppendVisible(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
  }
}

}  // namespace

std::string Quoted(std::string_view value, std::size_t most) {
  std::string out;
  if (value.size() <= most) {
    AppendVisible(out, value);
    return out;
  }
  AppendVisible(out, value.substr(0, CutBefore(value, most)));
  out += "…";
  return out;
}

std::string CappedLine(std::string_view line, std::size_t most) {
  if (line.size() <= most) return std::string(line);
  // Half the room for the start (the program and the file), half for the end
  // (the reason), less the three bytes of the ellipsis.
  const std::size_t keep = most > 3 ? (most - 3) / 2 : 0;
  std::string out(line.substr(0, CutBefore(line, keep)));
  out += "…";
  out += line.substr(CutAfter(line, line.size() - keep));
  return out;
}

}  // namespace texshift
