#pragma once
// Comments under posts: the public thread, submissions by visitors and by
// the administrator, moderation, answers and deletion. Each post's
// comment_count equals its approved, live comments: every change of a
// comment's standing and the counter move together in one transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/errs.h"
#include "db/db.h"
#include "model/model.h"
#include "repo/comment_repo.h"
#include "repo/post_repo.h"
#include "repo/setting_repo.h"
#include "service/captcha_check.h"

namespace fablor::service {

// One comment of the public thread with its answers.
struct CommentNode {
  uint64_t ID = 0;
  std::string Nickname;
  std::string Website;
  std::string Content;
  bool IsAdmin = false;
  std::string ReplyToName;  // "reply_to_nickname"
  timeutil::Time CreatedAt{};
  std::vector<CommentNode> Replies;  // left out of the JSON when empty
};
boost::json::value ToJSON(const CommentNode& n);

// A submission as the request carried it.
struct CommentInput {
  std::string ip;
  std::string user_agent;
  bool is_admin = false;
  std::string nickname;
  std::string email;
  std::string website;
  std::string content;
  std::optional<uint64_t> parent_id;
  std::string honeypot;
  int64_t elapsed_ms = 0;
  CaptchaAnswer captcha;
};

// The nickname the administrator writes under.
inline constexpr std::string_view kOwnerNickname = "博主";

class CommentService {
 public:
  CommentService(db::Querier& db, repo::CommentRepo& comments, repo::PostRepo& posts,
                 repo::SettingRepo& settings, CaptchaCheck captcha)
      : db_(db),
        comments_(comments),
        posts_(posts),
        settings_(settings),
        captcha_(std::move(captcha)) {}

  // The approved thread of a visible post: top-level nodes, answers nested
  // under their parents, each level oldest first. An answer whose parent is
  // not in the thread stands at the top level.
  errs::Result<std::vector<CommentNode>> Tree(std::string_view slug);
  // Checks and stores a comment; the status it was given.
  errs::Result<std::string> Submit(std::string_view slug, const CommentInput& in);
  errs::Result<repo::CommentPage> AdminList(std::string_view status, uint64_t post_id, int64_t page,
                                            int64_t size);
  errs::Error SetStatus(const std::vector<uint64_t>& ids, std::string_view status);
  // The administrator's answer to a comment; the new comment.
  errs::Result<model::Comment> AdminReply(uint64_t id, const std::string& content);
  errs::Error Delete(uint64_t id);

 private:
  // Visitor comments wait for moderation when "comment_need_review" is stored
  // as exactly `true`, is missing, or the settings cannot be read.
  bool needReview();

  db::Querier& db_;
  repo::CommentRepo& comments_;
  repo::PostRepo& posts_;
  repo::SettingRepo& settings_;
  CaptchaCheck captcha_;
};

}  // namespace fablor::service
