/*
 * Checks content sniffing and extension lookup. DetectContentType gets a table of leading byte
 * patterns: markup after whitespace, document and image magic numbers, RIFF and ftyp containers,
 * and byte-order marks. It must return the matching type, or fall back to UTF-8 text or
 * application/octet-stream. Another case shows that only the first 512 bytes are examined.
 * TypeByExtension is checked for case-insensitive matching and an empty answer on unknown or empty
 * extensions.
 */
#include "http/mime_sniff.h"

#include <gtest/gtest.h>

namespace fablor::http {
namespace {

using namespace std::string_literals;

// Each case pins one rule. An HTML tag counts only with a terminating byte after it. A RIFF file
// is told apart by the four bytes at offset 8. An ftyp box needs an mp4 brand. A signature cut
// short falls back to octet-stream.
TEST(MimeSniff, Table) {
  struct Case {
    const char* name;
    // Held as std::string so the s-suffixed literals keep embedded zero bytes, as in the png and
    // icon cases.
    std::string data;
    const char* want;
  } cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"html doctype", "<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"html after blanks, lower case", " \n\t<html>", "text/html; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"tag needs a terminator", "<htmlx", "text/plain; charset=utf-8"},
      {"bare <p", "<p", "text/plain; charset=utf-8"},
      {"xml", "  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"svg is xml", "<?xml version=\"1.0\"?><svg/>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h", "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"gif", "GIF89a..", "image/gif"},
      {"bmp", "BM....", "image/bmp"},
      {"icon", "\0\0\1\0"s, "image/x-icon"},
      {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"wave", "RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"avi", "RIFF\x10\0\0\0AVI LIST"s, "video/avi"},
      {"mp3", "ID3\x03", "audio/mpeg"},
      {"ogg", "OggS\0\x02"s, "application/ogg"},
      {"mp4",
       "\0\0\0\x18"
       "ftypmp42\0\0\0\0mp42isom"s,
       "video/mp4"},
      {"ftyp without mp4 brand",
       "\0\0\0\x10"
       "ftypqt  \0\0\0\0"s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3", "video/webm"},
      {"woff2", "wOF2....", "font/woff2"},
      {"gzip", "\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"zip", "PK\x03\x04", "application/zip"},
      {"wasm", "\0asm\1\0\0\0"s, "application/wasm"},
      {"text", "hello, world\n", "text/plain; charset=utf-8"},
      {"binary",
       "ab\x01"
       "cd",
       "application/octet-stream"},
      {"truncated signature", "PK\x03", "application/octet-stream"},
  };
  for (const auto& tc : cases) EXPECT_EQ(DetectContentType(tc.data), tc.want) << tc.name;
}

// A control byte at index 512 lies past the window, so the input still reads as text. The same
// byte at index 511 is inside it and makes the input binary.
TEST(MimeSniff, OnlyFirst512BytesCount) {
  std::string text(512, 'a');
  EXPECT_EQ(DetectContentType(text + "\x01"), "text/plain; charset=utf-8");
  text[511] = '\x01';
  EXPECT_EQ(DetectContentType(text), "application/octet-stream");
}

TEST(MimeSniff, Extensions) {
  EXPECT_EQ(TypeByExtension(".PNG"), "image/png");
  EXPECT_EQ(TypeByExtension(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".css"), "text/css; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".svg"), "image/svg+xml");
  EXPECT_EQ(TypeByExtension(".unknown"), "");
  EXPECT_EQ(TypeByExtension(""), "");
}

}  // namespace
}  // namespace fablor::http
