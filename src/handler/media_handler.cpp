/*
 * Exposes the media library to administrators. Uploads arrive as multipart bodies capped by
 * UploadLimit and are parsed with small parts kept in memory and larger ones spilled to disk. They
 * are then handed to the media service through a storage reader. Listing and deletion pass
 * straight to the same service.
 */
#include "handler/media_handler.h"

#include <boost/json.hpp>

#include "handler/bind.h"
#include "http/multipart.h"
#include "http/pagination.h"
#include "http/response.h"
#include "storage/reader.h"

namespace fablor::handler {

namespace {

// Form parts above this size are spilled to temporary files.
constexpr uint64_t kFormMemory = 8ull << 20;
// Added to the service's file limit so that multipart boundaries, part headers and small fields do
// not push an allowed file over the body limit: 64 KiB.
constexpr uint64_t kFramingRoom = 64ull << 10;

}  // namespace

// For example, a MaxBytes of 10 MiB gives 10,551,296 bytes, which is 10,485,760 plus 65,536.
uint64_t MediaHandler::UploadLimit() const { return media_.MaxBytes() + kFramingRoom; }

void MediaHandler::Register(http::Routes& r) {
  using http::Group;
  r.Add({.method = "POST", .path = "/api/v1/admin/media/upload", .group = Group::kAdmin,
         .handler = [this](http::Context& c) { UploadMedia(c); },
         .body = http::BodyClass::kUpload, .upload_limit = UploadLimit()});
  r.Add({.method = "GET", .path = "/api/v1/admin/media", .group = Group::kAdmin,
         .handler = [this](http::Context& c) { ListMedia(c); }});
  r.Add({.method = "DELETE", .path = "/api/v1/admin/media/:id", .group = Group::kAdmin,
         .handler = [this](http::Context& c) { DeleteMedia(c); }});
}

void MediaHandler::UploadMedia(http::Context& c) {
  if (c.req.body_error) {
    // The server stops reading at the limit (or never starts when the
    // declared length is above it); a body cut short below it is broken.
    bool too_large = !c.req.content_length || *c.req.content_length > UploadLimit();
    return response::Fail(c, errs::BadRequest(too_large ? "文件超过大小限制" : "参数错误"));
  }
  auto form = http::ParseMultipart(c, kFormMemory);
  if (!form) return response::Fail(c, form.error());
  const http::FormFile* f = (*form)->File("file");
  if (!f) return response::Fail(c, errs::BadRequest("请选择文件"));

  std::unique_ptr<storage::Reader> reader;
  // Small parts are read from the bytes already held and spilled ones from their temporary file; a
  // failure to open that file is returned as is.
  if (f->InMemory()) {
    reader = std::make_unique<storage::MemoryReader>(f->data);
  } else {
    auto opened = storage::FileReader::Open(f->temp_path);
    if (!opened) return response::Fail(c, opened.error());
    reader = std::move(*opened);
  }
  // The upload gets a non-owning pointer to the reader, which stays alive until this function
  // returns.
  service::UploadFile file{.Name = f->filename, .Size = f->size, .Content = reader.get()};
  // An absent admin id is passed to the service as 0.
  auto saved = media_.Upload(file, c.admin_id.value_or(0));
  if (!saved) return response::Fail(c, saved.error());
  response::Created(c, model::ToJSON(*saved));
}

void MediaHandler::ListMedia(http::Context& c) {
  auto [page, size] = pagination::Parse(c);
  auto r = media_.List(page, size);
  if (!r) return response::Fail(c, r.error());
  boost::json::array items;
  items.reserve(r->items.size());
  for (const auto& m : r->items) items.push_back(model::ToJSON(m));
  response::Paged(c, std::move(items), page, size, r->total);
}

void MediaHandler::DeleteMedia(http::Context& c) {
  if (auto err = media_.Delete(idParam(c))) return response::Fail(c, err);
  response::OK(c, boost::json::object{{"ok", true}});
}

}  // namespace fablor::handler
