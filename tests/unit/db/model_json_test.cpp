/*
 * Checks the JSON that ToJSON and TimeJSON produce for model types, using boost::json objects,
 * whose keys keep insertion order. The tests pin which fields appear and in what order, which are
 * left out when empty, and which never appear at all, such as plain text, deletion time, email, IP
 * and password hash.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "model/model.h"

namespace fablor::model {
namespace {

namespace json = boost::json;

// Lists object keys in stored order, which is the order ToJSON inserted them.
std::vector<std::string> keys(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.emplace_back(m.key());
  return out;
}

TEST(ModelJSON, PostLeavesOutEmptyAndPrivateFields) {
  Post p;
  p.ID = 7;
  p.Slug = "hello";
  p.ContentText = "plain text never leaves";
  p.DeletedAt = timeutil::Clock::now();
  json::value v = ToJSON(p);
  const json::object& o = v.as_object();
  // Unset optional content and relations are absent, and so are the private fields, even though
  // ContentText and DeletedAt are set.
  for (const char* absent :
       {"content_md", "content_html", "content_text", "deleted_at", "tags", "category", "series"})
    EXPECT_FALSE(o.contains(absent)) << absent;
  // category_id and published_at are present as null when unset; allow_comment and status show the
  // defaults true and draft.
  EXPECT_TRUE(o.at("category_id").is_null());
  EXPECT_TRUE(o.at("published_at").is_null());
  EXPECT_EQ(o.at("allow_comment"), json::value(true));
  EXPECT_EQ(o.at("status"), json::value("draft"));

  p.ContentMD = "# hi";
  p.CategoryID = 3;
  p.CategoryRef = Category{3, "Notes", "notes"};
  p.Tags = {Tag{1, "C++", "cpp"}};
  // Once set, content_md, category_id, the embedded category and tags all appear.
  json::value full = ToJSON(p);
  EXPECT_EQ(full.at("content_md"), json::value("# hi"));
  EXPECT_EQ(full.at("category_id"), json::value(3u));
  EXPECT_EQ(full.at("category").at("slug"), json::value("notes"));
  EXPECT_EQ(full.at("tags").as_array().size(), 1u);
}

TEST(ModelJSON, MemberNamesAndOrder) {
  Comment c;
  c.ReplyToName = "alice";
  c.Email = "secret@example.com";
  c.IP = "10.0.0.1";
  EXPECT_EQ(keys(ToJSON(c)),
            (std::vector<std::string>{"id", "post_id", "parent_id", "root_id", "reply_to_nickname",
                                      "nickname", "website", "content", "status", "is_admin",
                                      "created_at", "updated_at"}));
  // Email and IP are absent from the keys, and the serialized text never contains the address.
  EXPECT_EQ(json::serialize(ToJSON(c)).find("secret@"), std::string::npos);

  AdminUser a;
  a.PasswordHash = "$2b$12$x";
  EXPECT_EQ(keys(ToJSON(a)), (std::vector<std::string>{"id", "username", "nickname", "avatar_url",
                                                       "email", "last_login_at", "last_login_ip",
                                                       "created_at", "updated_at"}));

  // Aggregate-initialized in field order: key, value, group, public flag, then an empty update
  // time.
  Setting s{"site_name", "\"Fablor\"", "site", true, {}};
  EXPECT_EQ(keys(ToJSON(s)),
            (std::vector<std::string>{"key", "value", "group_name", "is_public", "updated_at"}));
}

TEST(ModelJSON, TimesCarryTheOffset) {
  auto t = timeutil::ParseRFC3339("2026-12-15T04:51:07.5Z");
  ASSERT_TRUE(t);
  // The text must parse back as RFC 3339 to the same instant, so it carries an offset; an empty
  // optional becomes JSON null.
  std::string text(TimeJSON(*t).as_string());
  auto back = timeutil::ParseRFC3339(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(*back, *t);
  EXPECT_TRUE(TimeJSON(std::optional<Time>()).is_null());
}

}  // namespace
}  // namespace fablor::model
