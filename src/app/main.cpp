#include "app/extended_run.hpp"
#include "app/interrupt.hpp"
#include "app/options.hpp"
#include "app/pipeline.hpp"

int main(int argc, char** argv) {
  texshift::InstallInterruptCleanup();
  // Without options, the fixed eight-argument form, exactly as it has always run.
  if (!texshift::HasOptions(argc, argv) && !texshift::HasEmptyArgument(argc, argv)) {
    return texshift::RunTexshift(argc, argv);
  }
  texshift::Options options;
  const int exitStatus = texshift::ParseOptions(argc, argv, options);
  if (exitStatus >= 0) return exitStatus;
  return texshift::RunExtended(options);
}
