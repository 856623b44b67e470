/*
 * Exercises the database layer on each engine the EngineTest fixture provides, then the
 * engine-independent openers and time-text helpers. DatabaseTest creates a fresh items table
 * before each case. The cases go through Exec, Query, QueryRow and QueryInt with bound arguments
 * and check value round-trips, UTC time storage at millisecond precision, transactions and
 * retrying, duplicate-key detection, statement logging and pool limits. The plain TEST cases at
 * the end open their own databases through NewDB or NewDBFrom and check how errors are prefixed.
 * Engine-specific expectations are chosen at run time with IsMySQL, and cases that need a server
 * skip themselves otherwise.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include <unistd.h>

#include "core/timeutil.h"
#include "db/db.h"
#include "support/scratch_db.h"

namespace fablor::db {
namespace {

using testsupport::EngineTest;
using testsupport::LogCapture;

// Parses an RFC 3339 literal for use as an expected value; a bad literal fails the current test
// without aborting it and yields a default Time, so later comparisons fail rather than crash.
Time at(const char* rfc3339) {
  auto t = timeutil::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t.value_or(Time{});
}

class DatabaseTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skipped engine has no usable connection, so the table is not created and each test body is
    // skipped as well.
    if (IsSkipped()) return;
    // The unique key on s backs the duplicate-key and logging tests; MySQL can only index a text
    // column by a prefix, hence s(64), while SQLite indexes the whole value.
    std::string ddl = IsMySQL()
                          ? "CREATE TABLE items (id bigint unsigned NOT NULL AUTO_INCREMENT "
                            "PRIMARY KEY, i bigint NULL, u bigint unsigned NULL, d double NULL, "
                            "s text NULL, b blob NULL, t datetime(3) NULL, flag boolean NULL, "
                            "UNIQUE KEY uk_s (s(64)))"
                          : "CREATE TABLE items (id integer PRIMARY KEY AUTOINCREMENT, i integer, "
                            "u integer, d real, s text, b blob, t datetime, flag numeric, "
                            "CONSTRAINT uk_s UNIQUE (s))";
    // Every case starts from this one empty table, so counts and ids below depend only on the
    // case's own inserts.
    ASSERT_TRUE(DB().Exec(ddl)) << "create";
  }
};

TEST_P(DatabaseTest, ValuesRoundTrip) {
  // Ten bytes with a leading NUL and a non-UTF-8 byte; the explicit length keeps the string from
  // stopping at the NUL.
  const std::string blob("\0\x01\xff binary", 10);
  // Quotes, a backslash, a semicolon and a comment marker would break SQL built by concatenation;
  // bound, they must come back byte for byte.
  const std::string text = "中文 \"quoted\" 'single' \\ back; -- not a comment";
  // One argument of each bindable kind, in placeholder order: the smallest int64, an unsigned, a
  // double, text, a Blob, a null and a bool.
  auto ins = DB().Exec(
      "INSERT INTO items (i, u, d, s, b, t, flag) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {std::numeric_limits<int64_t>::min(), uint64_t{42}, 2.5, text, Blob{blob}, nullptr, true});
  ASSERT_TRUE(ins) << ins.error().Message();
  EXPECT_EQ(ins->rows_affected, 1u);
  EXPECT_GT(ins->last_insert_id, 0u);

  auto row =
      DB().QueryRow("SELECT i, u, d, s, b, t, flag FROM items WHERE id = ?", {ins->last_insert_id});
  ASSERT_TRUE(row) << row.error().Message();
  // The outer check is the query succeeding; the inner one is a row being found, which is the
  // distinction the no-row case below relies on.
  ASSERT_TRUE(*row);
  const Values& r = **row;
  EXPECT_EQ(r[0].Int(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r[1].Uint(), 42u);
  EXPECT_DOUBLE_EQ(r[2].Double(), 2.5);
  EXPECT_EQ(r[3].Text(), text);
  // The blob column is read through Text() and compared byte for byte, embedded NUL included.
  EXPECT_EQ(r[4].Text(), blob);
  EXPECT_TRUE(r[5].IsNull());
  // A NULL datetime reads as an empty OptTime rather than as a default instant.
  EXPECT_FALSE(r[5].OptTime());
  EXPECT_TRUE(r[6].Bool());

  // No row is not an error.
  auto none = DB().QueryRow("SELECT i FROM items WHERE id = ?", {uint64_t{999999}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_P(DatabaseTest, BoundValuesAreNeverSQL) {
  // Text that would end the statement and drop the table if spliced into SQL; bound, it is only a
  // value.
  const char* hostile = "x'); DROP TABLE items; --";
  ASSERT_TRUE(DB().Exec("INSERT INTO items (s) VALUES (?)", {hostile}));
  // Finding exactly one row by the same text shows it was stored verbatim and the table still
  // exists.
  auto n = DB().QueryInt("SELECT count(*) FROM items WHERE s = ?", {hostile});
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 1);
  // The argument count is checked against the placeholders: one ? with two values is refused with
  // a message naming both counts.
  auto wrong = DB().Exec("INSERT INTO items (s) VALUES (?)", {"a", "b"});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Message().find("expected 1 arguments, got 2"), std::string::npos);
}

TEST_P(DatabaseTest, TimesRoundTripFromAnyOffset) {
  // The same kind of instant written from different zones; stored as UTC and
  // read back as the same instants, ordered as instants.
  const Time times[] = {
      at("2026-03-01T08:30:00.5+08:00"),    // 00:30:00.5Z
      at("2026-02-28T19:00:00.123-05:00"),  // 2026-03-01 00:00:00.123Z
      at("2026-03-01T00:15:00Z"),
      at("1999-12-31T23:59:59.999+14:00"),
  };
  // Each instant is bound as a Time; the sort order read back below is what shows all four were
  // converted to one zone.
  for (Time t : times) ASSERT_TRUE(DB().Exec("INSERT INTO items (t) VALUES (?)", {t}));

  auto rows = DB().Query("SELECT t FROM items ORDER BY t");
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 4u);
  std::vector<Time> got;
  for (const auto& r : *rows) got.push_back(r[0].TimeValue());
  // In UTC the 1999 instant is 1999-12-31 09:59:59.999, earliest of all; the rest are
  // 00:00:00.123Z, 00:15Z and 00:30:00.5Z on 2026-03-01, giving the order times[3], [1], [2], [0].
  EXPECT_EQ(got[0], times[3]);
  EXPECT_EQ(got[1], times[1]);
  EXPECT_EQ(got[2], times[2]);
  EXPECT_EQ(got[3], times[0]);

  // Comparison with a bound instant happens on instants, not on local text.
  auto later =
      DB().QueryInt("SELECT count(*) FROM items WHERE t <= ?", {at("2026-03-01T08:10:00+08:00")});
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, 2);  // 00:10Z: the 1999 one and 00:00:00.123Z
}

TEST_P(DatabaseTest, TimesKeepMillisecondsOnly) {
  // Nanosecond input; the column keeps three fractional digits, so .123456789 comes back as .123,
  // equal to ToMillis of the input and printed by TimeText in UTC with a space separator.
  Time t = at("2026-12-15T04:51:07.123456789Z");
  ASSERT_TRUE(DB().Exec("INSERT INTO items (t) VALUES (?)", {t}));
  auto row = DB().QueryRow("SELECT t FROM items");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)[0].TimeValue(), ToMillis(t));
  EXPECT_EQ(TimeText((**row)[0].TimeValue()), "2026-12-15 04:51:07.123");
}

TEST_P(DatabaseTest, Transactions) {
  {
    auto tx = DB().Begin();
    ASSERT_TRUE(tx) << tx.error().Message();
    ASSERT_TRUE((*tx)->Exec("INSERT INTO items (s) VALUES (?)", {"committed"}));
    // Commit returns an error value, so a false result means the commit succeeded.
    ASSERT_FALSE((*tx)->Commit());
  }
  {
    auto tx = DB().Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->Exec("INSERT INTO items (s) VALUES (?)", {"rolled back"}));
    ASSERT_FALSE((*tx)->Rollback());
    // Once rolled back, the transaction answers a later Commit with an error instead of writing
    // the row.
    EXPECT_TRUE((*tx)->Commit());  // already finished
  }
  {
    auto tx = DB().Begin();
    ASSERT_TRUE(tx);
    // This Tx goes out of scope unfinished; its insert must not survive, which the final count
    // shows.
    ASSERT_TRUE((*tx)->Exec("INSERT INTO items (s) VALUES (?)", {"dropped"}));
  }  // dropped without commit
  // A callback that returns an error makes Transaction roll back its insert and hand back that
  // same error.
  auto err = DB().Transaction([](Tx& tx) -> errs::Error {
    tx.Exec("INSERT INTO items (s) VALUES (?)", {"failed fn"});
    return errs::Error("stop");
  });
  EXPECT_EQ(err.Message(), "stop");

  // Of the four inserts above, only the committed one may remain.
  auto rows = DB().Query("SELECT s FROM items ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0].Text(), "committed");
}

// A unit rolled back to break a deadlock runs again, eight times in all, each
// run's writes undone; any other outcome ends it at once; inside a
// transaction it runs once (the caller's unit is what must repeat).
TEST_P(DatabaseTest, DeadlockVictimsRunAgain) {
  struct Case {
    int deadlocks;     // runs that end as a deadlock victim before one succeeds
    int runs;          // runs made
    bool ok;
  } cases[] = {{0, 1, true}, {3, 4, true}, {7, 8, true}, {20, 8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deadlocks);
    ASSERT_TRUE(DB().Exec("DELETE FROM items"));
    int runs = 0;
    // Each run inserts a row, then reports a retryable deadlock while runs is below c.deadlocks.
    // With 3, runs 0 to 2 fail and the fourth succeeds: four runs, one row. With 20, retrying
    // stops after eight runs and returns the error, and every run's insert is rolled back, leaving
    // zero rows.
    auto err = InTransactionRetrying(DB(), [&](Querier& tx) -> errs::Error {
      if (auto r = tx.Exec("INSERT INTO items (s) VALUES (?)", {"run"}); !r) return r.error();
      // Post-increment compares the count before this run, so exactly c.deadlocks runs fail when
      // that is under eight.
      if (runs++ < c.deadlocks) return errs::Error(errs::Kind::kRetry, "deadlock");
      return {};
    });
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(static_cast<bool>(err), !c.ok);
    // One row on success proves the earlier runs' inserts were undone rather than kept.
    EXPECT_EQ(*DB().QueryInt("SELECT COUNT(*) FROM items"), c.ok ? 1 : 0);
  }
  int runs = 0;
  // Nested inside an outer transaction, InTransactionRetrying runs the unit once and passes the
  // retry error up.
  auto err = DB().Transaction([&](Tx& tx) -> errs::Error {
    return InTransactionRetrying(tx, [&](Querier&) -> errs::Error {
      ++runs;
      return errs::Error(errs::Kind::kRetry, "deadlock");
    });
  });
  EXPECT_TRUE(err);
  EXPECT_EQ(runs, 1);
}

TEST_P(DatabaseTest, DuplicateKeysAreRecognised) {
  ASSERT_TRUE(DB().Exec("INSERT INTO items (s) VALUES (?)", {"same"}));
  auto again = DB().Exec("INSERT INTO items (s) VALUES (?)", {"same"});
  ASSERT_FALSE(again);
  // The second insert of the same s breaks uk_s; IsDuplicate must recognise that engine error.
  EXPECT_TRUE(IsDuplicate(again.error())) << again.error().Message();
  auto other = DB().Exec("INSERT INTO nowhere (s) VALUES (?)", {"x"});
  ASSERT_FALSE(other);
  // A missing table is some other error and must not be taken for a duplicate.
  EXPECT_FALSE(IsDuplicate(other.error()));
}

TEST_P(DatabaseTest, AffectedRowsCountMatchedRows) {
  ASSERT_TRUE(DB().Exec("INSERT INTO items (s, i) VALUES (?, ?)", {"a", 1}));
  // Same value again: matched, though nothing changes.
  auto r = DB().Exec("UPDATE items SET i = ? WHERE s = ?", {1, "a"});
  ASSERT_TRUE(r);
  // The matched row is counted even though its value is unchanged; by default MySQL counts only
  // changed rows, so passing on that engine needs matched rows counted.
  EXPECT_EQ(r->rows_affected, 1u);
}

TEST_P(DatabaseTest, StatementLogHasTextNotValues) {
  // Captures log output from here on; the secret is bound in one successful insert, one failing
  // duplicate insert and one failing query.
  LogCapture logs;
  const std::string secret = "hunter2-secret-value";
  ASSERT_TRUE(DB().Exec("INSERT INTO items (s) VALUES (?)", {secret}));
  auto dup = DB().Exec("INSERT INTO items (s) VALUES (?)", {secret});
  ASSERT_FALSE(dup);
  auto bad = DB().Query("SELECT nope FROM items WHERE s = ?", {secret});
  ASSERT_FALSE(bad);
  // Failed statements are logged with their SQL text, elapsed time, row count and WARN level,
  // while the bound secret must appear nowhere.
  std::string text = logs.Text();
  EXPECT_NE(text.find("INSERT INTO items (s) VALUES (?)"), std::string::npos) << text;
  EXPECT_NE(text.find("SELECT nope FROM items WHERE s = ?"), std::string::npos) << text;
  EXPECT_NE(text.find("\"elapsed_ms\""), std::string::npos);
  EXPECT_NE(text.find("\"rows\""), std::string::npos);
  EXPECT_NE(text.find("\"level\":\"WARN\""), std::string::npos);
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  // Successful fast statements are not logged: two records only.
  size_t records = 0;
  // Counts "msg" keys, one per log record: the duplicate insert and the bad query, not the first
  // insert.
  for (size_t p = text.find("\"msg\""); p != std::string::npos; p = text.find("\"msg\"", p + 1))
    ++records;
  EXPECT_EQ(records, 2u) << text;
}

TEST_P(DatabaseTest, PoolNeverExceedsMaxOpen) {
  // Two connections for eight threads makes threads wait for a free connection rather than open
  // more.
  DB().SetMaxOpenConns(2);
  DB().SetMaxIdleConns(2);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // Each thread inserts 20 distinct values and queries after each insert; any failed call is
    // counted, since a full pool must block, not fail.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!DB().Exec("INSERT INTO items (i) VALUES (?)", {t * 100 + i})) ++failures;
        if (!DB().Query("SELECT count(*) FROM items")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto s = DB().stats();
  // After all threads join, no connection is in use and at most two were ever open; 8 threads × 20
  // inserts gives 160 rows.
  EXPECT_LE(s.peak_open, 2);
  EXPECT_EQ(s.in_use, 0);
  EXPECT_LE(s.idle, 2);
  auto n = DB().QueryInt("SELECT count(*) FROM items");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 160);
}

TEST_P(DatabaseTest, OldConnectionsAreRetired) {
  // A one-nanosecond lifetime makes every connection expired by the time it is returned, so none
  // stays idle and each of the three queries opens a fresh one.
  DB().SetConnMaxLifetime(std::chrono::nanoseconds(1));
  uint64_t before = DB().stats().opened;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(DB().Query("SELECT count(*) FROM items"));
  EXPECT_GE(DB().stats().opened, before + 3);
  EXPECT_EQ(DB().stats().idle, 0);
}

TEST_P(DatabaseTest, KilledConnectionIsReplaced) {
  if (!IsMySQL()) GTEST_SKIP() << "only a server can drop a connection";
  // With one connection allowed, the next query must go through the same connection that is killed
  // below.
  DB().SetMaxOpenConns(1);
  auto id = DB().QueryInt("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id) << id.error().Message();

  // A separate handle issues the KILL and watches the process list, outside DB()'s
  // single-connection pool.
  auto other = Scratch().Reopen();
  ASSERT_TRUE(other->Exec("KILL CONNECTION " + std::to_string(*id)));
  // Wait until the server has let go of the session.
  for (int i = 0; i < 500; ++i) {
    // Polls up to 500 times, 10 ms apart (about five seconds), until the killed session's ID is
    // gone from the process list.
    auto n =
        other->QueryInt("SELECT count(*) FROM information_schema.PROCESSLIST WHERE ID = ?", {*id});
    ASSERT_TRUE(n);
    if (*n == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The pool must notice the dead connection and open another, which the server gives a different
  // ID.
  auto next = DB().QueryInt("SELECT CONNECTION_ID()");
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_NE(*next, *id);
}

// Instantiates the parameterised DatabaseTest cases; a TEST_P does not run without an
// instantiation.
FABLOR_BOTH_ENGINES(DatabaseTest);

// ---- openers --------------------------------------------------------------------------

TEST(NewDB, SQLiteFileIsCreatedAndErrorsAreWrapped) {
  // A per-process directory name keeps concurrent test runs from sharing files.
  auto dir = std::filesystem::temp_directory_path() / ("fablor_open_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto ok = NewDB("sqlite", (dir / "kelpo.db").string(), 25, 10, true);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ((*ok)->engine(), Engine::SQLite);
  EXPECT_TRUE(std::filesystem::exists(dir / "kelpo.db"));
  EXPECT_FALSE(AdminExists(**ok));  // no table yet: false, not a crash

  // The parent directories do not exist, so opening fails and the error is prefixed with "open
  // sqlite: ".
  auto bad = NewDB("sqlite", (dir / "missing" / "dir" / "kelpo.db").string(), 25, 10, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("open sqlite: ", 0), 0u) << bad.error().Message();

  // The installer's opener picks SQLite for anything but "mysql".
  auto from = NewDBFrom("sqlite3", (dir / "other.db").string(), false);
  ASSERT_TRUE(from) << from.error().Message();
  EXPECT_EQ((*from)->engine(), Engine::SQLite);
  std::filesystem::remove_all(dir);
}

TEST(NewDB, AnythingButSqliteMeansMySQL) {
  // A file path is no MySQL DSN; the capitalised driver name selects MySQL.
  auto r = NewDB("SQLite", "/tmp/whatever.db", 25, 10, false);
  ASSERT_FALSE(r);
  // The prefix echoes the driver name as given, capitals included.
  EXPECT_EQ(r.error().Message().rfind("open SQLite: ", 0), 0u) << r.error().Message();
}

TEST(NewDB, UnreachableServerFailsAtPingAndBadDsnAtOpen) {
  // Port 1 on loopback: nothing listens there.
  auto r = NewDB("mysql", "u:p@tcp(127.0.0.1:1)/x?timeout=2s", 25, 10, false);
  ASSERT_FALSE(r);
  // An unreachable server gets past opening and fails at the ping, so the prefix says ping, while
  // a malformed DSN fails earlier, at open.
  EXPECT_EQ(r.error().Message().rfind("ping mysql: ", 0), 0u) << r.error().Message();
  auto bad = NewDB("mysql", "no slash here", 25, 10, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("open mysql: ", 0), 0u) << bad.error().Message();
  auto from = NewDBFrom("mysql", "u:p@tcp(127.0.0.1:1)/x?timeout=2s", false);
  ASSERT_FALSE(from);
  // NewDBFrom also fails here, but its message does not begin with "open".
  EXPECT_EQ(from.error().Message().rfind("open", 0), std::string::npos);
}

TEST(TimeText, FixedWidthUTC) {
  // Output is always UTC with three fractional digits: the +08:00 offset is subtracted and .1 is
  // padded to .100.
  EXPECT_EQ(TimeText(at("2026-12-15T12:51:07.1+08:00")), "2026-12-15 04:51:07.100");
  EXPECT_EQ(TimeText(at("2026-12-15T04:51:07Z")), "2026-12-15 04:51:07.000");
  // Text written with an offset (older rows) reads back as the same instant.
  EXPECT_EQ(ParseTimeText("2025-03-01 08:30:00.5+08:00"), at("2025-03-01T00:30:00.5Z"));
  EXPECT_EQ(ParseTimeText("2025-03-01T00:30:00.5Z"), at("2025-03-01T00:30:00.5Z"));
  EXPECT_EQ(ParseTimeText("2025-03-01 00:30:00"), at("2025-03-01T00:30:00Z"));
  // Refused: empty text, month 13, missing seconds, a dot with no digits, an offset without
  // minutes and a word.
  for (const char* bad : {"", "2025-13-01 00:00:00", "2025-03-01 00:30", "yesterday",
                          "2025-03-01 00:30:00.", "2025-03-01 00:30:00+8"})
    EXPECT_FALSE(ParseTimeText(bad)) << bad;
}

// A database file removed while the server runs: writes are refused with a
// clear error (logged once) instead of going to a file nobody will see again.
TEST(SQLiteFile, RemovedFileRefusesWritesAndSaysSoOnce) {
  LogCapture logs;
  auto dir = std::filesystem::temp_directory_path() / ("fablor-moved-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The file sits in its own directory, so removing the directory takes the file away while the
  // handle stays open.
  auto opened = NewDB("sqlite", (dir / "x.db").string(), 2, 2, false);
  ASSERT_TRUE(opened) << opened.error().Message();
  auto& db = **opened;
  ASSERT_TRUE(db.Exec("CREATE TABLE t (a integer)"));
  ASSERT_TRUE(db.Exec("INSERT INTO t (a) VALUES (1)"));
  std::filesystem::remove_all(dir);
  // Each of three writes fails with an application error carrying the user-facing message, while
  // the English log line below appears only once.
  for (int i = 0; i < 3; ++i) {
    auto r = db.Exec("INSERT INTO t (a) VALUES (2)");
    ASSERT_FALSE(r);
    const errs::AppError* app = r.error().FindApp();
    ASSERT_NE(app, nullptr);
    EXPECT_NE(app->Msg.find("数据库文件已被移走或删除"), std::string::npos);
  }
  auto rows = db.Query("SELECT count(*) FROM t");
  EXPECT_TRUE(rows);  // reading what is still open goes on
  std::string text = logs.Text();
  size_t first = text.find("database file moved or removed");
  ASSERT_NE(first, std::string::npos);
  // No second occurrence after the first: repeated refusals are not logged again.
  EXPECT_EQ(text.find("database file moved or removed", first + 1), std::string::npos);
}

}  // namespace
}  // namespace fablor::db
