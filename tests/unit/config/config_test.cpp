/*
 * Tests config::Load and its parsing helpers: defaults with no file, merging a YAML file of any
 * extension over the defaults, environment overrides, error cases, and the lenient bool, integer
 * and list conversions. Env records each variable's prior value on its first Set and restores or
 * removes it on destruction, so every test leaves the process environment as it found it.
 * writeFile puts scratch files in a per-process temporary directory.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "config/config.h"

using namespace fablor;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and restores them afterwards.
class Env {
 public:
  // Restores each saved variable and unsets those that did not exist before.
  ~Env() {
    for (auto& [k, old] : saved_) {
      if (old) setenv(k.c_str(), old->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }
  void Set(const std::string& k, const std::string& v) {
    // Only the first Set of a name saves the old value, so repeated sets still restore the
    // original.
    if (!saved_.count(k)) {
      const char* o = getenv(k.c_str());
      saved_[k] = o ? std::optional<std::string>(o) : std::nullopt;
    }
    setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string writeFile(const std::string& name, const std::string& text) {
  // The process id keeps parallel test processes apart, and a repeated name overwrites the earlier
  // file.
  auto dir = fs::temp_directory_path() / ("fablor-config-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto p = dir / name;
  std::ofstream(p) << text;
  return p.string();
}

}  // namespace

TEST(Config, DefaultsWhenNoFile) {
  // An empty path means no file, so every field holds its default.
  auto r = config::Load("");
  ASSERT_TRUE(r) << r.error().Message();
  const auto& c = *r;
  EXPECT_EQ(c.Server.Port, 8000);
  EXPECT_EQ(c.Server.Mode, "debug");
  EXPECT_TRUE(c.Server.AllowedOrigins.empty());
  EXPECT_EQ(c.Server.WebDistDir, "../web/dist");
  EXPECT_FALSE(c.Server.CookieSecure);
  EXPECT_EQ(c.Database.Driver, "mysql");
  EXPECT_EQ(c.Database.MaxOpenConns, 25);
  EXPECT_EQ(c.Database.MaxIdleConns, 10);
  EXPECT_EQ(c.JWT.AccessTTLMin, 120);
  EXPECT_EQ(c.JWT.RefreshTTLh, 168);
  EXPECT_EQ(c.Upload.Dir, "./uploads");
  EXPECT_EQ(c.Upload.PublicBase, "/uploads");
  EXPECT_EQ(c.Upload.MaxSizeMB, 10);
  EXPECT_EQ(c.Upload.AllowedTypes,
            (std::vector<std::string>{"image/jpeg", "image/png", "image/gif", "image/webp"}));
  EXPECT_TRUE(c.Cron.Enabled);
  EXPECT_EQ(c.Cron.PublishSpec, "@every 1m");
  EXPECT_EQ(c.RateLimit.CommentPerMin, 3);
  EXPECT_EQ(c.RateLimit.LikePerMin, 20);
  EXPECT_EQ(c.RateLimit.LoginPerMin, 5);
  EXPECT_EQ(c.Log.Level, "info");
}

TEST(Config, FileWithTwoSectionsKeepsOtherDefaultsAndAnyExtension) {
  auto path = writeFile("blog.conf",
                        "Database:\n  DRIVER: sqlite\n  dsn: data/kelpo.db\n  unknown: 1\n"
                        "jwt:\n  secret: s3cret\n  Access_TTL_Min: 30\nother:\n  x: [1, 2]\n");
  // Keys match regardless of letter case, and unknown keys and sections such as "unknown" and
  // "other" are ignored. Sections missing from the file keep their defaults, and a .conf file is
  // still read as YAML.
  auto r = config::Load(path);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Database.Driver, "sqlite");
  EXPECT_EQ(r->Database.DSN, "data/kelpo.db");
  EXPECT_EQ(r->JWT.Secret, "s3cret");
  EXPECT_EQ(r->JWT.AccessTTLMin, 30);
  EXPECT_EQ(r->Server.Port, 8000);
  EXPECT_EQ(r->Log.Level, "info");
}

TEST(Config, EnvironmentOverrides) {
  auto path = writeFile("env.yaml",
                        "server:\n  port: 8000\n  mode: Release\n  allowed_origins: []\n"
                        "cron:\n  enabled: true\n");
  Env env;
  env.Set("BLOG_SERVER_PORT", "9000");
  // The list is split on commas without trimming, so the second origin keeps its leading space.
  env.Set("BLOG_SERVER_ALLOWED_ORIGINS", "https://a.example, https://b.example");
  // "0" parses as false and overrides the file's true.
  env.Set("BLOG_CRON_ENABLED", "0");
  env.Set("BLOG_JWT_SECRET", "ignored-because-file-has-no-secret");
  env.Set("BLOG_LOG_LEVEL", "");  // empty counts as unset
  env.Set("BLOG_UPLOAD_ALLOWED_TYPES", "");
  auto r = config::Load(path);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Server.Port, 9000);
  EXPECT_EQ(r->Server.Mode, "Release");  // not "release": debug mode
  EXPECT_EQ(r->Server.AllowedOrigins,
            (std::vector<std::string>{"https://a.example", " https://b.example"}));
  EXPECT_FALSE(r->Cron.Enabled);
  EXPECT_EQ(r->JWT.Secret, "");
  EXPECT_EQ(r->Log.Level, "info");
  // An empty list variable also counts as unset, which keeps the four default types.
  EXPECT_EQ(r->Upload.AllowedTypes.size(), 4u);
}

TEST(Config, EmptyEnvLeavesFileValue) {
  auto path = writeFile("cron.yaml", "cron:\n  enabled: false\n");
  Env env;
  // An empty value counts as unset, so the file's false stands.
  env.Set("BLOG_CRON_ENABLED", "");
  auto r = config::Load(path);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Cron.Enabled);
}

TEST(Config, Errors) {
  struct Case {
    const char* name;
    std::string file;  // empty: a path that does not exist
    std::string var, value;
  };
  std::vector<Case> cases = {
      {"missing file", "", "", ""},
      {"bad yaml", "server: [unclosed\n", "", ""},
      {"port not a number", "server:\n  port: eighty\n", "", ""},
      {"env bool yes", "server:\n  port: 1\n", "BLOG_CRON_ENABLED", "yes"},
      {"env port", "server:\n  port: 1\n", "BLOG_SERVER_PORT", "x9000"},
      {"list for a number", "server:\n  port: [1, 2]\n", "", ""},
  };
  for (auto& tc : cases) {
    Env env;
    // Env is scoped to the loop body, so one case's variable is restored before the next case
    // runs.
    if (!tc.var.empty()) env.Set(tc.var, tc.value);
    // Every case reuses bad.yaml, overwriting the previous case's text.
    std::string path = tc.file.empty() ? "/nonexistent/fablor.yaml" : writeFile("bad.yaml", tc.file);
    auto r = config::Load(path);
    EXPECT_FALSE(r) << tc.name;
    if (!r) {
      // Each failure must carry a non-empty message.
      EXPECT_FALSE(r.error().Message().empty()) << tc.name;
    }
  }
}

TEST(Config, LenientConversions) {
  // ParseBool accepts exact spellings only. "tRUE", a leading space and yes, no or on are
  // rejected, while the empty string reads as false.
  for (auto s : {"1", "t", "T", "TRUE", "true", "True"}) {
    bool b = false;
    EXPECT_TRUE(config::ParseBool(s, b) && b) << s;
  }
  for (auto s : {"0", "f", "F", "FALSE", "false", "False", ""}) {
    bool b = true;
    EXPECT_TRUE(config::ParseBool(s, b) && !b) << s;
  }
  for (auto s : {"yes", "no", "on", "tRUE", " true"}) {
    bool b;
    EXPECT_FALSE(config::ParseBool(s, b)) << s;
  }
  int64_t v = 0;
  EXPECT_TRUE(config::ParseInt("-5", v) && v == -5);
  EXPECT_TRUE(config::ParseInt("+7", v) && v == 7);
  EXPECT_FALSE(config::ParseInt("7.5", v));
  // A value beyond the int64 range fails rather than wrapping.
  EXPECT_FALSE(config::ParseInt("99999999999999999999", v));
  EXPECT_EQ(config::SplitList(""), std::vector<std::string>{});
  // SplitList keeps empty items and surrounding spaces, and an empty string gives no items.
  EXPECT_EQ(config::SplitList("a,,b "), (std::vector<std::string>{"a", "", "b "}));
}

TEST(Config, UpdateServiceAddressIsEmptyUnlessSet) {
  auto none = config::Load("");
  ASSERT_TRUE(none);
  // With no file and no variable, the update address is empty.
  EXPECT_EQ(none->Update.BaseURL, "");
  auto path = writeFile("update.yaml", "update:\n  base_url: https://updates.example\n");
  auto file = config::Load(path);
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->Update.BaseURL, "https://updates.example");
  Env env;
  env.Set("BLOG_UPDATE_BASE_URL", "http://127.0.0.1:9");
  auto over = config::Load("");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->Update.BaseURL, "http://127.0.0.1:9");
}
