/*
 * Checks and stores uploaded files. Upload reads the first 512 bytes once to sniff the type, then
 * refuses empty, oversized, SVG, unlisted and document types. For JPEG, PNG and GIF it decodes the
 * header to get the image size. It then rewinds, saves the whole file and records a row, and
 * removes the saved file if recording fails. Delete removes the file first, then the row.
 */
#include "service/media_service.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/log.h"
#include "storage/image_header.h"

namespace fablor::service {

namespace {

// Matches the at-most-512-byte input that Sniffer expects.
constexpr size_t kSniffLen = 512;
// One mebibyte, 1048576 bytes.
constexpr uint64_t kMiB = 1ull << 20;

errs::Error refuse(std::string message) { return errs::BadRequest(std::move(message)); }

// Only s is folded to lower case, so suffix must be given in lower case; ".SVG" and ".Svg" both
// match ".svg".
bool endsWithFold(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != suffix[i]) return false;
  return true;
}

// Types a browser renders as a document that can carry script. Never stored,
// whatever the allowed list says, so no upload is ever served as a page.
bool isDocumentType(std::string_view type) {
  return type.starts_with("text/html") || type.starts_with("text/xml") ||
         type.starts_with("application/xml") || type.starts_with("application/xhtml+xml");
}

std::string baseName(std::string_view name) {
  // Strips directories of either slash style: "a\\b/c.png" gives "c.png".
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::string(name);
}

}  // namespace

std::string SniffUpload(std::string_view head, const MediaService::Sniffer& sniff) {
  std::string type = sniff(head.substr(0, std::min(head.size(), kSniffLen)));
  // A size over 11 guarantees bytes 8 to 11 exist. "RIFF" must be at 0 to 3 and "WEBP" at 8 to 11.
  if (type == "application/octet-stream" && head.size() > 11 && head.substr(0, 4) == "RIFF" &&
      head.substr(8, 4) == "WEBP")
    type = "image/webp";
  return type;
}

MediaService::MediaService(repo::MediaRepo& repo, storage::Storage& storage, int64_t max_mb,
                           std::vector<std::string> allowed, Sniffer sniff)
    : repo_(repo),
      storage_(storage),
      max_bytes_(max_mb > 0 ? static_cast<uint64_t>(max_mb) * kMiB : 0),
      allowed_(std::move(allowed)),
      sniff_(std::move(sniff)) {}

errs::Result<model::Media> MediaService::Upload(const UploadFile& file, uint64_t uploader_id) {
  // The size is the one the handler declared. The limit is checked first, so an oversized file
  // never reaches the reader.
  if (file.Size > max_bytes_) return refuse("文件超过大小限制");
  if (file.Size == 0) return refuse("文件内容为空");
  storage::Reader& content = *file.Content;

  auto head = storage::ReadUpTo(content, kSniffLen);
  if (!head) return head.error();
  std::string type = SniffUpload(*head, sniff_);

  // SVG is refused by its sniffed type or by its name, before the allowed list is consulted.
  if (type == "image/svg+xml" || endsWithFold(file.Name, ".svg"))
    return refuse("出于安全考虑，不支持上传 SVG，请改用 PNG/JPG");
  if (!allowed_.empty() && std::find(allowed_.begin(), allowed_.end(), type) == allowed_.end())
    return refuse("不支持的文件类型：" + type);
  // Document types are refused even when the allowed list names them.
  if (isDocumentType(type)) return refuse("不支持的文件类型：" + type);

  model::Media m;
  if (type == "image/jpeg" || type == "image/png" || type == "image/gif") {
    // ReadUpTo consumed the head, so decoding starts again from byte 0.
    if (auto err = content.Rewind()) return err;
    auto size = storage::DecodeImageHeader(content);
    if (!size) return refuse("图片文件损坏或格式不受支持");
    m.Width = size->Width;
    m.Height = size->Height;
  }

  // Rewound again so Save receives the whole file, whether or not the header was decoded.
  if (auto err = content.Rewind()) return err;
  auto saved = storage_.Save(content, file.Name, type);
  if (!saved) return saved.error();

  m.Filename = saved->Filename;
  m.OriginalName = baseName(file.Name);
  m.Path = saved->RelPath;
  m.URL = saved->URL;
  m.Mime = type;
  std::string ext = storage::ClientExtension(saved->Filename);
  // Drops the first character of the extension (".png" gives "png"). No extension gives "bin".
  m.Ext = ext.empty() ? "bin" : ext.substr(1);
  m.Size = saved->Size;
  m.UploaderID = uploader_id;
  if (auto err = repo_.Create(m)) {
    // A file without its row would never be listed or removed.
    if (auto rm = storage_.Delete(saved->RelPath))
      log::Warn("remove unrecorded upload failed", {{"err", rm}, {"path", saved->RelPath}});
    return err;
  }
  return m;
}

errs::Result<repo::MediaPage> MediaService::List(int64_t page, int64_t page_size) {
  // A page far beyond the last one reads nothing rather than overflowing.
  int64_t offset = page - 1 > INT64_MAX / page_size ? INT64_MAX : page_size * (page - 1);
  return repo_.List(offset, page_size);
}

errs::Error MediaService::Delete(uint64_t id) {
  auto found = repo_.Get(id);
  // A read error and a missing row both become ErrNotFound.
  if (!found || !*found) return errs::ErrNotFound;
  // A file that is already gone does not keep its row alive.
  (void)storage_.Delete((*found)->Path);
  return repo_.Delete(id);
}

}  // namespace fablor::service
