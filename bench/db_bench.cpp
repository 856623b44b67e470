// Point select and insert through the pool, on SQLite and (when
// FABLOR_TEST_MYSQL_DSN is set) on MariaDB/MySQL.
//
//   cmake -S . -B build-bench -G Ninja -DFABLOR_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench db_bench && ./build-bench/db_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/log.h"
#include "db/db.h"
#include "db/schema.h"
#include "db/seed.h"

namespace {

using namespace fablor;

// One engine's state for the whole process. It holds the pool or the reason it could not be
// opened, plus what cleanup needs: the SQLite temp directory, or the MySQL scratch database name
// and the admin connection that created it.
struct Bench {
  std::shared_ptr<db::Database> db;
  std::string error;
  std::filesystem::path dir;
  std::string mysql_name;
  std::shared_ptr<db::Database> admin;
};

// Swaps the database name after the last slash of dsn for name and keeps any query string, so
// a/b?x=1 becomes a/name?x=1. With no slash, npos + 1 wraps to 0 and the result is name alone.
std::string withDatabase(const std::string& dsn, const std::string& name) {
  size_t slash = dsn.rfind('/');
  size_t q = dsn.find('?', slash);
  return dsn.substr(0, slash + 1) + name + (q == std::string::npos ? "" : dsn.substr(q));
}

Bench& open(db::Engine engine) {
  // Slot 0 is SQLite, slot 1 MySQL. A slot that already has a pool or an error is returned as it
  // is, so setup, and any failure, happens once per engine.
  static Bench benches[2];
  Bench& b = benches[engine == db::Engine::MySQL];
  if (b.db || !b.error.empty()) return b;
  std::string driver = "sqlite", dsn;
  if (engine == db::Engine::SQLite) {
    b.dir = std::filesystem::temp_directory_path() / ("fablor_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(b.dir);
    dsn = (b.dir / "bench.db").string();
  } else {
    const char* base = std::getenv("FABLOR_TEST_MYSQL_DSN");
    if (!base || !*base) {
      b.error = "FABLOR_TEST_MYSQL_DSN is not set";
      return b;
    }
    auto admin = db::NewDBFrom("mysql", base, false);
    if (!admin) {
      b.error = admin.error().Message();
      return b;
    }
    b.admin = *admin;
    // The pid in the name keeps parallel runs apart, and the benchmark tables go into this scratch
    // database rather than the one the base DSN names.
    b.mysql_name = "blogtest_bench_" + std::to_string(getpid());
    b.admin->Exec("CREATE DATABASE " + b.mysql_name);
    driver = "mysql";
    dsn = withDatabase(base, b.mysql_name);
  }
  auto opened = db::NewDB(driver, dsn, 25, 10, false);
  if (!opened) {
    b.error = opened.error().Message();
    return b;
  }
  b.db = *opened;
  if (auto err = db::AutoMigrate(*b.db)) b.error = err.Message();
  auto now = timeutil::Clock::now();
  // 1,000 tags with slugs tag-0 to tag-999, the keys BM_PointSelect cycles through with i % 1000.
  for (int i = 0; i < 1000; ++i)
    b.db->Exec("INSERT INTO tags (name, slug, post_count, created_at) VALUES (?, ?, ?, ?)",
               {"tag " + std::to_string(i), "tag-" + std::to_string(i), i, now});
  // At exit, each pool is released before its MySQL database is dropped or its SQLite directory
  // removed.
  std::atexit([] {
    for (Bench& x : benches) {
      x.db.reset();
      if (x.admin) x.admin->Exec("DROP DATABASE IF EXISTS " + x.mysql_name);
      if (!x.dir.empty()) std::filesystem::remove_all(x.dir);
    }
  });
  return b;
}

void BM_PointSelect(benchmark::State& state) {
  Bench& b = open(static_cast<db::Engine>(state.range(0)));
  if (!b.db) return state.SkipWithError(b.error.c_str());
  int64_t i = 0;
  for (auto _ : state) {
    auto row =
        b.db->QueryRow("SELECT id, name, slug, post_count, created_at FROM tags WHERE slug = ?",
                       {"tag-" + std::to_string(i++ % 1000)});
    if (!row || !*row) return state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(row);
  }
  state.SetLabel(state.range(0) ? "mysql" : "sqlite");
}

void BM_Insert(benchmark::State& state) {
  Bench& b = open(static_cast<db::Engine>(state.range(0)));
  if (!b.db) return state.SkipWithError(b.error.c_str());
  // Static, so post ids and visitor keys keep counting across repeated runs and both engines, and
  // no pair is inserted twice within a process.
  static int64_t n = 0;
  for (auto _ : state) {
    auto now = timeutil::Clock::now();
    auto r =
        b.db->Exec("INSERT INTO post_likes (post_id, visitor_key, created_at) VALUES (?, ?, ?)",
                   {n, "visitor-" + std::to_string(n), now});
    ++n;
    if (!r) return state.SkipWithError(r.error().Message().c_str());
  }
  state.SetLabel(state.range(0) ? "mysql" : "sqlite");
}

// What every start pays on an existing database: migration that finds
// nothing to do, and seeding that finds everything present.
void BM_StartupSchemaAndSeed(benchmark::State& state) {
  Bench& b = open(static_cast<db::Engine>(state.range(0)));
  if (!b.db) return state.SkipWithError(b.error.c_str());
  // A first seed with a password runs outside the timed loop, so every timed pass finds the seed
  // already applied.
  if (auto err = db::Seed(*b.db, "admin", "bench-password")) return state.SkipWithError("seed");
  for (auto _ : state) {
    if (auto err = db::AutoMigrate(*b.db)) return state.SkipWithError(err.Message().c_str());
    if (auto err = db::Seed(*b.db, "admin", "")) return state.SkipWithError(err.Message().c_str());
  }
  state.SetLabel(state.range(0) ? "mysql" : "sqlite");
}

BENCHMARK(BM_PointSelect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartupSchemaAndSeed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
