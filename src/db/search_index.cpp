#include "db/search_index.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/strings.h"

namespace fablor::db {

namespace {

constexpr char kSeparator = '\x01';
// Phrases in one MATCH: the longest literals narrow the most; the rest would
// only add index reads (the LIKE on the candidates checks them anyway).
constexpr size_t kMaxPhrases = 8;
// Terms a two-character literal may stand for (a hundred or so at most in
// practice); past it the literal is left to the LIKE check.
constexpr int64_t kMaxPrefixTerms = 160;

const char* const kTriggers[] = {"posts_fts_ai", "posts_fts_ad", "posts_fts_au"};

// Length of the UTF-8 character at s[i]: its lead byte and the continuation
// bytes that follow, as SQLite reads them.
size_t charLen(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  size_t k = 1;
  while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

std::string form(const char* column) {
  return std::string(kSearchFormFunction) + "(" + column + ")";
}

// Index rows for `row` ("new" or "old") as the values of an FTS insert.
std::string rowValues(const char* row) {
  std::string r(row);
  return r + ".id, " + form((r + ".title").c_str()) + ", " + form((r + ".excerpt").c_str()) +
         ", " + form((r + ".content_text").c_str());
}

std::vector<std::string> createStatements() {
  const std::string t = kSearchTable;
  const std::string ins = "INSERT INTO " + t + " (rowid, title, excerpt, content_text) VALUES (" +
                          rowValues("new") + ");";
  // A contentless table forgets a row only when given the values it indexed,
  // which the old row still holds.
  const std::string del = "INSERT INTO " + t + " (" + t +
                          ", rowid, title, excerpt, content_text) VALUES ('delete', " +
                          rowValues("old") + ");";
  return {
      // Contentless: the texts live in posts; the index keeps only terms.
      "CREATE VIRTUAL TABLE " + t +
          " USING fts5(title, excerpt, content_text, content='', tokenize='trigram')",
      "INSERT INTO " + t + " (rowid, title, excerpt, content_text) SELECT id, " +
          form("title") + ", " + form("excerpt") + ", " + form("content_text") + " FROM posts",
      "INSERT INTO " + t + " (" + t + ") VALUES ('optimize')",
      std::string("CREATE TRIGGER ") + kTriggers[0] + " AFTER INSERT ON posts BEGIN " + ins +
          " END",
      std::string("CREATE TRIGGER ") + kTriggers[1] + " AFTER DELETE ON posts BEGIN " + del +
          " END",
      // Counters, status and the like do not touch the index; neither do
      // saves that rewrite the texts unchanged (a status change, say).
      std::string("CREATE TRIGGER ") + kTriggers[2] +
          " AFTER UPDATE OF id, title, excerpt, content_text ON posts WHEN old.id IS NOT new.id "
          "OR old.title IS NOT new.title OR old.excerpt IS NOT new.excerpt "
          "OR old.content_text IS NOT new.content_text BEGIN " +
          del + " " + ins +
          " END",
  };
}

// Whether the tokenizer's case folding leaves the character at s[i] in the
// same class as LIKE does: ASCII folds the same way, scripts without case
// fold nothing. The Kelvin sign and the long s fold into 'k' and 's', but a
// non-ASCII character always has separators on both sides in the index, so
// it can stand in for an ASCII letter only where the query's letter itself
// sits next to a separator inside a term: beside a non-ASCII neighbour.
bool foldsLikeLike(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  if (n == 1) {
    uint32_t c = b(0);
    if (c < 0x20 || c >= 0x80) return false;
    char lower = static_cast<char>(c | 0x20);
    if (lower != 'k' && lower != 's') return true;
    bool wide_before = i > 0 && static_cast<unsigned char>(s[i - 1]) >= 0x80;
    bool wide_after = i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80;
    return !wide_before && !wide_after;
  }
  uint32_t cp = 0;
  if (n == 3)
    cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  else if (n == 4)
    cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  else
    return false;
  return (cp >= 0x2E80 && cp <= 0x9FFF) ||    // radicals, CJK punctuation, kana, ideographs
         (cp >= 0xAC00 && cp <= 0xD7AF) ||    // Hangul syllables
         (cp >= 0xF900 && cp <= 0xFAFF) ||    // compatibility ideographs
         (cp >= 0xFE30 && cp <= 0xFE4F) ||    // CJK compatibility forms
         (cp >= 0xFF00 && cp <= 0xFF20) ||    // full-width punctuation and digits
         (cp >= 0xFF3B && cp <= 0xFF40) ||    // (full-width letters fold)
         (cp >= 0xFF5B && cp <= 0xFFEF) ||    //
         (cp >= 0x20000 && cp <= 0x3FFFF);  // supplementary ideographs
}

// An FTS5 string: in double quotes, inner quotes doubled.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Two printable ASCII characters: in the search form every occurrence
// begins a term, the last one too ("ab\1"). One character at a text's end
// begins none, so single characters are not taken.
bool asciiPair(std::string_view literal) {
  if (literal.size() != 2) return false;
  for (char c : literal)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string vocabularyStatement() {
  return std::string("CREATE VIRTUAL TABLE IF NOT EXISTS ") + kSearchTerms +
         " USING fts5vocab(" + kSearchTable + ", 'row')";
}

// The literal's terms in the index as an FTS5 phrase, or "" when it has
// none: its search form without the outer separators (a lone non-ASCII
// character keeps them: "\1c\1"), which must hold 3 characters to make a
// trigram. One or two ASCII characters ("ab") have none.
std::string phrase(std::string_view literal) {
  std::string form = SearchForm(literal);
  size_t first = charLen(literal, 0);
  bool lone_wide = first == literal.size() && static_cast<unsigned char>(literal[0]) >= 0x80;
  if (!lone_wide) form = form.substr(1, form.size() - 2);
  size_t chars = 0;
  for (size_t i = 0; i < form.size(); i += charLen(form, i)) ++chars;
  if (chars < 3) return {};
  return quoted(form);
}

}  // namespace

std::string SearchForm(std::string_view text) {
  if (text.empty()) return {};
  std::string out;
  out.reserve(text.size() * 2 + 2);
  out += kSeparator;
  bool prev_ascii = true;
  for (size_t i = 0; i < text.size();) {
    size_t n = charLen(text, i);
    bool ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (i > 0 && !(ascii && prev_ascii)) out += kSeparator;
    // A separator in the text itself must not pass for one of ours.
    if (text[i] == kSeparator)
      out += '\x02';
    else
      out.append(text.substr(i, n));
    prev_ascii = ascii;
    i += n;
  }
  out += kSeparator;
  return out;
}

std::optional<SearchQuery> SearchMatch(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || strings::ValidUTF8(text) != text)
    return std::nullopt;
  SearchQuery q;
  q.exact = true;
  for (size_t i = 0; i < text.size() && q.exact;) {
    size_t n = charLen(text, i);
    q.exact = text[i] != '%' && text[i] != '_' && foldsLikeLike(text, i, n);
    i += n;
  }
  std::vector<std::string_view> literals;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '%' && text[i] != '_') continue;
    if (i > start) literals.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  std::stable_sort(literals.begin(), literals.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  literals.erase(std::unique(literals.begin(), literals.end()), literals.end());
  size_t groups = 0;
  for (auto lit : literals) {
    std::string p = phrase(lit);
    bool prefix = p.empty() && asciiPair(lit);
    if (p.empty() && !prefix) {
      q.exact = false;  // a literal the index cannot see
      continue;
    }
    if (groups++ == kMaxPhrases) {
      q.exact = false;  // the rest are left to the LIKE check
      break;
    }
    if (prefix) {
      std::string lower(lit);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      q.prefixes.push_back(std::move(lower));
      continue;
    }
    if (!q.match.empty()) q.match += " AND ";
    q.match += p;
  }
  if (q.match.empty() && q.prefixes.empty()) return std::nullopt;
  return q;
}

errs::Result<std::optional<SearchQuery>> PlanSearch(Querier& db, std::string_view text) {
  auto q = SearchMatch(text);
  if (!q || q->prefixes.empty()) return q;
  for (const auto& prefix : q->prefixes) {
    // The index folds ASCII to lower case, as the prefix is; "\xff" never
    // occurs in UTF-8, so the range holds exactly the terms it begins.
    auto terms = db.Query(std::string("SELECT term FROM ") + kSearchTerms +
                              " WHERE term >= ? AND term <= ? LIMIT ?",
                          {prefix, prefix + "\xff", kMaxPrefixTerms + 1});
    if (!terms) return terms.error();
    if (terms->empty()) {
      q->none = true;  // no post holds it anywhere
      break;
    }
    if (static_cast<int64_t>(terms->size()) > kMaxPrefixTerms) {
      q->exact = false;
      continue;
    }
    std::string group;
    for (const auto& r : *terms) {
      group += group.empty() ? "(" : " OR ";
      group += quoted(r[0].Text());
    }
    if (!q->match.empty()) q->match += " AND ";
    q->match += group + ")";
  }
  q->prefixes.clear();
  if (q->match.empty() && !q->none) return std::optional<SearchQuery>();
  return q;
}

errs::Error EnsureSearchIndex(Database& db) {
  if (db.engine() != Engine::SQLite) return {};
  auto n = db.QueryInt(
      "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = ?) OR "
      "(type = 'trigger' AND tbl_name = 'posts' AND name IN (?, ?, ?))",
      {kSearchTable, kTriggers[0], kTriggers[1], kTriggers[2]});
  if (!n) return n.error();
  if (*n == 4) {
    // Databases indexed before the vocabulary was read gain it here.
    auto r = db.Exec(vocabularyStatement());
    return r ? errs::Error() : r.error();
  }
  auto built = RebuildSearchIndex(db);
  return built ? errs::Error() : built.error();
}

errs::Result<int64_t> RebuildSearchIndex(Database& db) {
  if (db.engine() != Engine::SQLite) return int64_t{0};
  int64_t count = 0;
  auto err = db.InTransaction([&](Querier& tx) -> errs::Error {
    std::vector<std::string> sql;
    for (const char* trigger : kTriggers) sql.push_back(std::string("DROP TRIGGER IF EXISTS ") + trigger);
    sql.push_back(std::string("DROP TABLE IF EXISTS ") + kSearchTable);
    for (auto& s : createStatements()) sql.push_back(std::move(s));
    sql.push_back(vocabularyStatement());
    for (const auto& s : sql) {
      auto r = tx.Exec(s);
      if (!r) return r.error();
    }
    auto n = tx.QueryInt("SELECT count(*) FROM posts");
    if (!n) return n.error();
    count = *n;
    return {};
  });
  if (err) return err;
  return count;
}

}  // namespace fablor::db
