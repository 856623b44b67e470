/*
 * Checks ParseDSN on MySQL connection strings of the form
 * user:password@net(address)/dbname?params. The cases cover which parts it extracts and what it
 * fills in when parts are omitted. They also cover how it undoes the backslash escapes that
 * escapeLikeInstaller writes, which parameters it reads, and which strings it refuses with an
 * "invalid DSN" error.
 */
#include <gtest/gtest.h>

#include "db/mysql/dsn.h"

namespace fablor::db::mysql {
namespace {

// What the installer writes for user names and passwords: a backslash before
// every backslash, at sign, colon and slash.
std::string escapeLikeInstaller(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Prefixing each special character lets the parser split on @, : and / without mistaking those
    // inside the credentials; for example p@ss becomes p\@ss.
    if (c == '\\' || c == '@' || c == ':' || c == '/') out += '\\';
    out += c;
  }
  return out;
}

TEST(ParseDSN, Forms) {
  struct Case {
    const char* dsn;
    const char* user;
    const char* password;
    const char* host;
    unsigned port;
    const char* dbname;
  };
  const Case cases[] = {
      {"blog:secret@tcp(127.0.0.1:3306)/blog?charset=utf8mb4&parseTime=True&loc=Local", "blog",
       "secret", "127.0.0.1", 3306, "blog"},
      {"root@tcp(db.example:3307)/x", "root", "", "db.example", 3307, "x"},
      {"u:p@tcp(db)/x", "u", "p", "db", 3306, "x"},
      {"u:p@tcp([::1]:3310)/x", "u", "p", "::1", 3310, "x"},
      {"u:p@/x", "u", "p", "127.0.0.1", 3306, "x"},
      // A password with an unescaped at sign still splits at the last one.
      {"u:p@ss@tcp(h:1)/x", "u", "p@ss", "h", 1, "x"},
      // A colon inside the password: only the first one separates.
      {"u:a:b@tcp(h:1)/x", "u", "a:b", "h", 1, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto d = ParseDSN(c.dsn);
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(d->user, c.user);
    EXPECT_EQ(d->password, c.password);
    EXPECT_EQ(d->host, c.host);
    EXPECT_EQ(d->port, c.port);
    EXPECT_EQ(d->dbname, c.dbname);
  }
}

TEST(ParseDSN, InstallerEscapesRoundTrip) {
  // Credentials full of escaped characters, an empty password, a lone backslash and a trailing
  // backslash, each of which must decode back to the original.
  const std::pair<std::string, std::string> creds[] = {
      {"blog", "p@ss:w/rd\\x"},       {"we@ird:user/", "@@::"}, {"plain", ""}, {"u", "\\"},
      {"u", "ends with backslash\\"},
  };
  for (const auto& [user, pass] : creds) {
    std::string dsn = escapeLikeInstaller(user) + ":" + escapeLikeInstaller(pass) +
                      "@tcp(10.0.0.5:3306)/kelpo?charset=utf8mb4&parseTime=True&loc=Local";
    SCOPED_TRACE(dsn);
    auto d = ParseDSN(dsn);
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(d->user, user);
    EXPECT_EQ(d->password, pass);
    EXPECT_EQ(d->host, "10.0.0.5");
    EXPECT_EQ(d->dbname, "kelpo");
  }
}

TEST(ParseDSN, Parameters) {
  // charset keeps only the first entry of a comma list, loc is percent-decoded, timeout 2s becomes
  // 2000 ms, and the unknown key is ignored.
  auto d = ParseDSN(
      "u:p@tcp(h:1)/x?charset=utf8mb4,utf8&parseTime=true&loc=Asia%2FShanghai"
      "&timeout=2s&unknown=1");
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->charset, "utf8mb4");
  EXPECT_TRUE(d->parse_time);
  EXPECT_EQ(d->loc, "Asia/Shanghai");
  EXPECT_EQ(d->timeout, std::chrono::milliseconds(2000));

  auto defaults = ParseDSN("u:p@tcp(h:1)/x");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->charset, "utf8mb4");
  EXPECT_FALSE(defaults->parse_time);

  // A unix address yields a socket path instead of a host and port.
  auto sock = ParseDSN("u:p@unix(/run/mysqld/mysqld.sock)/x");
  ASSERT_TRUE(sock) << sock.error().Message();
  EXPECT_EQ(sock->net, "unix");
  EXPECT_EQ(sock->socket, "/run/mysqld/mysqld.sock");
  EXPECT_EQ(sock->dbname, "x");
}

TEST(ParseDSN, Refused) {
  // Refused: empty text, no @ form, a port out of range, an unclosed parenthesis, an unknown
  // network, a non-boolean parseTime and a non-numeric port.
  for (const char* bad : {"", "just-text", "u:p@tcp(h:99999)/x", "u:p@tcp(h:1/x", "u:p@udp(h:1)/x",
                          "u:p@tcp(h:1)/x?parseTime=maybe", "u:p@tcp(h:port)/x"}) {
    SCOPED_TRACE(bad);
    auto d = ParseDSN(bad);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().Message().find("invalid DSN"), std::string::npos);
  }
}

}  // namespace
}  // namespace fablor::db::mysql
