#pragma once
// multipart/form-data bodies (RFC 7578). Parts are kept in memory up to a
// budget; file parts beyond it are written to temporary files that are
// removed when the request ends.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errs.h"
#include "http/context.h"

namespace fablor::http {

struct FormFile {
  std::string field;     // the form field name
  std::string filename;  // the client's file name, without directories
  std::string content_type;
  Headers headers;
  uint64_t size = 0;
  // Exactly one of the two holds the contents.
  std::string data;       // kept in memory
  std::string temp_path;  // spilled to disk
  bool InMemory() const { return temp_path.empty(); }
  // The contents, read from disk when spilled.
  errs::Result<std::string> ReadAll() const;
};

struct Form {
  // Non-file fields, every value in order of appearance.
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::vector<FormFile> files;
  std::string Value(std::string_view name) const;
  const FormFile* File(std::string_view name) const;
};

// Parses the request body (in memory or in the server's body file). Fails (the caller answers 400)
// for a body that is not multipart/form-data, lacks a boundary, is cut off or malformed. Temporary
// files are removed through c.OnDone; `temp_dir` empty means the system's.
errs::Result<std::shared_ptr<Form>> ParseMultipart(Context& c, uint64_t max_memory,
                                                   const std::string& temp_dir = "");

// The boundary of a "multipart/form-data" content type, or nullopt.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

}  // namespace fablor::http
