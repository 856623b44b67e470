#pragma once
// Pixel size from the header of a JPEG, PNG or GIF, read only as far as the
// header needs (a JPEG's frame header may follow kilobytes of metadata).
#include <cstdint>
#include <optional>

#include "storage/reader.h"

namespace fablor::storage {

struct ImageSize {
  int64_t Width = 0;
  int64_t Height = 0;
};

// Reads from the reader's current position; nullopt when no header decodes.
std::optional<ImageSize> DecodeImageHeader(Reader& r);

}  // namespace fablor::storage
