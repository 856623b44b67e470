#pragma once
// Update packages: a zip archive with manifest.json at its root and one or
// more executables beside it. Reading and checking the manifest, pulling the
// executable out, hashing it and swapping it in place of the running file.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/errs.h"

namespace fablor::update {

// Fixed values of this release.
inline constexpr const char* kVersion = "0.5.0";
inline constexpr const char* kArch = "amd64";
inline constexpr const char* kOS = "linux";
inline constexpr const char* kProduct = "kelpo";

// Most bytes of manifest.json that are read; the rest is cut off.
inline constexpr uint64_t kManifestMaxBytes = 1 << 20;
// Most bytes an executable may unpack to; a larger member (or a member that
// lies about its size) is refused before it fills the disk.
inline constexpr uint64_t kBinaryMaxBytes = 256ull << 20;

struct Manifest {
  std::string product;
  std::string version;
  std::string min_current;
  std::string arch;
  std::string binary;
  std::map<std::string, std::string> binaries;  // architecture -> archive path
  std::map<std::string, std::string> sha256;    // file name -> hex digest
  std::string notes;

  // The archive path of the executable for `arch`, if the package has one.
  [[nodiscard]] std::optional<std::string> BinaryFor(std::string_view arch) const;
};

[[nodiscard]] errs::Result<Manifest> ParseManifestBytes(std::string_view bytes);
// The manifest at the root of the archive (a nested one does not count).
[[nodiscard]] errs::Result<Manifest> ReadManifestFromZip(const std::string& zip_path);

// Writes the member named exactly `archive_path` to
// dest_dir/<last element of archive_path>.new and returns that path. Only a
// regular-file member is taken; at most `max_bytes` are written.
[[nodiscard]] errs::Result<std::string> ExtractBinary(const std::string& zip_path,
                                                      const std::string& archive_path,
                                                      const std::string& dest_dir,
                                                      uint64_t max_bytes = kBinaryMaxBytes);

// SHA-256 of the file as 64 lower-case hexadecimal characters.
[[nodiscard]] errs::Result<std::string> FileSHA256(const std::string& path);

// Product, version floor and (when the manifest has one) the digest.
[[nodiscard]] errs::Error Verify(const Manifest& m, std::string_view running_version,
                                 const std::string& archive_path,
                                 const std::string& extracted_path);

struct ApplyResult {
  std::string backup;  // empty when the backup itself failed
  errs::Error err;
};
// Copies the running executable to <path>.bak, then puts the new file in its
// place with one atomic rename (written beside the target first when the new
// file lives on another file system).
[[nodiscard]] ApplyResult Apply(const std::string& running_path, const std::string& new_path);

// Puts <running_path>.bak back in place of the running executable.
[[nodiscard]] errs::Error RestoreBackup(const std::string& running_path);

// Copies through destination + ".tmp" and renames onto the destination.
[[nodiscard]] errs::Error copyFile(const std::string& src, const std::string& dst, mode_t perm);

// Major, minor, patch of a version text; missing or unreadable parts are 0.
[[nodiscard]] std::array<int64_t, 3> parseVer(std::string_view text);
// -1, 0 or 1.
[[nodiscard]] int CompareVersion(std::string_view a, std::string_view b);

// True when the file starts with the zip local-header signature "PK\3\4".
[[nodiscard]] bool isZip(const std::string& path);

}  // namespace fablor::update
