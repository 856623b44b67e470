#pragma once
// Uploaded media on the local disk, under <dir>/YYYY/MM/<uuid><ext>.
#include <memory>
#include <string>

#include "core/errs.h"
#include "core/timeutil.h"
#include "storage/storage.h"

namespace fablor::storage {

class LocalStorage : public Storage {
 public:
  // `base_dir` as configured; `public_base` without trailing "/".
  LocalStorage(std::string base_dir, std::string public_base,
               timeutil::NowFunc now = timeutil::Clock::now);

  errs::Error Delete(const std::string& rel_path) override;
  errs::Result<SavedFile> Save(Reader& content, const std::string& client_name,
                               const std::string& content_type) override;
  std::string URL(const std::string& rel_path) const override;

  const std::string& BaseDir() const { return base_dir_; }

 private:
  std::string base_dir_;
  std::string public_base_;
  timeutil::NowFunc now_;
};

// Creates the directory with its parents (mode 0755) and returns the storage.
errs::Result<std::unique_ptr<LocalStorage>> NewLocal(const std::string& dir,
                                                     const std::string& public_base,
                                                     timeutil::NowFunc now = timeutil::Clock::now);

}  // namespace fablor::storage
