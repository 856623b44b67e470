// The search index's query building, and the one assumption it rests on: the
// trigram tokenizer of the SQLite we link folds exactly the characters that
// SearchMatch treats as folding.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/search_index.h"
#include "support/scratch_db.h"

namespace fablor::db {
namespace {

TEST(SearchMatch, NarrowsWhereItCanAndSaysWhenTheMatchIsExact) {
  struct Case {
    std::string text;
    std::optional<bool> exact;  // nullopt: the index cannot narrow
    std::string match;          // checked when not empty
  };
  const std::string one = "\x01";
  const std::vector<Case> cases = {
      {"博", true, "\"" + one + "博" + one + "\""},
      {"博客", true, "\"博" + one + "客\""},
      {"erve", true, "\"erve\""},
      {"a博", true, "\"a" + one + "博\""},
      {"ERVE 2", true, ""},
      {"，。！", true, ""},
      {"𠀀字", true, ""},
      {"a\"b", true, "\"a\"\"b\""},
      // The Kelvin sign and the long s are fenced in the index, so ASCII k
      // and s stay exact unless a non-ASCII neighbour puts them beside a
      // separator inside a term.
      {"Sky", true, "\"Sky\""},
      {"Server", true, ""},
      {"博k", false, "\"博" + one + "k\""},
      {"s博客", false, ""},
      // Letters the tokenizer folds differently from LIKE: candidates only.
      {"é", false, ""},
      {"Ａ", false, ""},
      {"café", false, "\"caf" + one + "é\""},
      // Wildcards: each literal with terms is a phrase, the longest first;
      // "a" and "c" have none.
      {"a%博客_c", false, "\"博" + one + "客\""},
      {"xyz%博", false, "\"xyz\" AND \"" + one + "博" + one + "\""},
      // Two ASCII characters have no term of their own: left as prefixes of
      // terms (PlanSearch reads those), exact as literals. One character
      // at a text's end begins no term at all.
      {"Ab", true, ""},
      {"ab%c", false, ""},
      {"k", std::nullopt, ""},
      {"a_b", std::nullopt, ""},
      {"\x01\x02", std::nullopt, ""},
      {"%", std::nullopt, ""},
      {"_%_", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"\xff\xfe", std::nullopt, ""},
      {std::string("a\0b", 3), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    auto q = SearchMatch(c.text);
    ASSERT_EQ(q.has_value(), c.exact.has_value());
    if (!q) continue;
    EXPECT_EQ(q->exact, *c.exact);
    if (c.text == "Ab") EXPECT_EQ(q->prefixes, std::vector<std::string>{"ab"});
    if (!c.match.empty()) {
      EXPECT_EQ(q->match, c.match);
    }
  }
}

TEST(SearchMatch, FormSeparatesEveryNonAsciiCharacter) {
  EXPECT_EQ(SearchForm(""), "");
  EXPECT_EQ(SearchForm("server"), "\x01server\x01");
  EXPECT_EQ(SearchForm("ab博😀c d"), "\x01" "ab\x01" "博\x01" "😀\x01" "c d\x01");
  EXPECT_EQ(SearchForm("a\x01" "b"), "\x01" "a\x02" "b\x01");
  // A stray continuation byte and a cut sequence stay whole bytes.
  EXPECT_EQ(SearchForm("\x80\xe5\x8d"), "\x01\x80\x01\xe5\x8d\x01");
}

// Every code point the tokenizer folds, and every one it folds into, must be
// one for which SearchMatch does not claim an exact match.
TEST(SearchMatch, ExactOnlyWhereTheTokenizerFoldsAsLikeDoes) {
  testsupport::ScratchDB scratch(Engine::SQLite);
  auto& db = *scratch.db;
  ASSERT_TRUE(db.Exec("CREATE VIRTUAL TABLE fold USING fts5(a, tokenize='trigram')"));
  ASSERT_TRUE(db.Exec("CREATE VIRTUAL TABLE fold_terms USING fts5vocab(fold, 'instance')"));
  ASSERT_TRUE(db.Exec(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 262143) "
      "INSERT INTO fold (rowid, a) SELECT x, char(1, x, 1) FROM c "
      "WHERE x NOT BETWEEN 55296 AND 57343"));
  auto folded = db.Query(
      "SELECT doc, unicode(substr(term, 2, 1)) FROM fold_terms "
      "WHERE unicode(substr(term, 2, 1)) <> doc");
  ASSERT_TRUE(folded) << folded.error().Message();
  ASSERT_GT(folded->size(), 1000u);  // the tokenizer does fold
  auto text = [](int64_t cp) {
    std::string s;
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
  };
  for (const auto& r : *folded) {
    int64_t from = r[0].Int(), to = r[1].Int();
    // ASCII upper case folds to lower case as LIKE has it.
    if (from < 0x80 && to < 0x80 && (from | 0x20) == to) continue;
    for (int64_t cp : {from, to}) {
      // An ASCII letter another character folds into is at risk only next
      // to a non-ASCII character (see SearchMatch); anything else always.
      for (const std::string& q_text :
           cp < 0x80 ? std::vector<std::string>{text(cp) + "博", "博" + text(cp)}
                     : std::vector<std::string>{text(cp) + text(cp) + text(cp)}) {
        auto q = SearchMatch(q_text);
        ASSERT_TRUE(q) << cp;
        EXPECT_FALSE(q->exact) << "U+" << std::hex << cp << " (folds " << from << " -> " << to
                               << ")";
      }
    }
  }
}

}  // namespace
}  // namespace fablor::db
