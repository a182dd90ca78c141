#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"

namespace texshift {
namespace {

// A sink takes the log lines and the error line of its own thread only, and
// giving back the one before restores it.
TEST(LogSink, TakesItsThreadsLinesUntilGivenBack) {
  std::vector<std::string> lines, inner;
  std::string error;
  LogSink outer{[&](std::string_view line) { lines.emplace_back(line); }, &error};
  LogSink* const none = RedirectLog(&outer);
  EXPECT_EQ(none, nullptr);
  LogLine("LoadObj ", "a.obj");
  LogSink nested{[&](std::string_view line) { inner.emplace_back(line); }, nullptr};
  EXPECT_EQ(RedirectLog(&nested), &outer);
  LogLine("Done!");
  ErrorLine("texshift: error: dropped");  // the nested sink keeps no error line
  std::thread other([] { EXPECT_EQ(RedirectLog(nullptr), nullptr); });
  other.join();
  EXPECT_EQ(RedirectLog(&outer), &nested);
  ErrorLine("texshift: error: a.obj: bad");
  EXPECT_EQ(RedirectLog(none), &outer);
  EXPECT_EQ(lines, std::vector<std::string>{"LoadObj a.obj"});
  EXPECT_EQ(inner, std::vector<std::string>{"Done!"});
  EXPECT_EQ(error, "texshift: error: a.obj: bad");
}

}  // namespace
}  // namespace texshift
