/*
 * Provides the Reader implementations. A generic Skip and ReadUpTo are built on repeated Read
 * calls. MemoryReader walks a string_view by position. FileReader wraps a descriptor, retries
 * reads that a signal interrupts, and skips and rewinds with lseek.
 */
#include "storage/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fablor::storage {

errs::Error Reader::Skip(uint64_t n) {
  char buf[4096];
  while (n > 0) {
    auto got = Read(buf, static_cast<size_t>(std::min<uint64_t>(n, sizeof buf)));
    if (!got) return got.error();
    // Reaching the end before n bytes ends the skip without an error.
    if (*got == 0) return {};
    n -= *got;
  }
  return {};
}

errs::Result<std::string> ReadUpTo(Reader& r, size_t n) {
  // The buffer is sized for n at once and shrunk to what arrived; n = 0 gives an empty string
  // without any read.
  std::string out(n, '\0');
  size_t have = 0;
  while (have < n) {
    auto got = r.Read(out.data() + have, n - have);
    if (!got) return got.error();
    if (*got == 0) break;
    have += *got;
  }
  out.resize(have);
  return out;
}

errs::Result<size_t> MemoryReader::Read(char* buf, size_t n) {
  // Clamping to what remains keeps pos_ at most data_.size(), so a read at the end returns 0.
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

errs::Error MemoryReader::Skip(uint64_t n) {
  pos_ += static_cast<size_t>(std::min<uint64_t>(n, data_.size() - pos_));
  return {};
}

errs::Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errs::Error("open " + path + ": " + std::strerror(errno));
  return std::unique_ptr<FileReader>(new FileReader(fd));
}

FileReader::~FileReader() { ::close(fd_); }

errs::Result<size_t> FileReader::Read(char* buf, size_t n) {
  while (true) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return errs::Error(std::string("read: ") + std::strerror(errno));
  }
}

errs::Error FileReader::Skip(uint64_t n) {
  // lseek may move past the end of the file; later reads then return 0.
  if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0)
    return errs::Error(std::string("seek: ") + std::strerror(errno));
  return {};
}

errs::Error FileReader::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0)
    return errs::Error(std::string("seek: ") + std::strerror(errno));
  return {};
}

}  // namespace fablor::storage
