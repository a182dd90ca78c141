#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace texshift::testing {

// Runs `script` with bash, where "$T" is the texshift executable, and waits
// for it (RunCommand's result): for runs that need a shell's limits or traps
// (`ulimit -f`, `trap '' XFSZ`) or a pipe.
RunResult RunShell(const std::string& script);

// `args` quoted for a bash script, each in single quotes, separated by spaces.
std::string Quoted(const std::vector<std::string>& args);

// Starts the tool with `args`, waits (up to two minutes) until a temporary
// output file appears in `outDir`, sends it `signal` and waits for it.
// Returns the wait status, or -1 when no temporary file appeared (the run is
// still waited for).
int StopWhileWriting(const std::vector<std::string>& args, const std::string& outDir, int signal);

// Tests on the small example case (retriangulated, 2000 faces, 64 × 64
// maps), written once for the suite.
class SmallCase : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static std::string In(const std::string& name) { return *dir_ / name; }
  static TempDir* dir_;
};

}  // namespace texshift::testing
