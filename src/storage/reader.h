#pragma once
// Byte sources for uploaded content: read front to back, and able to start
// over, so that a file can be examined and then stored without holding it in
// memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/errs.h"

namespace fablor::storage {

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to `n` bytes into `buf`; 0 at the end.
  virtual errs::Result<size_t> Read(char* buf, size_t n) = 0;
  // Passes over up to `n` bytes.
  virtual errs::Error Skip(uint64_t n);
  // Back to the first byte.
  virtual errs::Error Rewind() = 0;
};

// Reads until `n` bytes or the end; fewer only at the end.
errs::Result<std::string> ReadUpTo(Reader& r, size_t n);

// Bytes held elsewhere in memory; they must outlive the reader.
class MemoryReader : public Reader {
 public:
  explicit MemoryReader(std::string_view data) : data_(data) {}
  errs::Result<size_t> Read(char* buf, size_t n) override;
  errs::Error Skip(uint64_t n) override;
  errs::Error Rewind() override {
    pos_ = 0;
    return {};
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// A file on disk, open for the reader's lifetime.
class FileReader : public Reader {
 public:
  static errs::Result<std::unique_ptr<FileReader>> Open(const std::string& path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  errs::Result<size_t> Read(char* buf, size_t n) override;
  errs::Error Skip(uint64_t n) override;
  errs::Error Rewind() override;

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace fablor::storage
