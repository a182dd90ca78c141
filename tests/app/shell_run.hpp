#pragma once
#include <string>
#include <vector>

namespace texshift::testing {

// Result of a bash script run by RunShell.
struct ShellResult {
  int wait = 0;  // the wait status (WIFEXITED, WTERMSIG, ...)
  std::string out;
  std::string err;
};

// Runs `script` with bash, where "$T" is the texshift executable, and waits
// for it; its standard output and error are captured. For runs that need a
// shell's limits or traps (`ulimit -f`, `trap '' XFSZ`), pipes or FIFOs.
ShellResult RunShell(const std::string& script);

// `args` quoted for a bash script, each in single quotes, separated by spaces.
std::string Quoted(const std::vector<std::string>& args);

}  // namespace texshift::testing
