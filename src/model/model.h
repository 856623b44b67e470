#pragma once
// The persistent records, one per table, and their JSON forms. Fields that
// never leave the server are left out of the JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "core/timeutil.h"

namespace fablor::model {

using Time = timeutil::Time;

struct AdminUser {
  uint64_t ID = 0;
  std::string Username;
  std::string PasswordHash;  // never written out
  std::string Nickname;
  std::string AvatarURL;
  std::string Email;
  std::optional<Time> LastLoginAt;
  std::string LastLoginIP;
  int64_t FailedLogin = 0;          // never written out
  std::optional<Time> LockedUntil;  // never written out
  Time CreatedAt{};
  Time UpdatedAt{};
};

struct AdminRefreshToken {
  uint64_t ID = 0;
  uint64_t AdminID = 0;
  std::string TokenHash;  // never written out
  std::string UserAgent;
  std::string IP;
  Time ExpiresAt{};
  std::optional<Time> RevokedAt;
  Time CreatedAt{};
};

struct Category {
  uint64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Description;
  int64_t SortOrder = 0;
  int64_t PostCount = 0;
  Time CreatedAt{};
  Time UpdatedAt{};
};

struct Tag {
  uint64_t ID = 0;
  std::string Name;
  std::string Slug;
  int64_t PostCount = 0;
  Time CreatedAt{};
};

struct Series {
  uint64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Description;
  std::string CoverURL;
  int64_t PostCount = 0;
  Time CreatedAt{};
  Time UpdatedAt{};
};

struct Post {
  uint64_t ID = 0;
  std::string Slug;
  std::string Title;
  std::string Excerpt;
  std::string ContentMD;    // left out when empty
  std::string ContentHTML;  // left out when empty
  std::string ContentText;  // never written out
  std::string CoverURL;
  std::optional<uint64_t> CategoryID;
  std::optional<uint64_t> SeriesID;
  std::optional<int64_t> SeriesOrder;
  std::string Status = "draft";
  bool IsTop = false;
  bool IsOriginal = true;
  std::string SourceName;
  std::string SourceURL;
  uint64_t ViewCount = 0;
  uint64_t LikeCount = 0;
  uint64_t CommentCount = 0;
  int64_t WordCount = 0;
  int64_t ReadingTime = 0;
  bool AllowComment = true;
  std::optional<Time> PublishedAt;
  std::optional<Time> ScheduledAt;
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;  // never written out
  // Loaded by repositories; written out only when present.
  std::optional<Category> CategoryRef;  // member "category"
  std::optional<Series> SeriesRef;      // member "series"
  std::vector<Tag> Tags;                // member "tags", left out when empty
};

struct PostTag {
  uint64_t PostID = 0;
  uint64_t TagID = 0;
};

struct Comment {
  uint64_t ID = 0;
  uint64_t PostID = 0;
  std::optional<uint64_t> ParentID;
  std::optional<uint64_t> RootID;
  std::string ReplyToName;  // member "reply_to_nickname"
  std::string Nickname;
  std::string Email;  // never written out
  std::string Website;
  std::string Content;
  std::string Status = "pending";
  bool IsAdmin = false;
  std::string IP;         // never written out
  std::string IPHash;     // never written out
  std::string UserAgent;  // never written out
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;  // never written out
  std::vector<Comment> Replies;   // member "replies", left out when empty
};

struct PostLike {
  uint64_t ID = 0;
  uint64_t PostID = 0;
  std::string VisitorKey;  // never written out
  Time CreatedAt{};
};

struct Setting {
  std::string Key;
  std::string Value;  // JSON text, stored exactly as sent
  std::string Group;
  bool IsPublic = true;
  Time UpdatedAt{};
};

struct Media {
  uint64_t ID = 0;
  std::string Filename;
  std::string OriginalName;
  std::string Path;
  std::string URL;
  std::string Mime;
  std::string Ext;
  int64_t Size = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  uint64_t UploaderID = 0;
  Time CreatedAt{};
};

struct FriendLink {
  uint64_t ID = 0;
  std::string Name;
  std::string URL;
  std::string Avatar;
  std::string Description;
  int64_t SortOrder = 0;
  Time CreatedAt{};
};

struct GuestbookEntry {
  uint64_t ID = 0;
  std::string Nickname;
  std::string Website;
  std::string Content;
  std::string Status = "approved";
  bool IsAdmin = false;
  std::string IPHash;  // never written out
  Time CreatedAt{};
  std::optional<Time> DeletedAt;  // never written out
};

struct Page {
  uint64_t ID = 0;
  std::string Slug;
  std::string Title;
  std::string ContentMD;
  std::string ContentHTML;
  bool ShowInNav = true;
  int64_t NavOrder = 0;
  std::string NavLabel;
  std::string Status = "published";
  bool IsSystem = false;
  std::string SystemKey;
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt;  // never written out
};

struct FriendApplication {
  uint64_t ID = 0;
  std::string Name;
  std::string URL;
  std::string Avatar;
  std::string Description;
  std::string Status = "pending";
  std::string IPHash;  // never written out
  Time CreatedAt{};
  Time UpdatedAt{};
};

// JSON forms: members in field order, times as RFC 3339 in the local zone,
// absent optional values as null.
boost::json::value ToJSON(const AdminUser& v);
boost::json::value ToJSON(const AdminRefreshToken& v);
boost::json::value ToJSON(const Category& v);
boost::json::value ToJSON(const Tag& v);
boost::json::value ToJSON(const Series& v);
boost::json::value ToJSON(const Post& v);
boost::json::value ToJSON(const PostTag& v);
boost::json::value ToJSON(const Comment& v);
boost::json::value ToJSON(const PostLike& v);
boost::json::value ToJSON(const Setting& v);
boost::json::value ToJSON(const Media& v);
boost::json::value ToJSON(const FriendLink& v);
boost::json::value ToJSON(const GuestbookEntry& v);
boost::json::value ToJSON(const Page& v);
boost::json::value ToJSON(const FriendApplication& v);

// Helpers for answer shapes built elsewhere.
boost::json::value TimeJSON(Time t);
boost::json::value TimeJSON(const std::optional<Time>& t);

}  // namespace fablor::model
