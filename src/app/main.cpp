#include "app/interrupt.hpp"
#include "app/options.hpp"
#include "app/run.hpp"

int main(int argc, char** argv) {
  texshift::InstallInterruptCleanup();
  // Without options, the fixed eight-argument form; eight operands of which
  // one is empty name no file, and go to the parser, which refuses them.
  if (!texshift::HasOptions(argc, argv) && (argc != 9 || !texshift::HasEmptyArgument(argc, argv))) {
    return texshift::RunClassic(argc, argv);
  }
  texshift::Options options;
  const int exitStatus = texshift::ParseOptions(argc, argv, options);
  if (exitStatus >= 0) return exitStatus;
  return texshift::RunExtended(options);
}
