#include <gtest/gtest.h>

#include "password/password.h"

namespace fablor::password {
namespace {

TEST(Password, HashThenVerify) {
  auto h = Hash("correct horse 电池");
  ASSERT_TRUE(h) << h.error().Message();
  EXPECT_EQ(h->rfind("$2b$12$", 0), 0u) << *h;
  EXPECT_EQ(h->size(), 60u);
  EXPECT_TRUE(Verify(*h, "correct horse 电池"));
  EXPECT_FALSE(Verify(*h, "correct horse"));
  EXPECT_FALSE(Verify(*h, ""));
  // Salted: the same password never gives the same hash twice.
  auto again = Hash("correct horse 电池");
  ASSERT_TRUE(again);
  EXPECT_NE(*h, *again);
}

TEST(Password, OlderPrefixesVerify) {
  // Well-known bcrypt test vectors in the "$2a$" form.
  EXPECT_TRUE(Verify("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"));
  EXPECT_TRUE(Verify("$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*"));
  EXPECT_FALSE(Verify("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U*"));
  // The same hash under "$2b$" verifies too.
  EXPECT_TRUE(Verify("$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"));
}

TEST(Password, MalformedHashesNeverMatch) {
  for (const char* bad : {"", "plain", "$2b$12$short", "$1$abc$def", "*0",
                          "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeX"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Verify(bad, "U*U"));
    EXPECT_FALSE(Verify(bad, ""));
  }
  EXPECT_FALSE(Hash(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace fablor::password
