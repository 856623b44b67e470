// Public reading paths on a realistic SQLite blog: 10,000 posts of about
// 1,500 mixed Chinese/English words, 20 categories, 200 tags (three per
// post), 30 series. Measures the handlers end to end (query parsing, SQL,
// cards, JSON envelope), as the router would call them.
//
//   cmake -S . -B build -G Ninja -DFABLOR_BENCH=ON && ninja -C build content_bench
//   ./build/content_bench
//
// FABLOR_BENCH_POSTS overrides the number of posts; FABLOR_BENCH_KEEP=1 keeps
// the database file (its path is printed) for query plans and profiles.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "blog_gen.h"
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

// Fixture shared by every benchmark: a generated SQLite blog in a per-process temp directory, with
// the repositories, services and public handler built over it in dependency order.
struct Blog {
  std::filesystem::path dir;
  std::shared_ptr<db::Database> db;
  std::unique_ptr<repo::PostRepo> posts;
  std::unique_ptr<repo::TaxonomyRepo> taxonomy;
  std::unique_ptr<service::PostService> post_service;
  std::unique_ptr<service::TaxonomyService> taxonomy_service;
  std::unique_ptr<handler::PublicContent> handler;
  int count = 10000;

  // Error-level logger to stderr; the constructor makes it the default, so generation and the
  // handler runs print only errors.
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
    posts = std::make_unique<repo::PostRepo>(*db);
    taxonomy = std::make_unique<repo::TaxonomyRepo>(*db);
    post_service = std::make_unique<service::PostService>(*db, *posts, *taxonomy);
    taxonomy_service = std::make_unique<service::TaxonomyService>(*taxonomy);
    handler = std::make_unique<handler::PublicContent>(*post_service, *taxonomy_service);
    generate();
  }
  // Drops the handler and the database before the directory is removed, or, with FABLOR_BENCH_KEEP
  // set, prints the file's path and leaves it.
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

  void generate() { benchblog::Generate(db, count); }
};

// Function-local static: the blog is built on first use, inside whichever benchmark runs first but
// before its timed loop, and every later benchmark reuses it.
Blog& blog() {
  static Blog b;
  return b;
}

// Calls handler method M once per iteration on a fresh Context that setup has filled, using the
// iteration index. Any status other than 200 marks the benchmark as errored, and the body goes to
// DoNotOptimize so the response work is kept.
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
  // If tag ids follow creation order, tag-17 belongs to posts whose random start t0 is 16, 9 or 2,
  // about 3 posts in 200.
  run<&handler::PublicContent::ListPosts>(
      state, [](http::Context& c, int64_t) { c.req.raw_query = "tag=tag-17"; });
}

void BM_PostDetail(benchmark::State& state) {
  int count = blog().count;
  run<&handler::PublicContent::PostDetail>(state, [count](http::Context& c, int64_t i) {
    // 7919 shares no factor with the default 10,000, so the slugs visit every post before
    // repeating: i = 1 gives post-7920, i = 2 gives post-5839.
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
// Search runs exactly 20 iterations, reported in milliseconds.
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace fablor
