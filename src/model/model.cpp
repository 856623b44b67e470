/*
 * Turns each persistent record into a Boost.JSON value for answers. Each ToJSON builds an object
 * whose member names are fixed snake_case strings, and it leaves out the fields the header marks
 * as server-only, such as hashes, IPs, emails and deletion times. Times go through TimeJSON, which
 * formats them with timeutil::RFC3339Nano. Absent optional values become JSON null, through
 * TimeJSON's optional overload for times or the local opt template for ids and orders. Post and
 * Comment are built step by step because some of their members appear only sometimes. Post nests
 * Category, Series and Tag objects through the same overloads, and Comment recurses into its
 * replies.
 */
#include "model/model.h"

#include <boost/json.hpp>

namespace fablor::model {

namespace json = boost::json;

// The time always goes out as a JSON string, never as a number, so clients get a single text
// format for every time member.
json::value TimeJSON(Time t) { return json::string(timeutil::RFC3339Nano(t)); }

// An empty optional becomes JSON null rather than a zero time. A present value goes to the plain
// overload, so both forms come out identical.
json::value TimeJSON(const std::optional<Time>& t) {
  if (!t) return nullptr;
  return TimeJSON(*t);
}

namespace {
// Used for optional ids and orders. Empty gives null; otherwise the contained value is wrapped as
// is, so a uint64_t stays an unsigned JSON number. For example, an absent CategoryID writes
// "category_id": null and CategoryID 7 writes 7.
template <class T>
json::value opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return json::value(*v);
}
}  // namespace

// PasswordHash, FailedLogin and LockedUntil are not written. last_login_at is null until the first
// recorded login sets LastLoginAt.
json::value ToJSON(const AdminUser& v) {
  return json::object{{"id", v.ID},
                      {"username", v.Username},
                      {"nickname", v.Nickname},
                      {"avatar_url", v.AvatarURL},
                      {"email", v.Email},
                      {"last_login_at", TimeJSON(v.LastLoginAt)},
                      {"last_login_ip", v.LastLoginIP},
                      {"created_at", TimeJSON(v.CreatedAt)},
                      {"updated_at", TimeJSON(v.UpdatedAt)}};
}

// TokenHash is not written. revoked_at is null while RevokedAt is empty.
json::value ToJSON(const AdminRefreshToken& v) {
  return json::object{{"id", v.ID},
                      {"admin_id", v.AdminID},
                      {"user_agent", v.UserAgent},
                      {"ip", v.IP},
                      {"expires_at", TimeJSON(v.ExpiresAt)},
                      {"revoked_at", TimeJSON(v.RevokedAt)},
                      {"created_at", TimeJSON(v.CreatedAt)}};
}

json::value ToJSON(const Category& v) {
  return json::object{{"id", v.ID},
                      {"name", v.Name},
                      {"slug", v.Slug},
                      {"description", v.Description},
                      {"sort_order", v.SortOrder},
                      {"post_count", v.PostCount},
                      {"created_at", TimeJSON(v.CreatedAt)},
                      {"updated_at", TimeJSON(v.UpdatedAt)}};
}

json::value ToJSON(const Tag& v) {
  return json::object{{"id", v.ID},
                      {"name", v.Name},
                      {"slug", v.Slug},
                      {"post_count", v.PostCount},
                      {"created_at", TimeJSON(v.CreatedAt)}};
}

json::value ToJSON(const Series& v) {
  return json::object{{"id", v.ID},
                      {"name", v.Name},
                      {"slug", v.Slug},
                      {"description", v.Description},
                      {"cover_url", v.CoverURL},
                      {"post_count", v.PostCount},
                      {"created_at", TimeJSON(v.CreatedAt)},
                      {"updated_at", TimeJSON(v.UpdatedAt)}};
}

// Built member by member instead of from an initializer list, because the content fields, the
// nested records and the tags are written only under conditions. ContentText and DeletedAt are
// never written.
json::value ToJSON(const Post& v) {
  json::object o;
  o["id"] = v.ID;
  o["slug"] = v.Slug;
  o["title"] = v.Title;
  o["excerpt"] = v.Excerpt;
  // An empty body drops the key entirely instead of writing "", so clients must test whether
  // content_md and content_html are present.
  if (!v.ContentMD.empty()) o["content_md"] = v.ContentMD;
  if (!v.ContentHTML.empty()) o["content_html"] = v.ContentHTML;
  o["cover_url"] = v.CoverURL;
  // category_id is always present (null when unset), but the nested "category" object appears only
  // when a repository filled CategoryRef. The same holds for series_id and "series", so an id can
  // appear without its object.
  o["category_id"] = opt(v.CategoryID);
  if (v.CategoryRef) o["category"] = ToJSON(*v.CategoryRef);
  o["series_id"] = opt(v.SeriesID);
  if (v.SeriesRef) o["series"] = ToJSON(*v.SeriesRef);
  o["series_order"] = opt(v.SeriesOrder);
  o["status"] = v.Status;
  o["is_top"] = v.IsTop;
  o["is_original"] = v.IsOriginal;
  o["source_name"] = v.SourceName;
  o["source_url"] = v.SourceURL;
  o["view_count"] = v.ViewCount;
  o["like_count"] = v.LikeCount;
  o["comment_count"] = v.CommentCount;
  o["word_count"] = v.WordCount;
  o["reading_time"] = v.ReadingTime;
  o["allow_comment"] = v.AllowComment;
  o["published_at"] = TimeJSON(v.PublishedAt);
  o["scheduled_at"] = TimeJSON(v.ScheduledAt);
  o["created_at"] = TimeJSON(v.CreatedAt);
  o["updated_at"] = TimeJSON(v.UpdatedAt);
  // The "tags" key is omitted when the vector is empty. A post without tags and one whose tags
  // were not loaded therefore look the same.
  if (!v.Tags.empty()) {
    json::array tags;
    for (const auto& t : v.Tags) tags.push_back(ToJSON(t));
    o["tags"] = std::move(tags);
  }
  return o;
}

json::value ToJSON(const PostTag& v) {
  return json::object{{"post_id", v.PostID}, {"tag_id", v.TagID}};
}

// Email, IP, IPHash, UserAgent and DeletedAt are not written. ReplyToName goes out under
// "reply_to_nickname".
json::value ToJSON(const Comment& v) {
  json::object o{{"id", v.ID},
                 {"post_id", v.PostID},
                 {"parent_id", opt(v.ParentID)},
                 {"root_id", opt(v.RootID)},
                 {"reply_to_nickname", v.ReplyToName},
                 {"nickname", v.Nickname},
                 {"website", v.Website},
                 {"content", v.Content},
                 {"status", v.Status},
                 {"is_admin", v.IsAdmin},
                 {"created_at", TimeJSON(v.CreatedAt)},
                 {"updated_at", TimeJSON(v.UpdatedAt)}};
  // Each reply goes through this same function, so the nesting in the output follows the Replies
  // tree to any depth. A comment without replies has no "replies" key.
  if (!v.Replies.empty()) {
    json::array replies;
    for (const auto& r : v.Replies) replies.push_back(ToJSON(r));
    o["replies"] = std::move(replies);
  }
  return o;
}

json::value ToJSON(const PostLike& v) {
  return json::object{{"id", v.ID}, {"post_id", v.PostID}, {"created_at", TimeJSON(v.CreatedAt)}};
}

// Value holds JSON text but is written as a JSON string, not parsed. A stored 5 therefore appears
// as "5", and clients must parse it themselves. Group goes out as "group_name".
json::value ToJSON(const Setting& v) {
  return json::object{{"key", v.Key},
                      {"value", v.Value},
                      {"group_name", v.Group},
                      {"is_public", v.IsPublic},
                      {"updated_at", TimeJSON(v.UpdatedAt)}};
}

// Every Media field is written as stored. Size, width and height are plain signed numbers.
json::value ToJSON(const Media& v) {
  return json::object{{"id", v.ID},
                      {"filename", v.Filename},
                      {"original_name", v.OriginalName},
                      {"path", v.Path},
                      {"url", v.URL},
                      {"mime", v.Mime},
                      {"ext", v.Ext},
                      {"size", v.Size},
                      {"width", v.Width},
                      {"height", v.Height},
                      {"uploader_id", v.UploaderID},
                      {"created_at", TimeJSON(v.CreatedAt)}};
}

json::value ToJSON(const FriendLink& v) {
  return json::object{{"id", v.ID},
                      {"name", v.Name},
                      {"url", v.URL},
                      {"avatar", v.Avatar},
                      {"description", v.Description},
                      {"sort_order", v.SortOrder},
                      {"created_at", TimeJSON(v.CreatedAt)}};
}

// IPHash and DeletedAt are not written.
json::value ToJSON(const GuestbookEntry& v) {
  return json::object{{"id", v.ID},
                      {"nickname", v.Nickname},
                      {"website", v.Website},
                      {"content", v.Content},
                      {"status", v.Status},
                      {"is_admin", v.IsAdmin},
                      {"created_at", TimeJSON(v.CreatedAt)}};
}

// DeletedAt is not written. The Markdown and HTML bodies are always present here, even when empty,
// unlike Post.
json::value ToJSON(const Page& v) {
  return json::object{{"id", v.ID},
                      {"slug", v.Slug},
                      {"title", v.Title},
                      {"content_md", v.ContentMD},
                      {"content_html", v.ContentHTML},
                      {"show_in_nav", v.ShowInNav},
                      {"nav_order", v.NavOrder},
                      {"nav_label", v.NavLabel},
                      {"status", v.Status},
                      {"is_system", v.IsSystem},
                      {"system_key", v.SystemKey},
                      {"created_at", TimeJSON(v.CreatedAt)},
                      {"updated_at", TimeJSON(v.UpdatedAt)}};
}

// IPHash is not written.
json::value ToJSON(const FriendApplication& v) {
  return json::object{{"id", v.ID},
                      {"name", v.Name},
                      {"url", v.URL},
                      {"avatar", v.Avatar},
                      {"description", v.Description},
                      {"status", v.Status},
                      {"created_at", TimeJSON(v.CreatedAt)},
                      {"updated_at", TimeJSON(v.UpdatedAt)}};
}

}  // namespace fablor::model
