/*
 * Looks up the post by slug, then records the like under the key VisitorKey builds. The like
 * repository decides whether that key had already liked the post.
 */
#include "service/like_service.h"

#include "service/visitor.h"

namespace fablor::service {

errs::Result<repo::LikeResult> LikeService::Like(std::string_view slug, std::string_view ip,
                                                 std::string_view user_agent,
                                                 std::string_view visitor_id) {
  auto post = posts_.GetBySlug(slug);
  if (!post) return post.error();
  if (!*post) return errs::ErrNotFound;
  return likes_.Add((*post)->ID, VisitorKey(ip, user_agent, visitor_id));
}

}  // namespace fablor::service
