// Writes a realistic benchmark blog into a SQLite file (migrated and seeded,
// so the server starts on it without the install wizard).
//   gen_blog <path/to/kelpo.db> [posts=10000]
#include <cstdio>
#include <cstdlib>

#include "blog_gen.h"
#include "db/schema.h"
#include "db/seed.h"

int main(int argc, char** argv) {
  using namespace fablor;
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_blog <sqlite file> [posts]\n");
    return 2;
  }
  int count = argc > 2 ? std::atoi(argv[2]) : 10000;
  auto opened = db::NewDB("sqlite", argv[1], 4, 4, false);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().Message().c_str());
    return 1;
  }
  auto database = *opened;
  if (auto err = db::AutoMigrate(*database)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  if (auto err = db::Seed(*database, "admin", "bench-admin-pass")) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  benchblog::Generate(database, count);
  std::printf("generated %d posts in %s\n", count, argv[1]);
  return 0;
}
