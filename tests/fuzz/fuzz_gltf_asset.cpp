// libFuzzer entry point: arbitrary bytes as a glTF target, read as a run
// reads it and written back as an --write-asset asset with one new image,
// then the asset read again. The first byte picks the forms: bit 0 the
// target's (.gltf JSON or .glb binary), bit 1 the asset's. A target the
// reader takes must give an asset that it takes too; anything else aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "mesh/gltf_asset.hpp"
#include "fuzz_scratch.hpp"
#include "mesh/gltf_source.hpp"

namespace {

// A folder of the harness's own (the target's URIs resolve inside it only),
// in memory where the system has such a folder (the asset writer syncs
// every file it writes), removed when the process exits normally.
std::string ScratchFolder() {
  std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string pattern = base + "/texshift-fuzz-asset-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  static std::string made = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  texshift::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = ScratchFolder();
  static const std::string image = [] {
    const std::string path = folder + "/new.png";
    texshift::fuzz::WriteScratch(path, reinterpret_cast<const std::uint8_t*>("\x89PNG\r\n\x1a\n"), 8);
    return path;
  }();
  if (size == 0) return 0;
  const bool binaryTarget = (data[0] & 1) != 0, binaryAsset = (data[0] & 2) != 0;
  const std::string target = folder + (binaryTarget ? "/target.glb" : "/target.gltf");
  const std::string asset = folder + (binaryAsset ? "/asset.glb" : "/asset.gltf");
  texshift::fuzz::WriteScratch(target, data + 1, size - 1);
  texshift::GltfReadSettings settings;
  settings.room = std::uint64_t{1} << 30;
  texshift::GltfSource source;
  try {
    source = texshift::ReadGltfSource(target, binaryTarget, settings);
    tinygltf::Model model;
    texshift::ParseGltfSource(source, model);
  } catch (const std::runtime_error&) {
    return 0;  // refused as the run would refuse it
  }
  try {
    texshift::WriteGltfAsset(source, asset, {texshift::GltfSlotImage{"baseColor", image, image}}, 0, asset);
  } catch (const std::runtime_error&) {
    return 0;
  }
  try {
    settings.room = UINT64_MAX;
    tinygltf::Model model;
    texshift::ParseGltfSource(texshift::ReadGltfSource(asset, binaryAsset, settings), model);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "the asset of a target read is refused: %s\n", e.what());
    std::abort();
  }
  return 0;
}
