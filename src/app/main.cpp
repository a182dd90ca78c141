#include "app/interrupt.hpp"
#include "app/options.hpp"
#include "app/run.hpp"

int main(int argc, char** argv) {
  texshift::InstallInterruptCleanup();
  // Without options, the fixed eight-argument form.
  if (!texshift::HasOptions(argc, argv)) return texshift::RunClassic(argc, argv);
  texshift::Options options;
  const int exitStatus = texshift::ParseOptions(argc, argv, options);
  if (exitStatus >= 0) return exitStatus;
  return texshift::RunExtended(options);
}
