// Search answers exactly what the LIKE scan over title, excerpt and body text
// answers, on a generated corpus of Chinese and Latin text, after every kind
// of post write. On SQLite this compares the index against the scan; on MySQL
// (which keeps the scan) it still checks the paging and the scope.
#include <algorithm>
#include <random>
#include <set>

#include "content_fixture.h"
#include "db/search_index.h"

namespace fablor::contenttest {
namespace {

// Pieces of text: Chinese characters and words, Latin words in mixed case,
// letters whose folding differs between LIKE and the index ("é", the Kelvin
// sign, the long s, full-width letters), and LIKE's wildcard characters.
const std::vector<std::string> kPieces = {
    "博",     "客",     "数",   "据",   "服务",  "务器", "性能", "的",   "了",     "中文",
    "测试",   "，",     "。",   "！",   "（注）", "搜索", "索引", "server", "Blog",  "RENDER",
    "MarkDown", "query", "erve", "café", "CAFÉ",  "é",    "É",    "\u212A", "\u017F", "Ａ",
    "ａ",     "k",      "K",    "s",    "S",      "%",    "_",    "50%",  "a_b",   " ",
    "  ",     "x",      "Zz",   "\"",   "'",      "😀",   "𠀀",   "ß",    "İ",     "1"};

std::vector<std::string> chars(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

class SearchIndexTest : public ContentTest {
 protected:
  // Pieces, single Chinese characters out of 256 and Latin runs over a few
  // letters (k and s among them): texts share pieces but their longer
  // substrings mostly belong to one post, so a stale index shows.
  std::string Text(int max_pieces) {
    std::string out;
    int n = std::uniform_int_distribution<int>(0, max_pieces)(rng_);
    for (int i = 0; i < n; ++i) {
      int kind = rng_() % 10;
      if (kind < 3) {
        out += kPieces[rng_() % kPieces.size()];
      } else if (kind < 7) {
        uint32_t cp = 0x4E00 + rng_() % 256;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        static const char kLetters[] = "aAeEkKsSnNtTrR";
        for (int k = 1 + rng_() % 6; k > 0; --k) out += kLetters[rng_() % (sizeof kLetters - 1)];
      }
    }
    return out;
  }

  service::PostCreateReq Request(const std::string& slug, const std::string& status) {
    service::PostCreateReq req;
    req.Slug = slug;
    req.Title = Text(8);
    if (req.Title.empty()) req.Title = "t";
    req.Excerpt = rng_() % 3 ? Text(12) : "";  // empty: taken from the body
    req.ContentMD = Text(rng_() % 5 ? 40 : 400);
    req.Status = status;
    if (status == "scheduled") req.ScheduledAt = Now() + std::chrono::minutes(int(rng_() % 5) - 2);
    return req;
  }

  void CreatePosts(int n) {
    for (int i = 0; i < n; ++i) {
      int r = rng_() % 20;
      std::string status = r < 14 ? "published" : r < 17 ? "draft" : "scheduled";
      auto p = post_service->Create(Request("p-" + std::to_string(next_++), status));
      ASSERT_TRUE(p) << p.error().Message();
      ids_.push_back(p->ID);
      Advance(std::chrono::seconds(1 + rng_() % 3));
    }
  }

  uint64_t Pick() { return ids_[rng_() % ids_.size()]; }

  std::vector<uint64_t> Scan(const std::string& q) {
    std::string pattern = "%" + q + "%";
    auto rows = DB().Query(
        "SELECT id FROM posts WHERE deleted_at IS NULL AND (status = ? OR (status = ? AND "
        "scheduled_at <= ?)) AND (title LIKE ? OR excerpt LIKE ? OR content_text LIKE ?) "
        "ORDER BY published_at DESC, id DESC",
        {"published", "scheduled", Now(), pattern, pattern, pattern});
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<uint64_t> out;
    if (rows)
      for (const auto& r : *rows) out.push_back(r[0].Uint());
    return out;
  }

  // Queries drawn from the stored texts (so that most find something), cut
  // to 1..8 characters, with ASCII case flipped and wildcards put in; and
  // queries made of random pieces, which mostly find nothing.
  std::vector<std::string> Queries(int n) {
    std::vector<std::string> out = {"%",  "_",  "__", "%%",  "k",  "K",    "s",  "S",
                                    "é",  "É",  "Ａ", "ａ",  "erve", "ERVE", "博客", "博",
                                    "\"", "a\"b", "x%y", "_博_", "café", "CAFE", "ss", "ß",
                                    "😀", "务器", "服务器", "%博%客%", "1_1", "a_b", "a",  "E",  "的"};
    auto texts = DB().Query("SELECT title, excerpt, content_text FROM posts");
    EXPECT_TRUE(texts);
    while (static_cast<int>(out.size()) < n) {
      std::string q;
      if (rng_() % 5 < 3 && texts && !texts->empty()) {
        const auto& row = (*texts)[rng_() % texts->size()];
        auto cs = chars(row[rng_() % 3].Text());
        if (cs.empty()) continue;
        size_t len = 1 + rng_() % 8;
        size_t at = rng_() % cs.size();
        for (size_t i = at; i < cs.size() && i < at + len; ++i) {
          std::string c = cs[i];
          if (c.size() == 1 && std::isalpha(static_cast<unsigned char>(c[0])) && rng_() % 3 == 0)
            c[0] = static_cast<char>(c[0] ^ 0x20);
          if (rng_() % 10 == 0) c = "_";
          q += c;
        }
        if (rng_() % 7 == 0) q.insert(rng_() % 2 ? 0 : q.size() / 2, "%");
      } else {
        q = Text(3);
      }
      if (!q.empty()) out.push_back(q);
    }
    return out;
  }

  static std::vector<uint64_t> Ids(const std::vector<model::Post>& posts) {
    std::vector<uint64_t> out;
    for (const auto& p : posts) out.push_back(p.ID);
    return out;
  }

  void ExpectSameAsScan(const std::string& phase) {
    for (const auto& q : Queries(150)) {
      SCOPED_TRACE(phase + ", query [" + q + "]");
      auto want = Scan(q);
      auto all = posts->Search(q, 0, 100000);
      ASSERT_TRUE(all) << all.error().Message();
      EXPECT_EQ(all->total, static_cast<int64_t>(want.size()));
      EXPECT_EQ(Ids(all->posts), want);
      auto page = posts->Search(q, 2, 3);
      ASSERT_TRUE(page) << page.error().Message();
      std::vector<uint64_t> slice(want.begin() + std::min<size_t>(2, want.size()),
                                  want.begin() + std::min<size_t>(5, want.size()));
      EXPECT_EQ(Ids(page->posts), slice);
      EXPECT_EQ(page->total, static_cast<int64_t>(want.size()));
      if (HasFailure()) return;  // one query's story is enough
    }
  }

  std::mt19937 rng_{20261215};
  std::vector<uint64_t> ids_;
  int next_ = 0;
};

TEST_P(SearchIndexTest, AnswersExactlyLikeTheScanAfterEveryWrite) {
  CreatePosts(150);
  ExpectSameAsScan("created");

  for (int i = 0; i < 40; ++i) {  // new title, excerpt and body
    model::Post p = Reload(Pick());
    auto req = Request(p.Slug, p.Status);
    if (p.ScheduledAt) req.ScheduledAt = *p.ScheduledAt;
    auto u = post_service->Update(p.ID, req);
    ASSERT_TRUE(u) << u.error().Message();
  }
  for (int i = 0; i < 10; ++i) {  // only the title
    model::Post p = Reload(Pick());
    p.Title = Text(6);
    ASSERT_FALSE(posts->Update(p));
  }
  ExpectSameAsScan("updated");

  for (int i = 0; i < 15; ++i) ASSERT_FALSE(post_service->Delete(Pick()));
  for (int i = 0; i < 10; ++i) Exec("DELETE FROM posts WHERE id = ?", {Pick()});
  ExpectSameAsScan("deleted");

  for (int i = 0; i < 40; ++i) {
    uint64_t id = Pick();
    auto p = posts->GetByID(id);
    ASSERT_TRUE(p);
    if (!*p) continue;  // deleted for real above
    std::string to = (*p)->Status == "published" ? "draft" : "published";
    ASSERT_FALSE(post_service->SetStatus(id, to, std::nullopt));
  }
  ExpectSameAsScan("status changed");

  for (int i = 0; i < 20; ++i) {
    uint64_t id = Pick();
    auto p = posts->GetByID(id);
    ASSERT_TRUE(p);
    if (!*p) continue;
    ASSERT_FALSE(post_service->SetStatus(id, "scheduled", Now() + std::chrono::minutes(1)));
  }
  ExpectSameAsScan("scheduled");
  Advance(std::chrono::minutes(2));
  ExpectSameAsScan("scheduled time come");
  auto published = post_service->PublishDue();
  ASSERT_TRUE(published) << published.error().Message();
  EXPECT_GT(*published, 0);
  ExpectSameAsScan("published by the job");

  CreatePosts(30);
  ExpectSameAsScan("created again");
}

// One post through each write, searched for its old and new words.
TEST_P(SearchIndexTest, FollowsOnePostThroughItsWrites) {
  auto found = [&](const std::string& q) {
    auto r = posts->Search(q, 0, 10);
    EXPECT_TRUE(r);
    return r ? r->total : -1;
  };
  service::PostCreateReq req;
  req.Slug = "one";
  req.Title = "甲乙丙 Kernel";
  req.ContentMD = "正文里的字";
  req.Status = "published";
  auto p = post_service->Create(req);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(found("乙丙"), 1);
  EXPECT_EQ(found("里"), 1);
  EXPECT_EQ(found("ERN"), 1);
  req.Title = "丁戊己";
  req.ContentMD = "另一段";
  ASSERT_TRUE(post_service->Update(p->ID, req));
  EXPECT_EQ(found("乙丙"), 0);
  EXPECT_EQ(found("里"), 0);
  EXPECT_EQ(found("戊"), 1);
  EXPECT_EQ(found("一段"), 1);
  ASSERT_FALSE(post_service->SetStatus(p->ID, "draft", std::nullopt));
  EXPECT_EQ(found("戊"), 0);
  ASSERT_FALSE(post_service->SetStatus(p->ID, "published", std::nullopt));
  EXPECT_EQ(found("戊"), 1);
  ASSERT_FALSE(post_service->Delete(p->ID));
  EXPECT_EQ(found("戊"), 0);
}

// A database whose posts were written before the index existed gets it from
// the migration; the rebuild repairs an index that went out of step.
TEST_P(SearchIndexTest, MigrationBuildsTheIndexAndRebuildRepairsIt) {
  if (IsMySQL()) GTEST_SKIP() << "MySQL keeps no search index";
  Exec("DROP TRIGGER posts_fts_ai");
  Exec("DROP TRIGGER posts_fts_ad");
  Exec("DROP TRIGGER posts_fts_au");
  Exec(std::string("DROP TABLE ") + db::kSearchTable);
  CreatePosts(60);
  ASSERT_FALSE(db::AutoMigrate(DB()));
  auto schema = db::InspectSchema(DB());
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->size(), 15u);  // the index is no model table
  ExpectSameAsScan("migrated");

  // A second pool (a restarted server) writes through the same triggers.
  auto again = Scratch().Reopen();
  repo::PostRepo reopened(*again, [this] { return Now(); });
  auto id = DB().QueryInt("SELECT min(id) FROM posts WHERE status = 'published'");
  ASSERT_TRUE(id);
  model::Post p = Reload(static_cast<uint64_t>(*id));
  p.Title = "重开之后";
  ASSERT_FALSE(reopened.Update(p));
  auto r = reopened.Search("开之", 0, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total, 1);
  ExpectSameAsScan("written by another pool");

  // Out of step: the index forgot everything.
  Exec(std::string("INSERT INTO ") + db::kSearchTable + " (" + db::kSearchTable +
       ") VALUES ('delete-all')");
  auto lost = posts->Search("开之", 0, 10);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->total, 0);
  auto rebuilt = db::RebuildSearchIndex(DB());
  ASSERT_TRUE(rebuilt) << rebuilt.error().Message();
  auto live = DB().QueryInt("SELECT count(*) FROM posts");
  ASSERT_TRUE(live);
  EXPECT_EQ(*rebuilt, *live);
  ExpectSameAsScan("rebuilt");
  CreatePosts(10);
  ExpectSameAsScan("written after the rebuild");
}

FABLOR_BOTH_ENGINES(SearchIndexTest);

}  // namespace
}  // namespace fablor::contenttest
