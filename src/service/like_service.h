#pragma once
// Likes of visible posts, once per visitor.
#include <string_view>

#include "core/errs.h"
#include "repo/like_repo.h"
#include "repo/post_repo.h"

namespace fablor::service {

class LikeService {
 public:
  LikeService(repo::LikeRepo& likes, repo::PostRepo& posts) : likes_(likes), posts_(posts) {}

  // The visitor is known by `visitor_id` (the browser's cookie) when there
  // is one, else by address and user agent. A post outside the published
  // scope is ErrNotFound.
  errs::Result<repo::LikeResult> Like(std::string_view slug, std::string_view ip,
                                      std::string_view user_agent, std::string_view visitor_id);

 private:
  repo::LikeRepo& likes_;
  repo::PostRepo& posts_;
};

}  // namespace fablor::service
