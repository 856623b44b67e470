/*
 * Stores and moderates guestbook messages through the guestbook repository. The review switch is
 * read from settings on each submission. No count is kept elsewhere, so each write is a single
 * repository call.
 */
#include "service/guestbook_service.h"

#include "service/comment_service.h"
#include "service/post_service.h"
#include "service/visitor.h"

namespace fablor::service {

errs::Result<repo::GuestbookPage> GuestbookService::List(bool approved_only, int64_t page,
                                                         int64_t size) {
  return entries_.List(approved_only, PageOffset(page, size), size);
}

bool GuestbookService::needReview() {
  auto all = settings_.All(false);
  // Unreadable settings mean no review, the opposite of comments.
  if (!all) return false;
  for (const auto& s : *all)
    if (s.Key == "guestbook_need_review") return s.Value == "true";
  return false;
}

errs::Error GuestbookService::Submit(const GuestbookInput& in) {
  if (!in.is_admin) {
    if (in.nickname.empty()) return errs::BadRequest("请填写昵称");
    if (captcha_)
      if (auto err = captcha_("guestbook", in.captcha)) return err;
  }
  // The trap field catches robots whoever they claim to be.
  if (!in.honeypot.empty()) return errs::BadRequest("提交校验未通过");
  model::GuestbookEntry e;
  // The administrator's messages are always approved, and needReview is not read for them.
  e.Status = (in.is_admin || !needReview()) ? "approved" : "pending";
  e.Nickname = in.is_admin ? std::string(kOwnerNickname) : in.nickname;
  e.Website = sanitizeWebsite(in.website);
  e.Content = in.content;
  e.IsAdmin = in.is_admin;
  // The sender's address is kept only as a hash.
  e.IPHash = ipHash(in.ip);
  return entries_.Create(e);
}

errs::Error GuestbookService::SetStatus(uint64_t id, std::string_view status) {
  return entries_.UpdateStatus(id, status);
}

// A soft delete, so the row stays in storage.
errs::Error GuestbookService::Delete(uint64_t id) { return entries_.SoftDelete(id); }

}  // namespace fablor::service
