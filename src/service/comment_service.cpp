/*
 * Builds the public comment thread of a post and carries out every write to comments: visitor
 * submissions, the administrator's answers, moderation and soft deletion. Reads go through the
 * post and comment repositories. Each write that changes whether a comment is approved and live
 * runs in one retrying transaction together with the matching IncrPostCount call, so a post's
 * counter and its rows change together. Visitor submissions first pass the nickname, captcha and
 * timing checks, and then take their status from needReview.
 */
#include "service/comment_service.h"

#include <map>

#include <boost/json.hpp>

#include "service/post_service.h"
#include "service/visitor.h"

namespace fablor::service {

namespace json = boost::json;

namespace {

// The longest user agent Submit stores; longer ones are cut by truncateChars.
constexpr size_t kUserAgentChars = 255;

}  // namespace

// Replies are serialized by recursion, so the JSON nests as deep as the thread does; only Tree
// builds the nodes without recursion.
json::value ToJSON(const CommentNode& n) {
  json::object o{{"id", n.ID},
                 {"nickname", n.Nickname},
                 {"website", n.Website},
                 {"content", n.Content},
                 {"is_admin", n.IsAdmin},
                 {"reply_to_nickname", n.ReplyToName},
                 {"created_at", model::TimeJSON(n.CreatedAt)}};
  if (!n.Replies.empty()) {
    json::array replies;
    replies.reserve(n.Replies.size());
    for (const auto& r : n.Replies) replies.push_back(ToJSON(r));
    o["replies"] = std::move(replies);
  }
  return o;
}

// A failed lookup passes its error on, while a post that is simply absent becomes ErrNotFound.
errs::Result<std::vector<CommentNode>> CommentService::Tree(std::string_view slug) {
  auto post = posts_.GetBySlug(slug);
  if (!post) return post.error();
  if (!*post) return errs::ErrNotFound;
  auto rows = comments_.TreeByPost((*post)->ID);
  if (!rows) return rows.error();

  const auto& list = *rows;
  // Maps each comment ID to its position in the rows, so a parent can be found by ID.
  std::map<uint64_t, size_t> index;
  for (size_t i = 0; i < list.size(); ++i) index.emplace(list[i].ID, i);
  // A parent always comes before its answers (it was written first); one
  // that does not is treated as absent, so the thread is always a forest.
  std::vector<std::vector<size_t>> kids(list.size());
  std::vector<size_t> top;
  for (size_t i = 0; i < list.size(); ++i) {
    // Example: rows [5, 7 with parent 5, 9 with parent 3] put 7 under row 0, while 9's parent is
    // not in the list, so 9 goes to the top level.
    auto it = list[i].ParentID ? index.find(*list[i].ParentID) : index.end();
    if (it != index.end() && it->second < i)
      kids[it->second].push_back(i);
    else
      top.push_back(i);
  }
  // Built from the last row back, so that every answer is complete before
  // it moves into its parent; no recursion however deep the thread.
  std::vector<CommentNode> nodes(list.size());
  // Counting down with i-- > 0 walks an unsigned index without wrapping, and an empty list skips
  // the loop. Every child index is greater than its parent's index, so it is already finished
  // here.
  for (size_t i = list.size(); i-- > 0;) {
    const auto& c = list[i];
    CommentNode& n = nodes[i];
    n.ID = c.ID;
    n.Nickname = c.Nickname;
    n.Website = c.Website;
    n.Content = c.Content;
    n.IsAdmin = c.IsAdmin;
    n.ReplyToName = c.ReplyToName;
    n.CreatedAt = c.CreatedAt;
    n.Replies.reserve(kids[i].size());
    // Each index lands in exactly one kids list or in top, so no node is moved twice.
    for (size_t k : kids[i]) n.Replies.push_back(std::move(nodes[k]));
  }
  std::vector<CommentNode> out;
  out.reserve(top.size());
  // Top-level nodes were never moved into a parent, so they are still whole here.
  for (size_t i : top) out.push_back(std::move(nodes[i]));
  return out;
}

// Scans the full settings list on every call, and the first row with the key decides.
bool CommentService::needReview() {
  auto all = settings_.All(false);
  if (!all) return true;
  for (const auto& s : *all)
    if (s.Key == "comment_need_review") return s.Value == "true";
  return true;
}

errs::Result<std::string> CommentService::Submit(std::string_view slug, const CommentInput& in) {
  if (!in.is_admin) {
    if (in.nickname.empty()) return errs::BadRequest("请填写昵称");
    // An empty captcha_ means no captcha check is made.
    if (captcha_)
      if (auto err = captcha_("comment", in.captcha)) return err;
    // An elapsed_ms of zero or less passes, and only 1 to 1499 ms counts as too fast. Any honeypot
    // text fails.
    if (!in.honeypot.empty() || (in.elapsed_ms >= 1 && in.elapsed_ms < 1500))
      return errs::BadRequest("提交校验未通过");
  }
  auto post = posts_.GetBySlug(slug);
  if (!post) return post.error();
  if (!*post) return errs::ErrNotFound;
  // Closed comments are checked only after the visitor checks.
  if (!(*post)->AllowComment) return errs::BadRequest("该文章已关闭评论");

  model::Comment c;
  c.PostID = (*post)->ID;
  // The administrator always writes under the owner nickname, and in.nickname is ignored.
  c.Nickname = in.is_admin ? std::string(kOwnerNickname) : in.nickname;
  c.Email = in.email;
  c.Website = sanitizeWebsite(in.website);
  c.Content = in.content;
  c.IP = in.ip;
  c.IPHash = ipHash(in.ip);
  c.UserAgent = truncateChars(in.user_agent, kUserAgentChars);
  c.IsAdmin = in.is_admin;
  if (in.parent_id) {
    auto parent = comments_.Get(*in.parent_id);
    if (!parent) return parent.error();
    // A parent that is missing or under another post is dropped quietly.
    if (*parent && (*parent)->PostID == c.PostID) {
      c.ParentID = (*parent)->ID;
      c.ReplyToName = (*parent)->Nickname;
      // The answer inherits its parent's root, or the parent itself when the parent has none.
      // Example: answering 7, whose root is 5, gives root 5.
      c.RootID = (*parent)->RootID ? *(*parent)->RootID : (*parent)->ID;
    }
  }
  // needReview is read only for visitors, because || stops early for the administrator.
  c.Status = (in.is_admin || !needReview()) ? "approved" : "pending";

  auto err = db::InTransactionRetrying(db_, [&](db::Querier& tx) -> errs::Error {
    auto repo = comments_.On(tx);
    if (auto e = repo.Create(c)) return e;
    // A top-level comment becomes its own root, using the ID that Create left in c.
    if (!c.RootID) {
      if (auto e = repo.SetRoot(c.ID, c.ID)) return e;
    }
    // Only approved comments are counted, so a pending one leaves the counter alone.
    if (c.Status == "approved") return repo.IncrPostCount(c.PostID, +1);
    return {};
  });
  if (err) return err;
  // Returns "approved" or "pending".
  return c.Status;
}

errs::Result<repo::CommentPage> CommentService::AdminList(std::string_view status, uint64_t post_id,
                                                          int64_t page, int64_t size) {
  return comments_.AdminList(status, post_id, PageOffset(page, size), size);
}

errs::Error CommentService::SetStatus(const std::vector<uint64_t>& ids, std::string_view status) {
  // No ids means no transaction at all.
  if (ids.empty()) return {};
  const bool approved = status == "approved";
  return db::InTransactionRetrying(db_, [&](db::Querier& tx) -> errs::Error {
    auto repo = comments_.On(tx);
    // Reading and changing under one lock: simultaneous moderators of the
    // same comment see each other's result and the counter moves once.
    auto before = repo.LockLive(ids);
    if (!before) return before.error();
    if (auto e = repo.UpdateStatus(ids, status)) return e;
    // Example: comments on post 3, one approved and one pending, both set to "pending" give
    // delta[3] = -1. Any status other than "approved" counts as not approved.
    std::map<uint64_t, int> delta;  // by post, in id order for the locks
    for (const auto& c : *before) {
      bool was = c.Status == "approved";
      if (was && !approved) --delta[c.PostID];
      if (!was && approved) ++delta[c.PostID];
    }
    for (const auto& [post, d] : delta)
      if (d != 0)
        if (auto e = repo.IncrPostCount(post, d)) return e;
    return {};
  });
}

errs::Result<model::Comment> CommentService::AdminReply(uint64_t id, const std::string& content) {
  model::Comment c;
  auto err = db::InTransactionRetrying(db_, [&](db::Querier& tx) -> errs::Error {
    auto repo = comments_.On(tx);
    auto parent = repo.Get(id);
    if (!parent) return parent.error();
    if (!*parent) return errs::ErrNotFound;
    c.PostID = (*parent)->PostID;
    c.ParentID = (*parent)->ID;
    // Root follows the same rule as Submit, so RootID is always set here and no SetRoot is needed.
    c.RootID = (*parent)->RootID ? *(*parent)->RootID : (*parent)->ID;
    c.ReplyToName = (*parent)->Nickname;
    c.Nickname = std::string(kOwnerNickname);
    c.Content = content;
    c.IsAdmin = true;
    c.Status = "approved";
    if (auto e = repo.Create(c)) return e;
    // The answer is approved at once, so it is always counted.
    return repo.IncrPostCount(c.PostID, +1);
  });
  if (err) return err;
  return c;
}

errs::Error CommentService::Delete(uint64_t id) {
  return db::InTransactionRetrying(db_, [&](db::Querier& tx) -> errs::Error {
    auto repo = comments_.On(tx);
    auto c = repo.Get(id, true);
    if (!c) return c.error();
    if (!*c) return errs::ErrNotFound;
    // An already deleted comment succeeds without touching the counter, so deleting twice
    // decrements only once.
    if ((*c)->DeletedAt) return {};
    if (auto e = repo.SoftDelete(id)) return e;
    // Only an approved comment was counted, so only it is taken off the counter.
    if ((*c)->Status == "approved") return repo.IncrPostCount((*c)->PostID, -1);
    return {};
  });
}

}  // namespace fablor::service
