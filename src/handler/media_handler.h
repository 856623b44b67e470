#pragma once
// The media library under /api/v1/admin/media (behind Auth): multipart
// uploads, the paged list and deletion.
#include <cstdint>

#include "http/context.h"
#include "http/routes.h"
#include "service/media_service.h"

namespace fablor::handler {

class MediaHandler {
 public:
  explicit MediaHandler(service::MediaService& media) : media_(media) {}
  void Register(http::Routes& r);

  // POST /media/upload, multipart field "file" (201 with the record).
  void UploadMedia(http::Context& c);
  // GET /media?page&page_size
  void ListMedia(http::Context& c);
  // DELETE /media/:id
  void DeleteMedia(http::Context& c);

  // The most body bytes an upload may take: the file's limit plus room for
  // the multipart framing and a few small fields.
  uint64_t UploadLimit() const;

 private:
  service::MediaService& media_;
};

}  // namespace fablor::handler
