#pragma once
// Comments and likes: the public thread, submissions and likes under
// /api/v1/posts/:slug, and the administrator's moderation under
// /api/v1/admin/comments.
#include <cstdint>

#include "http/context.h"
#include "http/routes.h"
#include "service/comment_service.h"
#include "service/like_service.h"

namespace fablor::handler {

class CommentHandler {
 public:
  // The per-minute limits of the comment and like routes.
  CommentHandler(service::CommentService& comments, service::LikeService& likes,
                 int64_t comment_per_min, int64_t like_per_min)
      : comments_(comments),
        likes_(likes),
        comment_per_min_(comment_per_min),
        like_per_min_(like_per_min) {}

  void Register(http::Routes& r);

  // GET /api/v1/posts/:slug/comments: the approved thread.
  void Comments(http::Context& c);
  // POST /api/v1/posts/:slug/comments: {"status": "approved" | "pending"}.
  void SubmitComment(http::Context& c);
  // POST /api/v1/posts/:slug/like: {"liked", "count"}.
  void LikePost(http::Context& c);
  // GET /api/v1/admin/comments?page&page_size&post_id&status
  void ListComments(http::Context& c);
  // PATCH /api/v1/admin/comments/status {"ids": [...], "status": "..."}
  void SetCommentStatus(http::Context& c);
  // POST /api/v1/admin/comments/:id/reply {"content": "..."}
  void ReplyComment(http::Context& c);
  // DELETE /api/v1/admin/comments/:id
  void DeleteComment(http::Context& c);

 private:
  service::CommentService& comments_;
  service::LikeService& likes_;
  int64_t comment_per_min_;
  int64_t like_per_min_;
};

}  // namespace fablor::handler
