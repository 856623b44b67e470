/*
 * Adapts a Reader to stb_image's callback interface, so that only the bytes the header needs are
 * read, and turns the width and height it decodes into an ImageSize, refusing sizes that are not
 * positive. The Source flag is set by a failed or empty read or a failed skip, and once set it
 * makes every later callback report the end of the stream.
 */
#include "storage/image_header.h"

#include <stb_image.h>

#include <climits>

namespace fablor::storage {

namespace {

struct Source {
  Reader* r;
  bool eof = false;
};

int readCB(void* user, char* data, int size) {
  auto* s = static_cast<Source*>(user);
  if (size <= 0 || s->eof) return 0;
  auto got = s->r->Read(data, static_cast<size_t>(size));
  // A read failure ends the stream; the decoder then reports a bad header.
  if (!got || *got == 0) {
    s->eof = true;
    return 0;
  }
  return static_cast<int>(*got);
}

void skipCB(void* user, int n) {
  auto* s = static_cast<Source*>(user);
  if (n <= 0 || s->eof) return;
  if (s->r->Skip(static_cast<uint64_t>(n))) s->eof = true;
}

int eofCB(void* user) { return static_cast<Source*>(user)->eof ? 1 : 0; }

}  // namespace

std::optional<ImageSize> DecodeImageHeader(Reader& r) {
  Source src{&r};
  stbi_io_callbacks cb{readCB, skipCB, eofCB};
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_callbacks(&cb, &src, &w, &h, &comp)) return std::nullopt;
  if (w <= 0 || h <= 0) return std::nullopt;
  return ImageSize{w, h};
}

}  // namespace fablor::storage
