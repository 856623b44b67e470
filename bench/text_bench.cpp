// Save-path text processing: RenderAll (HTML, plain text, excerpt, stats from
// one render) on realistic posts and on a megabyte input, and slug throughput.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/markdown.h"
#include "text/slug.h"

namespace {

using fablor::text::Make;
using fablor::text::RenderAll;

// One section of a technical blog post, about 2.5 KB, mixing Chinese and
// English prose, lists, a table, links, inline HTML and a code block.
std::string section(int i) {
  // The section number appears in the heading, the footnote reference and its definition. Every
  // footnote label therefore stays unique in a post built from many sections.
  std::string n = std::to_string(i);
  return "## 第" + n +
         "节：Building a small HTTP server in C++ — 实践笔记\n\n"
         "在这一节里我们讨论 **连接管理** 和 _超时_ 的处理方式。The server keeps each connection "
         "in a `Session` object; when the peer is slow, a timer closes it after 30 seconds. "
         "这样做的好处是资源不会被慢客户端长期占用，坏处是大文件上传需要单独的时间限制。"
         "See [the Asio docs](https://think-async.com/Asio/asio-1.28.0/doc/) and "
         "<https://www.rfc-editor.org/rfc/rfc9110> for details -- \"quoted\" text... "
         "<<设计模式>>.\n\n"
         "- 第一点：每个请求都有独立的 request id，方便在日志里追踪。\n"
         "- Second: handlers never block the I/O threads; bcrypt runs on a worker pool.\n"
         "- [x] 已完成：graceful shutdown with a 10 s drain\n"
         "- [ ] 待办：HTTP/2 support\n\n"
         "| 参数 | Default | 说明 |\n|:---|:---:|---:|\n"
         "| read_timeout | 10s | 读取请求头的时间限制 |\n"
         "| write_timeout | 300s | 写响应的时间限制 |\n"
         "| idle | 120s | keep-alive 空闲时间 |\n\n"
         "```cpp\n"
         "void Session::OnRead(beast::error_code ec, std::size_t bytes) {\n"
         "  if (ec == http::error::end_of_stream) return DoClose();\n"
         "  if (ec) return Fail(ec, \"read\");\n"
         "  router_.Dispatch(std::move(req_), [self = shared_from_this()](auto res) {\n"
         "    self->Write(std::move(res));  // << keeps the session alive >>\n"
         "  });\n"
         "}\n"
         "```\n\n"
         "> 引用：过早优化是万恶之源。Premature optimization is the root of all evil.\n\n"
         "更多内容见脚注[^" +
         n +
         "]，以及 <span class=\"note\">内联 HTML 的说明</span>。"
         "Contact me@example.com or visit www.example.com/posts/" +
         n +
         ".\n\n"
         "[^" +
         n + "]: 脚注内容：Knuth, *Structured Programming with go to Statements*, 1974.\n\n";
}

std::string postOfSize(size_t bytes) {
  std::string out = "# 一篇关于服务器设计的长文 A long post\n\n";
  // Appends whole sections until the size reaches bytes, so the result overshoots by up to one
  // section. The 10 KB case ends with the first section that takes it to 10,240 bytes or more.
  for (int i = 1; out.size() < bytes; ++i) out += section(i);
  return out;
}

void BM_RenderAll(benchmark::State& state, size_t size) {
  // The post is built once, before the timed loop, so only RenderAll is measured.
  const std::string post = postOfSize(size);
  for (auto _ : state) {
    auto r = RenderAll(post, 120);
    benchmark::DoNotOptimize(r);
  }
  // Bytes processed make the report show throughput over the post's real length, not the nominal
  // size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * post.size()));
  // input_bytes records that real length, since postOfSize overshoots its target.
  state.counters["input_bytes"] = static_cast<double>(post.size());
}
BENCHMARK_CAPTURE(BM_RenderAll, post_10KB, 10 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderAll, mixed_post_20KB, 20 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderAll, post_1MB, 1024 * 1024)->Unit(benchmark::kMillisecond);

// A megabyte that is one long line of plain prose.
void BM_RenderAll_1MB_Line(benchmark::State& state) {
  // Each piece is 28 bytes (5, then 6 for the two Chinese characters, then 17), so the loop stops
  // after 37,450 pieces at 1,048,600 bytes, with no newline anywhere.
  std::string line;
  while (line.size() < 1024 * 1024) line += "word 中文 and more words, ";
  for (auto _ : state) {
    auto r = RenderAll(line, 120);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_RenderAll_1MB_Line)->Unit(benchmark::kMillisecond);

void BM_Slug(benchmark::State& state) {
  // Titles cover ASCII punctuation, a version number with Chinese, leading and trailing
  // separators, accented Latin, mixed Chinese and English, and punctuation only.
  const std::vector<std::string> titles = {
      "Hello, World!",
      "Version 1.25 发布：新的插件系统",
      "  --Hello__World//  ",
      "Café Crème and the art of C++ templates",
      "一篇关于服务器设计的长文 A long post about server design",
      "!!!",
  };
  for (auto _ : state) {
    for (const auto& t : titles) benchmark::DoNotOptimize(Make(t, "post-20250301140509"));
  }
  // Items processed count titles, six per iteration, so the rate reads as slugs per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * titles.size()));
}
BENCHMARK(BM_Slug);

}  // namespace
