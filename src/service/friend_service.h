#pragma once
// Friend links kept by the administrator, and visitors' applications for
// one. Every link a visitor is shown leads to an http(s) address, whichever
// way it came in; images are http(s) or this site's own paths.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/errs.h"
#include "db/db.h"
#include "model/model.h"
#include "repo/friend_repo.h"
#include "service/captcha_check.h"

namespace fablor::service {

// A link as the administrator or an applicant sends it.
struct FriendInput {
  std::string name;
  std::string url;
  std::string avatar;
  std::string description;
  int64_t sort_order = 0;
};

class FriendService {
 public:
  explicit FriendService(repo::FriendRepo& links) : links_(links) {}

  // Every link in display order. For visitors (`public_view`), links whose
  // address is not http(s) are left out and unsafe images emptied.
  errs::Result<std::vector<model::FriendLink>> List(bool public_view);
  errs::Result<model::FriendLink> Create(const FriendInput& in);
  // Replaces every field of the link; ErrNotFound when there is none.
  errs::Result<model::FriendLink> Update(uint64_t id, const FriendInput& in);
  errs::Error Delete(uint64_t id);

 private:
  repo::FriendRepo& links_;
};

class FriendAppService {
 public:
  FriendAppService(db::Querier& db, repo::FriendAppRepo& apps, repo::FriendRepo& links,
                   CaptchaCheck captcha)
      : db_(db), apps_(apps), links_(links), captcha_(std::move(captcha)) {}

  // Checks the captcha ("friend") and the address, stores a pending
  // application.
  errs::Error Apply(const FriendInput& in, std::string_view ip, const CaptchaAnswer& captcha);
  errs::Result<repo::FriendAppPage> List(std::string_view status, int64_t page, int64_t size);
  // Copies the application into the links (again, if it was approved
  // before) and marks it approved, both or neither.
  errs::Error Approve(uint64_t id);
  errs::Error Reject(uint64_t id);
  errs::Error Delete(uint64_t id);

 private:
  db::Querier& db_;
  repo::FriendAppRepo& apps_;
  repo::FriendRepo& links_;
  CaptchaCheck captcha_;
};

}  // namespace fablor::service
