/*
 * Fills a database with what a new blog needs: the first administrator when admin_users holds no
 * row, each default setting whose key is not yet stored, each system page whose system_key is
 * absent, and a rewrite of settings that still hold old default values. The defaults are built
 * once into a static list of grouped key/value pairs whose values are JSON text. Settings and
 * pages are checked and inserted one row at a time, so a rerun leaves existing rows, including
 * edited ones, as they are. Only the administrator step returns an error; the later steps log
 * failures and go on.
 */
#include "db/seed.h"

#include "core/log.h"
#include "password/password.h"
#include "text/markdown.h"

namespace fablor::db {

namespace {

// The current clock time as ToMillis gives it, stamped on every row this file inserts or updates.
Time now() { return ToMillis(timeutil::Clock::now()); }

// Each add call appends its pairs in the order written, tags them with the group and marks them
// public. The order matters: the private flag below goes on whatever entry comes last, so a group
// added after captcha would move it onto the wrong key.
std::vector<DefaultSetting> buildDefaults() {
  std::vector<DefaultSetting> d;
  auto add = [&](const char* group, std::initializer_list<std::pair<const char*, const char*>> kv) {
    for (const auto& [k, v] : kv) d.push_back({k, v, group, true});
  };
  // Values are JSON text: string values carry their own quotes inside the raw literal, so R"("")"
  // is the JSON empty string, while booleans and "[]" are written bare.
  add("site", {{"site_name", R"("Fablor")"},
               {"site_url", R"("")"},
               {"site_logo", R"("")"},
               {"favicon", R"("")"},
               {"blogger_name", R"("Fablor")"},
               {"blogger_bio", R"("写代码，也写生活。")"},
               {"blogger_avatar", R"("")"},
               {"tagline", R"("随便写写，认真生活")"},
               {"intro", R"("写代码，也写生活。这里放着一些碎碎念和踩过的坑，欢迎随便翻翻。")"},
               {"avatar", R"("")"},
               {"hero_image", R"("")"},
               {"footer_text", R"("慢慢来，比较快。")"},
               {"copyright_text", R"("")"}});
  add("social", {{"socials", "[]"}});
  add("quote", {{"quote_mode", R"("fixed")"}, {"quote_text", R"("慢慢来，比较快。")"}});
  add("icp", {{"icp_number", R"("")"}, {"icp_url", R"("https://beian.miit.gov.cn/")"}});
  add("comment", {{"comment_need_review", "true"}});
  add("guestbook", {{"guestbook_need_review", "false"}});
  add("home", {{"hero_eyebrow", R"("你好，我是 Fablor")"},
               {"hero_title_prefix", R"("把日子写成")"},
               {"hero_title_highlight", R"("可以翻阅")"},
               {"hero_title_suffix", R"("的样子。")"},
               {"hero_stat1", R"("持续|更新中")"},
               {"hero_stat2", R"("技术|与生活")"},
               {"hero_stat3", R"("用心|记录")"},
               {"hero_signature", R"("慢慢写，不着急")"},
               {"home_layout", R"("classic")"},
               {"post_list_style", R"("card")"},
               {"show_intro", "true"},
               {"show_top", "true"},
               {"show_latest", "true"},
               {"show_categories", "true"},
               {"show_series", "true"}});
  add("seo", {{"seo_title", R"("")"},
              {"seo_title_sep", R"(" - ")"},
              {"seo_description", R"("")"},
              {"seo_keywords", R"("")"},
              {"seo_og_image", R"("")"},
              {"seo_enable_og", "true"}});
  add("captcha", {{"captcha_enabled", "false"},
                  {"captcha_type", R"("image")"},
                  {"captcha_scope_login", "false"},
                  {"captcha_scope_comment", "false"},
                  {"captcha_scope_guestbook", "false"},
                  {"captcha_scope_friend", "false"},
                  {"captcha_geetest_id", R"("")"},
                  {"captcha_geetest_key", R"("")"}});
  d.back().is_public = false;  // the vendor's secret key
  return d;
}

// One row of the pages table; key is stored as system_key and is what later runs look for to
// decide whether the page exists.
struct SystemPage {
  const char* key;
  const char* slug;
  const char* title;
  const char* nav_label;
  int nav_order;
  const char* markdown;
};

constexpr const char* kAboutMarkdown =
    "写代码，也写生活。\n"
    "\n"
    "如果这里有你需要的东西，或者只是想聊两句，留言板随时都在。\n"
    "\n"
    "## 找到我\n"
    "\n"
    "- [RSS 订阅](/rss.xml)\n"
    "- [留言板](/guestbook)\n"
    "- [友链](/friends)";

// Navigation orders are spaced by ten; only the about page has a body.
constexpr SystemPage kSystemPages[] = {
    {"home", "__home", "首页", "首页", 0, ""},
    {"categories", "__categories", "分类", "分类", 10, ""},
    {"series", "__series", "系列", "系列", 20, ""},
    {"guestbook", "__guestbook", "留言板", "留言板", 30, ""},
    {"friends", "__friends", "友链", "友链", 40, ""},
    {"about", "__about", "关于", "关于", 50, kAboutMarkdown},
};

// A count before each insert makes the step idempotent: a key already present, whatever its value,
// is never overwritten.
void seedSettings(Database& db) {
  for (const auto& s : DefaultSettings()) {
    auto n = db.QueryInt("SELECT count(*) FROM settings WHERE setting_key = ?", {s.key});
    if (!n || *n > 0) continue;  // a failed lookup is retried at the next start
    auto r = db.Exec(
        "INSERT INTO settings (setting_key, setting_value, group_name, is_public, updated_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {s.key, s.value, s.group, s.is_public, now()});
    // Retried at the next start, like a failed lookup.
    if (!r) log::Warn("seed setting failed", {{"key", s.key}, {"err", r.error()}});
  }
}

}  // namespace

const std::vector<DefaultSetting>& DefaultSettings() {
  // A function-local static, so the list is built on first use and shared by every later caller.
  static const std::vector<DefaultSetting> defaults = buildDefaults();
  return defaults;
}

void seedSystemPages(Database& db) {
  for (const auto& p : kSystemPages) {
    auto n = db.QueryInt("SELECT count(*) FROM pages WHERE system_key = ?", {p.key});
    if (!n || *n > 0) continue;
    // An empty markdown skips rendering and stores empty HTML; otherwise the HTML is rendered once
    // here so that content_html matches content_md from the start.
    std::string html = *p.markdown ? text::Render(p.markdown) : std::string();
    Time t = now();
    // Every seeded page is published, shown in navigation, flagged as a system page and not
    // deleted (deleted_at NULL).
    auto r = db.Exec(
        "INSERT INTO pages (slug, title, content_md, content_html, show_in_nav, nav_order, "
        "nav_label, status, is_system, system_key, created_at, updated_at, deleted_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {p.slug, p.title, p.markdown, html, true, p.nav_order, p.nav_label, "published", true,
         p.key, t, t, nullptr});
    if (!r) log::Warn("seed page failed", {{"key", p.key}, {"err", r.error()}});
  }
}

// Each update matches both the key and the exact old JSON value, so a setting the operator has
// changed is left alone, and once rewritten a row no longer matches on later runs.
void rebrandOldDefaults(Database& db) {
  static const struct {
    const char* key;
    const char* old_value;
    const char* new_value;
  } kRebrand[] = {
      {"site_name", R"("Kelpo")", R"("Fablor")"},
      {"blogger_name", R"("Kelpo")", R"("Fablor")"},
      {"hero_eyebrow", R"("你好，我是 Kelpo")", R"("你好，我是 Fablor")"},
  };
  for (const auto& r : kRebrand) {
    auto res = db.Exec(
        "UPDATE settings SET setting_value = ?, updated_at = ? WHERE setting_key = ? AND "
        "setting_value = ?",
        {r.new_value, now(), r.key, r.old_value});
    if (!res) log::Warn("seed setting failed", {{"key", r.key}, {"err", res.error()}});
  }
}

// The administrator is created only when admin_users is entirely empty; an existing account of any
// name stops it. A failed count, hash or insert returns before settings and pages are touched.
errs::Error Seed(Database& db, const std::string& username, const std::string& password) {
  auto admins = db.QueryInt("SELECT count(*) FROM admin_users");
  if (!admins) return admins.error();
  if (*admins == 0) {
    // An empty password would leave the administrator open to anyone.
    if (password.empty()) return errs::Error("seed: the administrator password is empty");
    auto hash = password::Hash(password);
    if (!hash) return hash.error();
    Time t = now();
    auto r = db.Exec(
        "INSERT INTO admin_users (username, password_hash, nickname, avatar_url, email, "
        "last_login_at, last_login_ip, failed_login, locked_until, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {username, *hash, "博主", "", "", nullptr, "", 0, nullptr, t, t});
    if (!r) return r.error();
    log::Info("seeded admin user", {{"username", username}});
  }
  seedSettings(db);
  seedSystemPages(db);
  rebrandOldDefaults(db);
  return {};
}

}  // namespace fablor::db
