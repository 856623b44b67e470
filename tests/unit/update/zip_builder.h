/*
 * Builds zip archives in memory with libzip for the update tests. Each Member becomes a file,
 * symlink or directory entry whose Unix mode and type are written into the external attributes, so
 * extraction code can be tested against each kind. Errors throw std::runtime_error.
 */
#pragma once
// Writes small zip archives for the update tests.
#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ziptest {

struct Member {
  std::string name;
  std::string data;
  // For kSymlink, data is stored as the entry's content; for kDir, data is ignored.
  enum Kind { kFile, kSymlink, kDir } kind = kFile;
};

inline void writeZip(const std::string& path, const std::vector<Member>& members) {
  int err = 0;
  // ZIP_TRUNCATE replaces any archive already at path.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& m : members) {
    zip_int64_t idx;
    if (m.kind == Member::kDir) {
      idx = zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The buffer lives in `members` until zip_close below.
      zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
      idx = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_RAW);
      // The source is freed here only when the add fails; on success the archive owns it.
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(z));
    // Large members (whole executables) are stored: deflating them only costs time.
    if (m.data.size() > (16u << 20))
      zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    // The upper 16 bits of the external attributes hold the Unix mode with its file-type bits;
    // that is what marks an entry as a symlink or directory.
    mode_t mode = m.kind == Member::kSymlink ? (S_IFLNK | 0777)
                  : m.kind == Member::kDir   ? (S_IFDIR | 0755)
                                             : (S_IFREG | 0755);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(mode) << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(z));
}

}  // namespace ziptest
