/*
 * Drives the settings handler against a migrated, seeded database through a parameterized fixture
 * that builds a repo, a service and a handler in that order. Each call fills in an http::Context
 * by hand, runs one handler method on it, and parses the JSON envelope it writes back. Tests
 * compare what the handler answers with the rows the repo reads back. Saves are checked for
 * verbatim storage, per-item validation that stops the batch, partial updates, bodies that fail to
 * bind, and database failure.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "db/schema.h"
#include "db/seed.h"
#include "handler/setting_handler.h"
#include "repo/setting_repo.h"
#include "service/setting_service.h"
#include "support/scratch_db.h"

namespace fablor::handler {
namespace {

namespace json = boost::json;
using testsupport::EngineTest;

// at() throws on a missing member, which fails the test.
struct Answer {
  int status = 0;
  json::value body;
  int64_t code() const { return body.at("code").as_int64(); }
  std::string message() const { return std::string(body.at("message").as_string()); }
  const json::value& data() const { return body.at("data"); }
};

// Each test starts from a freshly migrated and seeded database.
class SettingsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // When the base fixture has skipped, nothing else is set up.
    if (IsSkipped()) return;
    ASSERT_FALSE(db::AutoMigrate(DB()));
    ASSERT_FALSE(db::Seed(DB(), "admin", "pw"));
    // The service holds the repo and the handler holds the service. Members are destroyed in
    // reverse order, so each object goes before the one it refers to.
    repo_ = std::make_unique<repo::SettingRepo>(DB());
    service_ = std::make_unique<service::SettingService>(*repo_);
    handler_ = std::make_unique<SettingHandler>(*service_);
  }

  // Takes a pointer to a handler method, so one helper serves every endpoint.
  Answer Call(void (SettingHandler::*fn)(http::Context&), std::string body = "",
              bool body_error = false) {
    http::Context c;
    // An empty body means a read (GET), anything else a write (PUT).
    c.req.method = body.empty() ? "GET" : "PUT";
    c.req.body = std::move(body);
    c.req.body_error = body_error;
    c.request_id = "req-1";
    (handler_.get()->*fn)(c);
    // The handler is expected to always write a JSON body, even on errors.
    Answer a{c.res.status, json::parse(c.res.body)};
    // Every answer echoes the request id from the context.
    EXPECT_EQ(a.body.at("request_id").as_string(), "req-1");
    return a;
  }
  Answer Save(std::string body) { return Call(&SettingHandler::SaveSettings, std::move(body)); }
  Answer Site() { return Call(&SettingHandler::Site); }
  // Goes to the repo directly to see what was stored, bypassing the handler's decoding.
  std::optional<model::Setting> Row(const std::string& key) {
    auto all = repo_->All(false);
    EXPECT_TRUE(all);
    for (const auto& s : *all)
      if (s.Key == key) return s;
    return std::nullopt;
  }

  std::unique_ptr<repo::SettingRepo> repo_;
  std::unique_ptr<service::SettingService> service_;
  std::unique_ptr<SettingHandler> handler_;
};

// The site map decodes each public value from its JSON text and leaves private keys out.
TEST_P(SettingsTest, SiteShowsDecodedPublicValues) {
  Answer a = Site();
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.code(), 0);
  const json::object& site = a.data().as_object();
  // The seeded rows give 48 public entries.
  EXPECT_EQ(site.size(), 48u);
  EXPECT_EQ(site.at("site_name"), json::value("Fablor"));
  EXPECT_EQ(site.at("comment_need_review"), json::value(true));
  EXPECT_TRUE(site.at("socials").is_array());
  EXPECT_EQ(site.at("seo_title_sep"), json::value(" - "));
  EXPECT_FALSE(site.contains("captcha_geetest_key"));
}

// The admin list has 49 rows, so it includes the private captcha key, and each row has five fields
// in a fixed order.
TEST_P(SettingsTest, AdminListHasEveryRowWithItsFields) {
  Answer a = Call(&SettingHandler::GetSettings);
  ASSERT_EQ(a.status, 200);
  const json::array& rows = a.data().as_array();
  ASSERT_EQ(rows.size(), 49u);
  bool saw_private = false;
  for (const auto& r : rows) {
    const json::object& o = r.as_object();
    ASSERT_EQ(o.size(), 5u);
    auto it = o.begin();
    EXPECT_EQ((it++)->key(), "key");
    EXPECT_EQ((it++)->key(), "value");
    EXPECT_EQ((it++)->key(), "group_name");
    EXPECT_EQ((it++)->key(), "is_public");
    EXPECT_EQ((it++)->key(), "updated_at");
    if (o.at("key") == "captcha_geetest_key") {
      saw_private = true;
      // The admin list shows the stored JSON text, here an empty JSON string, not its decoded
      // value.
      EXPECT_EQ(o.at("value"), json::value("\"\""));
      EXPECT_EQ(o.at("is_public"), json::value(false));
      EXPECT_EQ(o.at("group_name"), json::value("captcha"));
    }
  }
  EXPECT_TRUE(saw_private);
}

// Items are saved one at a time, so those before a bad item stay saved.
TEST_P(SettingsTest, SavedValuesAreStoredAsSentAndReadOnTheNextRequest) {
  Answer a = Save(R"({"items":[
      {"key":"site_name","value":"\"我的 \\u0041 博客\"","group":"site","is_public":true},
      {"key":"socials","value":"[ {\"name\": \"gh\"} ]","group":"social","is_public":true},
      {"key":"new_secret","value":"\"s3cret\"","group":"x","is_public":false},
      {"key":"bare"}
  ]})");
  // The last item has no value: refused after the earlier ones were saved.
  EXPECT_EQ(a.status, 400);
  // The message names the key that failed.
  EXPECT_EQ(a.message(), "设置值不是合法 JSON：bare");

  EXPECT_EQ(Row("site_name")->Value, R"("我的 \u0041 博客")");  // not re-encoded
  EXPECT_EQ(Row("socials")->Value, R"([ {"name": "gh"} ])");
  ASSERT_TRUE(Row("new_secret"));
  EXPECT_FALSE(Row("new_secret")->IsPublic);
  EXPECT_EQ(Row("new_secret")->Group, "x");
  EXPECT_FALSE(Row("bare"));

  // The next read sees the saved values, decoded, and not the private key.
  Answer site = Site();
  const json::object& o = site.data().as_object();
  EXPECT_EQ(o.at("site_name"), json::value("我的 A 博客"));
  EXPECT_EQ(o.at("socials").as_array().size(), 1u);
  EXPECT_FALSE(o.contains("new_secret"));

  // An item without group/is_public changes the value only: the row keeps
  // its group and stays public (it used to turn private and vanish from the
  // site). Saying so explicitly still makes it private.
  Answer b = Save(R"({"items":[{"key":"site_name","value":"\"Renamed\""}]})");
  // A partial item changes only the value; group and visibility stay as they were.
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(json::serialize(b.data()), R"({"ok":true})");
  EXPECT_EQ(Row("site_name")->Group, "site");
  EXPECT_TRUE(Row("site_name")->IsPublic);
  EXPECT_EQ(Site().data().as_object().at("site_name"), json::value("Renamed"));
  // Setting is_public to false hides the key from the site map but keeps its group.
  ASSERT_EQ(Save(R"({"items":[{"key":"site_name","value":"\"R\"","is_public":false}]})").status, 200);
  EXPECT_EQ(Row("site_name")->Group, "site");
  EXPECT_FALSE(Site().data().as_object().contains("site_name"));
  // A new key without them gets an empty group and stays private.
  ASSERT_EQ(Save(R"({"items":[{"key":"fresh","value":"1"}]})").status, 200);
  // A new key saved without group or is_public gets an empty group and stays private.
  EXPECT_EQ(Row("fresh")->Group, "");
  EXPECT_FALSE(Row("fresh")->IsPublic);
}

TEST_P(SettingsTest, InvalidValuesStopTheBatch) {
  const struct {
    const char* value;
    bool valid;
  } cases[] = {
      {R"(bare text)", false}, {R"()", false},        {R"("unterminated)", false},
      {R"({"a":1,})", false},  {R"(true)", true},     {R"(12.5)", true},
      {R"(null)", true},       {R"([[[[]]]])", true}, {R"( "padded" )", true},
  };
  // Every case writes the same key k, so each valid value replaces the previous one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is JSON text nested as a string, and the batch holds one item.
    json::object item{{"key", "k"}, {"value", c.value}, {"group", "g"}, {"is_public", true}};
    json::object body{{"items", json::array{item}}};
    Answer a = Save(json::serialize(body));
    if (c.valid) {
      EXPECT_EQ(a.status, 200);
      // Stored exactly as sent, spaces included.
      EXPECT_EQ(Row("k")->Value, c.value);
    } else {
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(a.code(), 1000);
      // Invalid JSON gives code 1000 and a message that names the key.
      EXPECT_EQ(a.message(), "设置值不是合法 JSON：k");
    }
  }
  // A public row holding text that is no JSON is left out of the map.
  ASSERT_FALSE(repo_->Upsert("broken", "not json", "site", true));
  EXPECT_FALSE(Site().data().as_object().contains("broken"));
}

// Each body fails to bind: not an object, items not an array, an item not an object, or a member
// of the wrong type. All of them get code 1000 and the generic message.
TEST_P(SettingsTest, UnbindableBodies) {
  for (const char* body : {"", "not json", "[]", "{}", R"({"items":null})", R"({"items":{}})",
                           R"({"items":[1]})", R"({"items":[{"key":1,"value":"1"}]})",
                           R"({"items":[{"key":"k","value":"1","is_public":"yes"}]})"}) {
    SCOPED_TRACE(body);
    Answer a = Save(body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.code(), 1000);
    EXPECT_EQ(a.message(), "参数错误");
  }
  // A body flagged as cut off is refused even though its text is valid.
  Answer cut = Call(&SettingHandler::SaveSettings, R"({"items":[]})", /*body_error=*/true);
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(cut.message(), "参数错误");

  // An empty batch succeeds and changes nothing.
  Answer empty = Save(R"({"items":[]})");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(Site().data().as_object().size(), 48u);
}

TEST_P(SettingsTest, DatabaseErrorsAnswerInternalError) {
  // Exec reports success as true, unlike the error-returning calls in SetUp.
  ASSERT_TRUE(DB().Exec("DROP TABLE settings"));
  testsupport::LogCapture quiet;
  // All three calls run after the table is gone, and each one answers 500 with code 5000.
  for (Answer a : {Site(), Call(&SettingHandler::GetSettings),
                   Save(R"({"items":[{"key":"k","value":"1"}]})")}) {
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.code(), 5000);
  }
}

// Instantiates the fixture's tests once for each parameter the macro supplies.
FABLOR_BOTH_ENGINES(SettingsTest);

}  // namespace
}  // namespace fablor::handler
