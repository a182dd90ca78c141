/*
 * Checks how long values are shortened for messages: Quoted keeps the start of one value, while
 * ErrorLine, captured through a redirected sink, keeps both ends of a whole line.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/log.hpp"
#include "common/quoted.hpp"

namespace texshift {
namespace {

TEST(Quoted, CapsLongValuesWithoutSplittingCharactersOrLines) {
  struct Case {
    std::string value;
    std::size_t most;
    std::string want;
  };
  // The cap counts bytes of the value, and the ellipsis comes on top of it.
  const Case cases[] = {
      {"short.png", 120, "short.png"},
      {std::string(10, 'a'), 10, std::string(10, 'a')},
      {std::string(11, 'a'), 10, std::string(10, 'a') + "…"},
      // "é" is two bytes: a cut inside it moves before it.
      {"abcdefghi\xC3\xA9xyz", 10, "abcdefghi…"},
      {"a\nb\tc", 120, "a?b?c"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.value, c.most), c.want) << c.value;
}

TEST(Quoted, ErrorLinesKeepTheirStartAndEnd) {
  const std::string data = "texshift: error: a.gltf: data:" + std::string(3'000'000, 'Q') + ": bad base64";
  std::string error;
  LogSink sink{nullptr, &error};
  LogSink* const before = RedirectLog(&sink);
  ErrorLine(data);
  // The sink points at local variables, so it must be replaced before they go out of scope.
  RedirectLog(before);
  EXPECT_LE(error.size(), 1024u);
  EXPECT_EQ(error.rfind("texshift: error: a.gltf: data:", 0), 0u);
  EXPECT_NE(error.find("…"), std::string::npos);
  EXPECT_EQ(error.substr(error.size() - 12), ": bad base64");
}

}  // namespace
}  // namespace texshift
