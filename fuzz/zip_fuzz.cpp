// libFuzzer target: update packages as uploaded by the owner or downloaded
// from the update service. The bytes are written to a file and read as a
// zip archive: the manifest at its root, then the executable it names pulled
// out under a small size cap. A broken archive or manifest must be an error,
// never a crash, an endless loop or a file written outside the folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "scratch.h"
#include "update/package.h"

using namespace fablor;

namespace {

fuzz::ScratchDir& scratch() {
  static fuzz::ScratchDir s("zip-fuzz");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The manifest reader on its own, as the service's answers are read.
  (void)update::ParseManifestBytes(bytes);

  const auto& dir = scratch().dir;
  const std::string zip = (dir / "package.zip").string();
  FILE* f = fopen(zip.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  (void)update::isZip(zip);
  auto m = update::ReadManifestFromZip(zip);
  if (m) {
    auto member = m->BinaryFor(update::kArch);
    const std::string out_dir = (dir / "out").string();
    std::filesystem::create_directories(out_dir);
    if (member) {
      auto out = update::ExtractBinary(zip, *member, out_dir, 1 << 16);
      if (out) {
        // The member lands inside the folder, never beside or above it.
        if (std::filesystem::path(*out).parent_path() != std::filesystem::path(out_dir)) abort();
        (void)update::Verify(*m, update::kVersion, *member, *out);
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(out_dir, ec);
  }
  std::error_code ec;
  std::filesystem::remove(zip, ec);
  return 0;
}
