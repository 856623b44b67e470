// Markdown through cmark-gfm, then through the sanitiser; the plain text,
// excerpt and statistics are derived from the sanitised output.
#include "text/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <cstring>
#include <cerrno>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>
#include <poll.h>
#include <fcntl.h>
#include <string>
#include <vector>

#include "text/sanitize.h"
#include "text/unicode.h"

namespace fablor::text {
namespace {

constexpr int kOptions =
    CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES | CMARK_OPT_SMART | CMARK_OPT_UNSAFE;

constexpr const char* kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};

// cmark-gfm keeps its table of special inline characters in one process-wide
// array that every parse edits (the extensions add their characters when the
// inlines are parsed and remove them afterwards), so two parses at the same
// time can lose each other's strikethrough or tables. Parses take turns;
// HTML output and sanitising still run in parallel.
std::mutex& parseMutex() {
  static std::mutex m;
  return m;
}

void registerExtensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// Text written by the autolink extension is the URL itself; leave it alone.
bool isAutolinkText(cmark_node* text, std::string_view literal) {
  cmark_node* parent = cmark_node_parent(text);
  if (parent == nullptr || cmark_node_get_type(parent) != CMARK_NODE_LINK) return false;
  const char* url_c = cmark_node_get_url(parent);
  std::string_view url = url_c ? url_c : "";
  for (std::string_view prefix : {"", "http://", "https://", "mailto:"}) {
    if (url.size() == prefix.size() + literal.size() && url.substr(0, prefix.size()) == prefix &&
        url.substr(prefix.size()) == literal) {
      return true;
    }
  }
  return false;
}

// The smart-punctuation table of cmark-gfm lacks "<<" and ">>"; they become
// guillemets in text nodes only, so code spans and blocks, raw HTML and link
// destinations keep them.
std::string_view literalOf(cmark_node* node) {
  const char* lit = cmark_node_get_literal(node);
  return lit ? lit : "";
}

// In "<<Design Patterns>>" the parser reads "<Design Patterns>" as an inline
// HTML tag, which the sanitiser would then drop with its words. When such a
// tag directly follows an unpaired "<", the "<<" is a guillemet: the tag goes
// back to being text, joined with its neighbours.
void unwrapGuillemetTags(cmark_node* doc) {
  std::vector<cmark_node*> tags;
  cmark_iter* it = cmark_iter_new(doc);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(it);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_HTML_INLINE) {
      tags.push_back(node);
    }
  }
  cmark_iter_free(it);
  // Consecutive unwraps grow one text node; its text is kept here and written
  // back once, so "<<a><<a>..." costs linear time, not a copy per tag.
  cmark_node* merged = nullptr;
  std::string text;
  auto flush = [&] {
    if (merged) cmark_node_set_literal(merged, text.c_str());
    merged = nullptr;
  };
  for (cmark_node* tag : tags) {
    cmark_node* prev = cmark_node_previous(tag);
    if (prev == nullptr || cmark_node_get_type(prev) != CMARK_NODE_TEXT) continue;
    if (prev != merged) {
      flush();
      std::string_view lit = literalOf(prev);
      size_t run = 0;
      while (run < lit.size() && lit[lit.size() - 1 - run] == '<') ++run;
      if (run % 2 == 0) continue;
      merged = prev;
      text.assign(lit);
    } else {
      size_t run = 0;
      while (run < text.size() && text[text.size() - 1 - run] == '<') ++run;
      if (run % 2 == 0) continue;
    }
    text.append(literalOf(tag));
    cmark_node* next = cmark_node_next(tag);
    if (next != nullptr && cmark_node_get_type(next) == CMARK_NODE_TEXT) {
      text.append(literalOf(next));
      cmark_node_free(next);
    }
    cmark_node_free(tag);
  }
  flush();
}

void addGuillemets(cmark_node* doc) {
  unwrapGuillemetTags(doc);
  cmark_iter* it = cmark_iter_new(doc);
  cmark_event_type ev;
  std::string replaced;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(it);
    if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_TEXT) continue;
    const char* lit_c = cmark_node_get_literal(node);
    std::string_view lit = lit_c ? lit_c : "";
    if (lit.find("<<") == std::string_view::npos && lit.find(">>") == std::string_view::npos) {
      continue;
    }
    if (isAutolinkText(node, lit)) continue;
    replaced.clear();
    for (size_t i = 0; i < lit.size(); ++i) {
      if (i + 1 < lit.size() && lit[i] == '<' && lit[i + 1] == '<') {
        replaced += "\xC2\xAB";  // «
        ++i;
      } else if (i + 1 < lit.size() && lit[i] == '>' && lit[i + 1] == '>') {
        replaced += "\xC2\xBB";  // »
        ++i;
      } else {
        replaced += lit[i];
      }
    }
    cmark_node_set_literal(node, replaced.c_str());
  }
  cmark_iter_free(it);
}

// The table extension of this cmark-gfm release appends each cell of a row to
// a linked list by walking it from the head, so a row's cost grows with the
// square of its cells: one line of 40 000 pipes takes seconds. Past the
// first kMaxRowCells pipes of a line, pipes are escaped, which keeps their
// text in the last cell. No real table comes near the limit.
constexpr size_t kMaxRowCells = 256;

std::string_view limitRowCells(std::string_view md, std::string& storage) {
  bool needed = false;
  size_t pipes = 0;
  for (char c : md) {
    if (c == '\n') {
      pipes = 0;
    } else if (c == '|' && ++pipes > kMaxRowCells) {
      needed = true;
      break;
    }
  }
  if (!needed) return md;
  storage.clear();
  storage.reserve(md.size() + md.size() / 8);
  pipes = 0;
  size_t backslashes = 0;
  for (char c : md) {
    if (c == '\n') {
      pipes = 0;
    } else if (c == '|' && backslashes % 2 == 0 && ++pipes > kMaxRowCells) {
      storage += '\\';
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    storage += c;
  }
  return storage;
}

// cmark-gfm matches smart quotes by scanning back over every earlier quote
// of the paragraph, so a paragraph of thousands of quotes takes minutes and
// gigabytes. Past this many in one paragraph the document is rendered with
// straight quotes; no prose comes near it.
constexpr size_t kMaxSmartQuotes = 2000;

bool tooManyQuotes(std::string_view md) {
  size_t quotes = 0;
  size_t line_start = 0;
  while (line_start < md.size()) {
    size_t nl = md.find('\n', line_start);
    std::string_view line = md.substr(line_start, nl == std::string_view::npos ? md.npos : nl - line_start);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) quotes = 0;  // a blank line ends the paragraph
    for (char c : line)
      if ((c == '"' || c == '\'') && ++quotes > kMaxSmartQuotes) return true;
    if (nl == std::string_view::npos) break;
    line_start = nl + 1;
  }
  return false;
}

struct Rendering {
  bool ok = false;
  SanitizedHtml out;
};

Rendering render(std::string_view markdown, bool with_text, bool lock = true) {
  registerExtensions();
  cmark_mem* mem = cmark_get_default_mem_allocator();
  const int options = tooManyQuotes(markdown) ? kOptions & ~CMARK_OPT_SMART : kOptions;
  cmark_parser* parser = cmark_parser_new_with_mem(options, mem);
  if (parser == nullptr) return {};
  for (const char* name : kExtensions) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, ext);
    }
  }
  std::string limited;
  markdown = limitRowCells(markdown, limited);
  cmark_node* doc = nullptr;
  {
    // A render worker is a process of its own and takes no lock (another
    // thread may have held it when the worker was forked).
    std::unique_lock guard(parseMutex(), std::defer_lock);
    if (lock) guard.lock();
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    doc = cmark_parser_finish(parser);
  }
  if (doc == nullptr) {
    cmark_parser_free(parser);
    return {};
  }
  addGuillemets(doc);
  char* html =
      cmark_render_html_with_mem(doc, options, cmark_parser_get_syntax_extensions(parser), mem);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  if (html == nullptr) return {};
  Rendering r;
  r.ok = true;
  if (with_text) {
    r.out = SanitizeWithText(html);
  } else {
    r.out.html = Sanitize(html);
  }
  mem->free(html);
  return r;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Runs of the five ASCII white-space characters become one space; then
// Unicode white space (no-break and ideographic spaces included) is trimmed
// from both ends.
std::string collapseAndTrim(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (isAsciiSpace(s[i])) {
      out += ' ';
      while (i < s.size() && isAsciiSpace(s[i])) ++i;
    } else {
      out += s[i++];
    }
  }
  return std::string(trimUnicodeSpace(out));
}

bool endsExcerpt(UChar32 c) {
  switch (c) {
    case 0x3002:  // 。
    case 0xFF01:  // ！
    case 0xFF1F:  // ？
    case '.':
    case '!':
    case '?':
    case 0xFF1B:  // ；
    case ';':
    case 0xFF0C:  // ，
    case ',':
      return true;
    default:
      return false;
  }
}

std::string excerptOf(const std::string& plain, int n) {
  if (n < 0) n = 0;
  // Byte offsets of the first n + 1 code points, and the code points.
  std::vector<size_t> offsets;
  std::vector<UChar32> points;
  size_t expected = std::min(static_cast<size_t>(n), plain.size()) + 2;
  offsets.reserve(expected);
  points.reserve(expected);
  size_t i = 0;
  while (i < plain.size() && points.size() <= static_cast<size_t>(n)) {
    offsets.push_back(i);
    UChar32 c;
    U8_NEXT_OR_FFFD(plain.data(), i, plain.size(), c);
    points.push_back(c);
  }
  offsets.push_back(i);
  if (points.size() <= static_cast<size_t>(n)) return plain;
  for (int p = n - 1; p > n / 2; --p) {
    if (endsExcerpt(points[p])) return plain.substr(0, offsets[p + 1]);
  }
  return plain.substr(0, offsets[n]) + "\xE2\x80\xA6";  // …
}

TextStats statsOf(std::string_view plain) {
  TextStats st;
  bool in_word = false;
  for (size_t i = 0; i < plain.size();) {
    UChar32 c;
    U8_NEXT_OR_FFFD(plain.data(), i, plain.size(), c);
    bool word_char;
    if (c < 0x80) {  // the common case, without the property lookups
      word_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    } else if (isHan(c)) {
      ++st.words;
      in_word = false;
      continue;
    } else {
      word_char = u_isalpha(c) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
    }
    if (word_char && !in_word) ++st.words;
    in_word = word_char;
  }
  st.reading_minutes = (st.words + 399) / 400;
  return st;
}

std::string plainOf(std::string_view markdown) {
  Rendering r = render(markdown, true);
  return r.ok ? collapseAndTrim(r.out.text) : std::string();
}

}  // namespace

std::string Render(std::string_view markdown) {
  Rendering r = render(markdown, false);
  return r.ok ? std::move(r.out.html) : std::string();
}

std::string PlainText(std::string_view markdown) { return plainOf(markdown); }

std::string Excerpt(std::string_view markdown, int n) { return excerptOf(plainOf(markdown), n); }

TextStats Stats(std::string_view markdown) { return statsOf(plainOf(markdown)); }

namespace {

Rendered renderAll(std::string_view markdown, int excerpt_len, bool lock) {
  Rendering r = render(markdown, true, lock);
  if (!r.ok) return {"", "", "", {}};
  Rendered out;
  out.html = std::move(r.out.html);
  out.plain = collapseAndTrim(r.out.text);
  out.excerpt = excerptOf(out.plain, excerpt_len);
  out.stats = statsOf(out.plain);
  return out;
}


// ---- the bounded render ------------------------------------------------------

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void putU64(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }

bool getU64(std::string_view& in, uint64_t& v) {
  if (in.size() < 8) return false;
  std::memcpy(&v, in.data(), 8);
  in.remove_prefix(8);
  return true;
}

bool getText(std::string_view& in, std::string& out) {
  uint64_t n = 0;
  if (!getU64(in, n) || in.size() < n) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

}  // namespace

Rendered RenderAll(std::string_view markdown, int excerpt_len) {
  return renderAll(markdown, excerpt_len, true);
}

namespace {

// One render in a forked child, killed at `limit` (then `timed_out` is set).
errs::Result<Rendered> renderInChild(std::string_view markdown, int excerpt_len,
                                     std::chrono::milliseconds limit, bool& timed_out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errs::Error(std::string("render: pipe: ") + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return errs::Error(std::string("render: fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // The worker: render, send, and leave without running any clean-up of
    // the server it was copied from.
    ::close(fds[0]);
    Rendered r = renderAll(markdown, excerpt_len, false);
    std::string out;
    for (const std::string* t : {&r.html, &r.plain, &r.excerpt}) {
      putU64(out, t->size());
      out += *t;
    }
    putU64(out, static_cast<uint64_t>(r.stats.words));
    putU64(out, static_cast<uint64_t>(r.stats.reading_minutes));
    _exit(writeAll(fds[1], out.data(), out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string got;
  timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out)
    return errs::BadRequest("内容过于复杂，无法在 " + std::to_string(limit.count() / 1000) +
                            " 秒内完成渲染，请简化后再保存");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return errs::Error("render: the worker failed");
  Rendered r;
  std::string_view in = got;
  uint64_t words = 0, minutes = 0;
  if (!getText(in, r.html) || !getText(in, r.plain) || !getText(in, r.excerpt) ||
      !getU64(in, words) || !getU64(in, minutes))
    return errs::Error("render: the worker's answer is cut short");
  r.stats.words = static_cast<int64_t>(words);
  r.stats.reading_minutes = static_cast<int64_t>(minutes);
  return r;
}

}  // namespace

errs::Result<Rendered> RenderBounded(std::string_view markdown, int excerpt_len,
                                     std::chrono::milliseconds limit) {
  bool timed_out = false;
  auto r = renderInChild(markdown, excerpt_len, limit, timed_out);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's runtime (GCC 12) does not hold its allocator lock across
  // fork: a child copied while another thread was inside malloc can wait
  // forever. Under it only, a render that ran out of time gets one more try.
  if (timed_out) r = renderInChild(markdown, excerpt_len, limit, timed_out);
#endif
  return r;
}

}  // namespace fablor::text
