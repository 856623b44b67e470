#pragma once
// Where uploaded media are kept: the Storage interface and the file
// extension a stored file gets.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errs.h"
#include "storage/reader.h"

namespace fablor::storage {

struct SavedFile {
  std::string RelPath;   // below the base, "/"-separated, no leading "/"
  std::string URL;       // public address of the file
  std::string Filename;  // stored file name
  int64_t Size = 0;      // bytes written
  std::string Hash;      // SHA-256 of the content, 64 lower-case hex characters
};

class Storage {
 public:
  virtual ~Storage() = default;
  // Removes the file at the relative path; paths outside the storage are refused.
  virtual errs::Error Delete(const std::string& rel_path) = 0;
  // Stores the stream under a new random name whose extension agrees with
  // `content_type` (ExtensionFor). Nothing is left behind on failure.
  virtual errs::Result<SavedFile> Save(Reader& content, const std::string& client_name,
                                       const std::string& content_type) = 0;
  // Public address of a relative path.
  virtual std::string URL(const std::string& rel_path) const = 0;
};

// The extension (with its dot, lower case) a file of the sniffed type is
// stored with, so that the file is served as what it was found to be: the
// client's own extension when it names that type (".jpeg" for a JPEG stays),
// else the type's usual extension (a PNG named x.html becomes .png), else
// ".bin" for types without one.
std::string ExtensionFor(std::string_view client_name, std::string_view content_type);

// The extension of a file name from its last "." after the last "/",
// lower-cased; "" when there is none.
std::string ClientExtension(std::string_view name);

}  // namespace fablor::storage
