#pragma once
// The operating system's cryptographic random source.
#include <cstddef>
#include <string>

#include "core/errs.h"

namespace fablor::random {

// Fills `buf` with `n` random bytes; an error when the source fails.
errs::Error Bytes(void* buf, size_t n);
// n random bytes as 2n lower-case hexadecimal characters.
errs::Result<std::string> Hex(size_t n);
// A random UUID, version 4, lower-case with hyphens (36 characters).
std::string UUIDv4();
// Formats 16 random bytes as a UUID version 4 (sets the version and variant).
std::string UUIDv4From(unsigned char (&b)[16]);

}  // namespace fablor::random
