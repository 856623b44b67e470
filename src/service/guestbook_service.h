#pragma once
// The site's guestbook: messages shown at once unless the owner switched
// review on ("guestbook_need_review"), the owner writing as "博主", hiding
// and deleting messages.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errs.h"
#include "repo/guestbook_repo.h"
#include "repo/setting_repo.h"
#include "service/captcha_check.h"

namespace fablor::service {

struct GuestbookInput {
  std::string ip;
  bool is_admin = false;
  std::string nickname;
  std::string website;
  std::string content;
  std::string honeypot;
  CaptchaAnswer captcha;
};

class GuestbookService {
 public:
  GuestbookService(repo::GuestbookRepo& entries, repo::SettingRepo& settings, CaptchaCheck captcha)
      : entries_(entries), settings_(settings), captcha_(std::move(captcha)) {}

  errs::Result<repo::GuestbookPage> List(bool approved_only, int64_t page, int64_t size);
  // Checks and stores a message. The answer never tells whether it waits.
  errs::Error Submit(const GuestbookInput& in);
  errs::Error SetStatus(uint64_t id, std::string_view status);
  errs::Error Delete(uint64_t id);

 private:
  // Only a stored `true` means review; a missing row or unreadable settings
  // mean none (comments default the other way).
  bool needReview();

  repo::GuestbookRepo& entries_;
  repo::SettingRepo& settings_;
  CaptchaCheck captcha_;
};

}  // namespace fablor::service
