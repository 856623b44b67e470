// Public reading paths on a realistic SQLite blog: 10,000 posts of about
// 1,500 mixed Chinese/English words, 20 categories, 200 tags (three per
// post), 30 series. Measures the handlers end to end (query parsing, SQL,
// cards, JSON envelope), as the router would call them.
//
//   cmake -S . -B build -G Ninja -DFABLOR_BENCH=ON && ninja -C build content_bench
//   ./build/content_bench
//
// FABLOR_BENCH_POSTS overrides the number of posts; FABLOR_BENCH_KEEP=1 keeps
// the database file (its path is printed) for query plans and profiles;
// FABLOR_BENCH_INDEX=1 adds the index over the published scope that the
// schema lacks (kVisibleIndex), to compare.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "db/db.h"
#include "db/schema.h"
#include "handler/public_content.h"
#include "repo/post_repo.h"
#include "repo/taxonomy_repo.h"
#include "service/post_service.h"
#include "service/taxonomy_service.h"

namespace fablor {
namespace {

constexpr int kCategories = 20;
constexpr int kTags = 200;
constexpr int kSeries = 30;
constexpr int kWords = 1500;
constexpr const char* kVisibleIndex =
    "CREATE INDEX idx_posts_visible ON posts (deleted_at, status, published_at, is_top, "
    "scheduled_at, view_count)";

const char* const kEnglish[] = {"server",  "blog",   "render",  "markdown", "query", "index",
                                "thread",  "cache",  "latency", "design",   "write", "read",
                                "network", "socket", "kernel",  "memory",   "the",   "and",
                                "of",      "a",      "to",      "in",       "is",    "for"};
const char* const kChinese[] = {"服务", "博客", "数据", "文章", "系统", "性能", "时间", "设计",
                                "网络", "内存", "缓存", "分类", "标签", "系列", "读者", "作者"};

std::string words(std::mt19937& rng, int n) {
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

struct Blog {
  std::filesystem::path dir;
  std::shared_ptr<db::Database> db;
  std::unique_ptr<repo::PostRepo> posts;
  std::unique_ptr<repo::TaxonomyRepo> taxonomy;
  std::unique_ptr<service::PostService> post_service;
  std::unique_ptr<service::TaxonomyService> taxonomy_service;
  std::unique_ptr<handler::PublicContent> handler;
  int count = 10000;

  log::Logger quiet{log::Level::Error, [](std::string_view line) {
                      std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
                    }};

  Blog() {
    log::SetDefault(&quiet);
    if (const char* n = std::getenv("FABLOR_BENCH_POSTS")) count = std::atoi(n);
    dir = std::filesystem::temp_directory_path() /
          ("fablor_content_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto opened = db::NewDB("sqlite", (dir / "kelpo.db").string(), 25, 10, false);
    if (!opened) throw std::runtime_error(opened.error().Message());
    db = *opened;
    if (auto err = db::AutoMigrate(*db)) throw std::runtime_error(err.Message());
    posts = std::make_unique<repo::PostRepo>(db);
    taxonomy = std::make_unique<repo::TaxonomyRepo>(db);
    post_service = std::make_unique<service::PostService>(*posts, *taxonomy);
    taxonomy_service = std::make_unique<service::TaxonomyService>(*taxonomy);
    handler = std::make_unique<handler::PublicContent>(*post_service, *taxonomy_service);
    generate();
  }
  ~Blog() {
    handler.reset();
    db.reset();
    if (std::getenv("FABLOR_BENCH_KEEP")) {
      std::fprintf(stderr, "kept %s\n", (dir / "kelpo.db").c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void generate() {
    std::mt19937 rng(42);
    for (int i = 1; i <= kCategories; ++i)
      taxonomy_service->CreateCategory("分类 " + std::to_string(i), "cat-" + std::to_string(i), "",
                                       i);
    for (int i = 1; i <= kTags; ++i)
      taxonomy_service->CreateTag("标签 " + std::to_string(i), "tag-" + std::to_string(i));
    for (int i = 1; i <= kSeries; ++i)
      taxonomy_service->CreateSeries("系列 " + std::to_string(i), "series-" + std::to_string(i), "",
                                     "");
    auto base = timeutil::Clock::now() - std::chrono::hours(24 * 365 * 3);
    auto err = db->Transaction([&](db::Tx& tx) -> errs::Error {
      for (int i = 1; i <= count; ++i) {
        std::string body = words(rng, kWords);
        std::string html = "<p>" + body + "</p>";
        bool in_series = i % 5 == 0;
        auto published = base + std::chrono::minutes(i * 150);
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
    taxonomy->RecalcPostCounts();
    if (std::getenv("FABLOR_BENCH_INDEX")) {
      auto r = db->Exec(kVisibleIndex);
      if (!r) throw std::runtime_error(r.error().Message());
    }
  }
};

Blog& blog() {
  static Blog b;
  return b;
}

template <void (handler::PublicContent::*M)(http::Context&)>
void run(benchmark::State& state, const std::function<void(http::Context&, int64_t)>& setup) {
  Blog& b = blog();
  int64_t i = 0;
  for (auto _ : state) {
    http::Context c;
    setup(c, i++);
    (b.handler.get()->*M)(c);
    if (c.res.status != 200)
      state.SkipWithError(("status " + std::to_string(c.res.status)).c_str());
    benchmark::DoNotOptimize(c.res.body.data());
  }
}

void BM_ListPublicPage1(benchmark::State& state) {
  run<&handler::PublicContent::ListPosts>(state, [](http::Context&, int64_t) {});
}

void BM_ListPublicByTag(benchmark::State& state) {
  run<&handler::PublicContent::ListPosts>(
      state, [](http::Context& c, int64_t) { c.req.raw_query = "tag=tag-17"; });
}

void BM_PostDetail(benchmark::State& state) {
  int count = blog().count;
  run<&handler::PublicContent::PostDetail>(state, [count](http::Context& c, int64_t i) {
    int n = 1 + static_cast<int>((i * 7919) % count);
    if (n % 50 == 0) --n;  // drafts answer 404
    c.params.push_back({"slug", "post-" + std::to_string(n)});
  });
}

void BM_Search(benchmark::State& state) {
  run<&handler::PublicContent::Search>(state, [](http::Context& c, int64_t) {
    c.req.raw_query = "q=%E7%BC%93%E5%AD%98%E8%AE%BE%E8%AE%A1";  // "缓存设计"
  });
}

BENCHMARK(BM_ListPublicPage1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListPublicByTag)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostDetail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace fablor
