#pragma once
// The media library: uploads examined by size, by their sniffed content type
// (never by what the client claims), against the allowed types and, for
// JPEG, PNG and GIF, by decoding the image header; then stored and recorded.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errs.h"
#include "model/model.h"
#include "repo/media_repo.h"
#include "storage/reader.h"
#include "storage/storage.h"

namespace fablor::service {

// One uploaded file as the handler hands it on.
struct UploadFile {
  std::string Name;          // the client's file name
  uint64_t Size = 0;         // bytes
  storage::Reader* Content;  // positioned at the first byte
};

class MediaService {
 public:
  // Content type of a file from its first bytes (at most 512).
  using Sniffer = std::function<std::string(std::string_view)>;

  // `allowed` as configured, compared exactly; empty allows every type.
  MediaService(repo::MediaRepo& repo, storage::Storage& storage, int64_t max_mb,
               std::vector<std::string> allowed, Sniffer sniff);

  errs::Result<model::Media> Upload(const UploadFile& file, uint64_t uploader_id);
  errs::Result<repo::MediaPage> List(int64_t page, int64_t page_size);
  // Removes the row, and the file when it is still there.
  errs::Error Delete(uint64_t id);

  // The most bytes a file may have.
  uint64_t MaxBytes() const { return max_bytes_; }

 private:
  repo::MediaRepo& repo_;
  storage::Storage& storage_;
  uint64_t max_bytes_;
  std::vector<std::string> allowed_;
  Sniffer sniff_;
};

// The sniffed type, with RIFF/WEBP containers the sniffer left as
// "application/octet-stream" taken as "image/webp".
std::string SniffUpload(std::string_view head, const MediaService::Sniffer& sniff);

}  // namespace fablor::service
