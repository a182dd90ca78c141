#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace texshift {

// The longest run of a value's characters an error or warning line quotes.
constexpr std::size_t kMostQuoted = 120;

// Returns `value` as an error line may quote it: unchanged when it holds at
// most `most` bytes, otherwise its first `most` bytes (never cutting a UTF-8
// sequence in two) followed by "…". Control characters (a newline, say) are
// shown as '?', so one value never breaks a line in two.
std::string Quoted(std::string_view value, std::size_t most = kMostQuoted);

// Returns `line` cut to at most `most` bytes, keeping its start and its end
// with "…" between them, for lines built from values nobody capped.
std::string CappedLine(std::string_view line, std::size_t most);

}  // namespace texshift
