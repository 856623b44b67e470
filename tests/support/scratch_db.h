#pragma once
// A fresh database for one test, on either engine. SQLite: a file in a new
// temporary directory. MySQL/MariaDB: a new database next to the one named by
// FABLOR_TEST_MYSQL_DSN (the user may create blogtest_* databases), dropped
// afterwards. Suites parameterised over db::Engine skip the MySQL variant
// when the variable is unset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/log.h"
#include "db/db.h"

namespace fablor::testsupport {

inline std::string MySQLDSN() {
  const char* v = std::getenv("FABLOR_TEST_MYSQL_DSN");
  return v ? v : "";
}

// The DSN with another database name.
inline std::string WithDatabase(const std::string& dsn, const std::string& name) {
  size_t slash = dsn.rfind('/');
  size_t q = dsn.find('?', slash);
  return dsn.substr(0, slash + 1) + name + (q == std::string::npos ? "" : dsn.substr(q));
}

inline std::string EngineName(db::Engine e) { return e == db::Engine::MySQL ? "MySQL" : "SQLite"; }

class ScratchDB {
 public:
  explicit ScratchDB(db::Engine engine) : engine_(engine) {
    static std::atomic<int> counter{0};
    std::string tag = std::to_string(::getpid()) + "_" + std::to_string(counter++);
    if (engine == db::Engine::SQLite) {
      dir_ = std::filesystem::temp_directory_path() / ("fablor_db_" + tag);
      std::filesystem::create_directories(dir_);
      driver = "sqlite";
      dsn = (dir_ / "kelpo.db").string();
    } else {
      auto admin = db::NewDBFrom("mysql", MySQLDSN(), false);
      if (!admin) throw std::runtime_error("mysql: " + admin.error().Message());
      admin_ = *admin;
      name_ = "blogtest_" + tag;
      auto r = admin_->Exec("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4");
      if (!r) throw std::runtime_error("create database: " + r.error().Message());
      driver = "mysql";
      dsn = WithDatabase(MySQLDSN(), name_);
    }
    auto opened = db::NewDB(driver, dsn, 25, 10, false);
    if (!opened) throw std::runtime_error(opened.error().Message());
    db = *opened;
  }

  ~ScratchDB() {
    db.reset();
    // A database left behind on a test server is harmless.
    if (admin_) (void)admin_->Exec("DROP DATABASE IF EXISTS " + name_);
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  // Another handle on the same database (its own pool).
  std::shared_ptr<db::Database> Reopen() const {
    auto opened = db::NewDB(driver, dsn, 25, 10, false);
    if (!opened) throw std::runtime_error(opened.error().Message());
    return *opened;
  }

  db::Engine engine() const { return engine_; }

  std::string driver;
  std::string dsn;
  std::shared_ptr<db::Database> db;

 private:
  db::Engine engine_;
  std::filesystem::path dir_;
  std::shared_ptr<db::Database> admin_;
  std::string name_;
};

// Base fixture for suites that run on both engines.
class EngineTest : public ::testing::TestWithParam<db::Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == db::Engine::MySQL && MySQLDSN().empty())
      GTEST_SKIP() << "FABLOR_TEST_MYSQL_DSN is not set";
    scratch_ = std::make_unique<ScratchDB>(GetParam());
  }
  db::Database& DB() { return *scratch_->db; }
  std::shared_ptr<db::Database> Shared() { return scratch_->db; }
  ScratchDB& Scratch() { return *scratch_; }
  bool IsMySQL() const { return GetParam() == db::Engine::MySQL; }

 private:
  std::unique_ptr<ScratchDB> scratch_;
};

struct EngineNamer {
  std::string operator()(const ::testing::TestParamInfo<db::Engine>& info) const {
    return EngineName(info.param);
  }
};

#define FABLOR_BOTH_ENGINES(Suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(                                                         \
      Engines, Suite,                                                               \
      ::testing::Values(::fablor::db::Engine::SQLite, ::fablor::db::Engine::MySQL), \
      ::fablor::testsupport::EngineNamer())

// Captures log records (one JSON line each) while alive.
class LogCapture {
 public:
  LogCapture()
      : logger_(log::Level::Debug, [this](std::string_view line) {
          std::lock_guard lk(mu_);
          text_ += line;
          text_ += '\n';
        }) {
    log::SetDefault(&logger_);
  }
  ~LogCapture() { log::SetDefault(nullptr); }
  std::string Text() {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
  log::Logger logger_;
};

}  // namespace fablor::testsupport
