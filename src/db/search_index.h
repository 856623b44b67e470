#pragma once
// The post search index on SQLite: an FTS5 table over the title, excerpt and
// body text of every post row, kept in step by triggers on posts, so that a
// substring search reads a few index pages instead of every body.
//
// The index does not see the texts as they are but their "search form": a
// separator (U+0001) at both ends and on each side of every non-ASCII
// character. The trigram tokenizer then indexes ASCII text as the usual
// trigrams ("erv") and, for Chinese and other non-ASCII text, every single
// character ("\1c\1") and every pair ("a\1b"), so one Chinese character is
// a term of its own and a two-character word is one term. Only queries
// whose literals are one or two ASCII characters ("ab") find no term and
// scan. Matches are candidates unless the query says they are exact: the
// tokenizer folds case beyond ASCII, so callers apply their real LIKE on
// the rows the index names.
//
// MySQL keeps no such index; everything here is a no-op there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errs.h"
#include "db/db.h"

namespace fablor::db {

// The FTS5 table; its rowid is the post id.
inline constexpr const char* kSearchTable = "posts_fts";
// Its vocabulary (fts5vocab, one row per term).
inline constexpr const char* kSearchTerms = "posts_fts_terms";
// The SQL function (registered on every SQLite connection) that the triggers
// use to turn a column into its search form.
inline constexpr const char* kSearchFormFunction = "fablor_search_form";

// The search form of a text (see above); U+0001 in the text becomes U+0002.
// The empty text stays empty. Bytes that do not form UTF-8 are taken one by
// one, as non-ASCII characters.
std::string SearchForm(std::string_view text);

struct SearchQuery {
  // The FTS5 MATCH expression.
  std::string match;
  // Literals of two ASCII characters, lower-cased. They are no term of their
  // own, but in the search form every occurrence begins a term (each text
  // ends in a separator), so the terms they begin stand for them:
  // PlanSearch adds those from the index's vocabulary to `match`.
  std::vector<std::string> prefixes;
  // True when no post can match (a prefix begins no term at all).
  bool none = false;
  // True when the rows it matches are exactly those with a column LIKE
  // '%text%': no wildcards, and only characters that the tokenizer folds as
  // LIKE does (ASCII, except k and s beside a non-ASCII character, since the
  // Kelvin sign and the long s fold into them; Chinese, Japanese and Korean
  // scripts; full-width punctuation). Otherwise the rows are candidates to
  // check with LIKE.
  bool exact = false;
};

// The index query whose rows include every post with a column LIKE '%text%'
// (text used as a LIKE pattern: "%" and "_" are wildcards), or nullopt when
// the index cannot narrow the search: no literal between the wildcards, or
// text that is not valid UTF-8 or holds NUL. Two-character ASCII literals
// are left in `prefixes`, not yet in `match`.
std::optional<SearchQuery> SearchMatch(std::string_view text);

// SearchMatch with the prefixes turned into terms read from the index (a
// prefix beginning too many terms is left to the LIKE check instead); nullopt
// when the index cannot narrow the search.
errs::Result<std::optional<SearchQuery>> PlanSearch(Querier& q, std::string_view text);

// Creates the index with its triggers and fills it from posts, in one
// transaction, unless the table and all its triggers are already there.
// Part of the migration; nothing on MySQL.
errs::Error EnsureSearchIndex(Database& db);

// Drops and rebuilds the index and its triggers from the posts table, in one
// transaction; the number of posts indexed. Nothing (0) on MySQL.
errs::Result<int64_t> RebuildSearchIndex(Database& db);

}  // namespace fablor::db
