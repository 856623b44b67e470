#pragma once
// The guestbook: public list and submissions under /api/v1/guestbook, the
// administrator's list, status and deletion under /api/v1/admin/guestbook.
#include <cstdint>

#include "http/context.h"
#include "http/routes.h"
#include "service/guestbook_service.h"

namespace fablor::handler {

class GuestbookHandler {
 public:
  // `submit_per_min`: the limit of the submission route (comment_per_min).
  GuestbookHandler(service::GuestbookService& guestbook, int64_t submit_per_min)
      : guestbook_(guestbook), submit_per_min_(submit_per_min) {}

  void Register(http::Routes& r);

  // GET /api/v1/guestbook: approved messages, paged.
  void Guestbook(http::Context& c);
  // POST /api/v1/guestbook: {"status": "ok"}.
  void SubmitGuestbook(http::Context& c);
  // GET /api/v1/admin/guestbook[?all=1]
  void ListGuestbook(http::Context& c);
  // PATCH /api/v1/admin/guestbook/:id/status {"status": "..."}
  void SetGuestbookStatus(http::Context& c);
  // DELETE /api/v1/admin/guestbook/:id
  void DeleteGuestbook(http::Context& c);

 private:
  void list(http::Context& c, bool approved_only);

  service::GuestbookService& guestbook_;
  int64_t submit_per_min_;
};

}  // namespace fablor::handler
