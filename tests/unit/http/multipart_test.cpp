/*
 * Exercises ParseMultipart on hand-built bodies. Part frames one part with the XyZ boundary, and
 * Ctx makes a POST context carrying a body and a Content-Type. The tests cover field and file
 * parsing with filename cleanup. They also cover parts above the memory limit spilling to
 * temporary files that RunDone removes, and a body the server stored in a file via body_file.
 * Malformed input must be refused with status 400.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace fablor::http {
namespace {

// Each part opens with its delimiter line, ends its headers with a blank line and ends its content
// with CRLF. That CRLF is not part of the content, as the file-data assertion shows.
std::string Part(std::string headers, std::string content) {
  return "--XyZ\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}

std::unique_ptr<Context> Ctx(std::string body,
                             std::string type = "multipart/form-data; boundary=XyZ") {
  auto c = std::make_unique<Context>();
  c->req.method = "POST";
  c->req.headers.Set("Content-Type", type);
  c->req.body = std::move(body);
  return c;
}

// stat succeeds only when the path exists, which lets the tests watch temporary files appear and
// vanish.
bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

TEST(Multipart, FieldsAndFiles) {
  std::string body =
      "preamble to ignore\r\n" + Part(R"(Content-Disposition: form-data; name="title")", "你好") +
      Part(R"(Content-Disposition: form-data; name="tag")", "a") +
      Part(R"(Content-Disposition: form-data; name="tag")", "b") +
      Part(
          "Content-Disposition: form-data; name=\"file\"; "
          "filename=\"C:\\\\dir\\\\a \\\"b\\\".png\"\r\nContent-Type: image/png",
          std::string("\x89PNG\r\n--X\0y", 12)) +
      Part(R"(Content-Disposition: form-data; name="u"; filename*=UTF-8''%E4%B8%AD.txt)", "") +
      Part(R"(Content-Disposition: form-data; filename="nameless")", "skipped") +
      Part(R"(Content-Disposition: form-data; name="empty"; filename="")", "") +
      Part(R"(Content-Disposition: form-data; name="dots"; filename="../..")", "z") +
      "--XyZ--\r\nepilogue";
  // The boundary parameter is quoted and follows another parameter, so it must be found by name
  // and unquoted.
  auto c = Ctx(body, R"(multipart/form-data; charset=utf-8; boundary="XyZ")");
  auto form = ParseMultipart(*c, 8 << 20);
  ASSERT_TRUE(form) << form.error().Message();
  auto& f = **form;
  EXPECT_EQ(f.Value("title"), "你好");
  EXPECT_EQ(f.values.at("tag"), (std::vector<std::string>{"a", "b"}));
  // The three files are file, u and dots. The part without a name is dropped, and the one with an
  // empty filename is stored as a plain value.
  ASSERT_EQ(f.files.size(), 3u);
  EXPECT_EQ(f.values.at("empty"), std::vector<std::string>{""});
  EXPECT_EQ(f.File("dots")->filename, "_");
  const FormFile* file = f.File("file");
  ASSERT_NE(file, nullptr);
  // Backslash-escaped quotes are unescaped and the Windows directory prefix is cut, leaving only
  // the base name.
  EXPECT_EQ(file->filename, "a \"b\".png");
  EXPECT_EQ(file->content_type, "image/png");
  // The content holds CRLF, a "--X" fragment and a zero byte, and none of them ends the part.
  EXPECT_EQ(file->data, std::string("\x89PNG\r\n--X\0y", 12));
  EXPECT_TRUE(file->InMemory());
  // The filename* form is percent-decoded into the file name; its empty content gives size 0.
  EXPECT_EQ(f.File("u")->filename, "中.txt");
  EXPECT_EQ(f.File("u")->size, 0u);
}

TEST(Multipart, LargePartsSpillToTemporaryFilesRemovedAtTheEnd) {
  std::string big(3000, 'q');
  std::string body =
      Part(R"(Content-Disposition: form-data; name="small"; filename="s.bin")", "tiny") +
      Part(R"(Content-Disposition: form-data; name="big"; filename="b.bin")", big) + "--XyZ--";
  auto c = Ctx(body);
  std::string dir = ::testing::TempDir();
  // With a limit of 1000, the 3000-byte part goes to a file in dir while the 4-byte part stays in
  // memory. The file exists until RunDone is called on the context.
  auto form = ParseMultipart(*c, 1000, dir);
  ASSERT_TRUE(form) << form.error().Message();
  const FormFile* b = (*form)->File("big");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->InMemory());
  EXPECT_EQ(b->size, 3000u);
  EXPECT_EQ(*b->ReadAll(), big);
  EXPECT_TRUE((*form)->File("small")->InMemory());
  std::string path = b->temp_path;
  EXPECT_TRUE(Exists(path));
  c->RunDone();
  EXPECT_FALSE(Exists(path));
}

TEST(Multipart, BodyKeptInAFileByTheServer) {
  std::string big(5000, 'f');
  std::string body = Part(R"(Content-Disposition: form-data; name="title")", "t") +
                     Part(R"(Content-Disposition: form-data; name="file"; filename="f.bin")", big) +
                     "--XyZ--";
  std::string path = ::testing::TempDir() + "/multipart-body-test";
  { std::ofstream(path, std::ios::binary) << body; }
  auto c = Ctx("");
  // The body string stays empty; with body_file set, the parser reads the request body from that
  // file instead. Here the big part also spills, since 5000 exceeds 1000.
  c->req.body_file = path;
  auto form = ParseMultipart(*c, 1000, ::testing::TempDir());
  ASSERT_TRUE(form) << form.error().Message();
  EXPECT_EQ((*form)->Value("title"), "t");
  EXPECT_EQ(*(*form)->File("file")->ReadAll(), big);
  c->RunDone();
  ::unlink(path.c_str());
}

// Each malformed case must fail with an AppError in the error chain carrying status 400. The cases
// include a non-multipart type, a missing or unterminated boundary parameter, truncation, a
// missing close delimiter and bad part headers.
TEST(Multipart, MalformedBodiesAreBadRequests) {
  std::string ok_head = R"(Content-Disposition: form-data; name="a")";
  struct Case {
    const char* name;
    std::string body;
    std::string type = "multipart/form-data; boundary=XyZ";
  } cases[] = {
      {"not multipart", "a=b", "application/x-www-form-urlencoded"},
      {"no boundary", Part(ok_head, "x") + "--XyZ--", "multipart/form-data"},
      {"unclosed quote", Part(ok_head, "x") + "--XyZ--", "multipart/form-data; boundary=\"XyZ"},
      {"empty body", ""},
      {"no boundary in body", "just text"},
      {"cut off in content", "--XyZ\r\n" + ok_head + "\r\n\r\nabc"},
      {"cut off in headers", "--XyZ\r\nContent-Disposition: form-da"},
      {"missing close", Part(ok_head, "x")},
      {"garbage after boundary", "--XyZjunk\r\n" + ok_head + "\r\n\r\nx\r\n--XyZ--"},
      {"header without colon", Part("Content-Disposition form-data", "x") + "--XyZ--"},
      {"wrong disposition", Part(R"(Content-Disposition: attachment; name="a")", "x") + "--XyZ--"},
      {"bad parameter", Part("Content-Disposition: form-data; name", "x") + "--XyZ--"},
  };
  for (const auto& tc : cases) {
    auto c = Ctx(tc.body, tc.type);
    auto form = ParseMultipart(*c, 8 << 20);
    ASSERT_FALSE(form) << tc.name;
    const errs::AppError* app = form.error().FindApp();
    ASSERT_NE(app, nullptr) << tc.name;
    EXPECT_EQ(app->Status, 400) << tc.name;
  }
  auto c = Ctx(Part(ok_head, "x") + "--XyZ--");
  // A body the server marked as failed is refused even though its content is well formed. Only the
  // failure is checked here, not the status.
  c->req.body_error = true;
  EXPECT_FALSE(ParseMultipart(*c, 8 << 20));
}

}  // namespace
}  // namespace fablor::http
