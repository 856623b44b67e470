#pragma once
// Friend links: the public list and the application form under
// /api/v1/friends, the administrator's links and applications under
// /api/v1/admin/friends and /api/v1/admin/friend-apps.
#include <cstdint>

#include "http/context.h"
#include "http/routes.h"
#include "service/friend_service.h"

namespace fablor::handler {

class FriendHandler {
 public:
  // `apply_per_min`: the limit of the application route (comment_per_min).
  FriendHandler(service::FriendService& links, service::FriendAppService& apps,
                int64_t apply_per_min)
      : links_(links), apps_(apps), apply_per_min_(apply_per_min) {}

  void Register(http::Routes& r);

  // GET /api/v1/friends: every link, as an array.
  void Friends(http::Context& c);
  // POST /api/v1/friends/apply: {"status": "submitted"}.
  void ApplyFriend(http::Context& c);
  // GET/POST /api/v1/admin/friends, PUT/DELETE /api/v1/admin/friends/:id
  void ListFriends(http::Context& c);
  void CreateFriend(http::Context& c);
  void UpdateFriend(http::Context& c);
  void DeleteFriend(http::Context& c);
  // GET /api/v1/admin/friend-apps?status&page&page_size
  void ListFriendApps(http::Context& c);
  // POST /api/v1/admin/friend-apps/:id/approve, /reject; DELETE .../:id
  void ApproveFriendApp(http::Context& c);
  void RejectFriendApp(http::Context& c);
  void DeleteFriendApp(http::Context& c);

 private:
  service::FriendService& links_;
  service::FriendAppService& apps_;
  int64_t apply_per_min_;
};

}  // namespace fablor::handler
