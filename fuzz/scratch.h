#pragma once
// A scratch folder under /tmp for one fuzzing process, removed with the object.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace fablor::fuzz {

struct ScratchDir {
  std::filesystem::path dir;

  explicit ScratchDir(const char* name) {
    std::string tmpl = std::string("/tmp/fablor-") + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    dir = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace fablor::fuzz
