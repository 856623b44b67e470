/*
 * Fills a database with a fixed, repeatable blog for the benchmarks and the generator tool.
 * Generate first creates the categories, tags and series through the taxonomy service. It then
 * inserts every post and its three tag links inside one transaction. Last, it has the taxonomy
 * repository recount posts per term. words supplies all the text from the same seeded generator,
 * so the result depends only on count.
 */
#pragma once
// A realistic blog for benchmarks: `count` posts of about 1,500 mixed
// Chinese/English words, 20 categories, 200 tags (three per post), 30 series,
// one post in 50 a draft, one in 997 pinned. Deterministic (fixed seed).
#include <chrono>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "db/db.h"
#include "repo/taxonomy_repo.h"
#include "service/taxonomy_service.h"

namespace fablor::benchblog {

constexpr int kCategories = 20;
constexpr int kTags = 200;
constexpr int kSeries = 30;
constexpr int kWords = 1500;
const char* const kEnglish[] = {"server",  "blog",   "render",  "markdown", "query", "index",
                                "thread",  "cache",  "latency", "design",   "write", "read",
                                "network", "socket", "kernel",  "memory",   "the",   "and",
                                "of",      "a",      "to",      "in",       "is",    "for"};
const char* const kChinese[] = {"服务", "博客", "数据", "文章", "系统", "性能", "时间", "设计",
                                "网络", "内存", "缓存", "分类", "标签", "系列", "读者", "作者"};

// Each of the n words is a coin flip: a Chinese word goes on with no space, an English word gets a
// space unless it opens the string. After every 60th word a blank line starts a new paragraph, so
// 1,500 words give 25 breaks, the last one closing the text.
inline std::string words(std::mt19937& rng, int n) {
  std::string out;
  out.reserve(n * 7);
  for (int i = 0; i < n; ++i) {
    if (rng() % 2) {
      out += kChinese[rng() % std::size(kChinese)];
    } else {
      if (!out.empty()) out += ' ';
      out += kEnglish[rng() % std::size(kEnglish)];
    }
    if (i % 60 == 59) out += "\n\n";
  }
  return out;
}

inline void Generate(std::shared_ptr<db::Database> db, int count) {
  repo::TaxonomyRepo taxonomy_repo(*db);
  service::TaxonomyService taxonomy_service_obj(taxonomy_repo);
  auto* taxonomy = &taxonomy_repo;
  auto* taxonomy_service = &taxonomy_service_obj;
  std::mt19937 rng(42);
  for (int i = 1; i <= kCategories; ++i)
    taxonomy_service->CreateCategory("分类 " + std::to_string(i), "cat-" + std::to_string(i), "",
                                     i);
  for (int i = 1; i <= kTags; ++i)
    taxonomy_service->CreateTag("标签 " + std::to_string(i), "tag-" + std::to_string(i));
  for (int i = 1; i <= kSeries; ++i)
    taxonomy_service->CreateSeries("系列 " + std::to_string(i), "series-" + std::to_string(i), "",
                                   "");
  // Posts start three years back and are spaced 150 minutes apart. 10,000 posts span 1,500,000
  // minutes, about 1,042 days, and all fall in the past; beyond about 10,512 posts the later ones
  // land after now.
  auto base = timeutil::Clock::now() - std::chrono::hours(24 * 365 * 3);
  auto err = db->Transaction([&](db::Tx& tx) -> errs::Error {
    for (int i = 1; i <= count; ++i) {
      std::string body = words(rng, kWords);
      std::string html = "<p>" + body + "</p>";
      bool in_series = i % 5 == 0;
      auto published = base + std::chrono::minutes(i * 150);
      // Braced arguments are evaluated left to right, so the rng draws for title, category, series
      // and view count keep a fixed order, and the series draw happens only for series posts.
      // Every 50th post is a draft (200 of 10,000) and every 997th is pinned (10 of 10,000).
      auto r = tx.Exec(
          "INSERT INTO posts (slug, title, excerpt, content_md, content_html, content_text, "
          "cover_url, category_id, series_id, series_order, status, is_top, is_original, "
          "source_name, source_url, view_count, like_count, comment_count, word_count, "
          "reading_time, allow_comment, published_at, scheduled_at, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?, 1, '', '', ?, 0, 0, ?, ?, 1, ?, NULL, ?, "
          "?)",
          {"post-" + std::to_string(i), "文章 " + std::to_string(i) + " " + words(rng, 6),
           body.substr(0, 360), body, html, body, uint64_t(1 + rng() % kCategories),
           in_series ? db::Value(uint64_t(1 + rng() % kSeries)) : db::Value(),
           in_series ? db::Value(int64_t(i)) : db::Value(), i % 50 == 0 ? "draft" : "published",
           i % 997 == 0, int64_t(rng() % 5000), int64_t(kWords), int64_t(5), published, published,
           published});
      if (!r) return r.error();
      uint64_t id = r->last_insert_id;
      // The three tags step by 7 from a random start and wrap within 1..kTags: t0 = 195 gives 196,
      // 3 and 10. Offsets 0, 7 and 14 never meet modulo 200, so the three are distinct.
      uint64_t t0 = 1 + rng() % kTags;
      for (uint64_t k = 0; k < 3; ++k) {
        auto t = tx.Exec("INSERT INTO post_tags (post_id, tag_id) VALUES (?, ?)",
                         {id, 1 + (t0 + k * 7) % kTags});
        if (!t) return t.error();
      }
    }
    return {};
  });
  if (err) throw std::runtime_error(err.Message());
  // Runs only after the transaction returned without error, so the counts include every generated
  // post_tags row.
  taxonomy->RecalcPostCounts();
}

}  // namespace fablor::benchblog
