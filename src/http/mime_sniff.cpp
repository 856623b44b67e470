/*
 * Guesses a content type from at most the first 512 bytes. Signatures are tested in a set order:
 * HTML tags, XML, documents, byte order marks, images, audio and video, fonts, then archives. The
 * first match wins, so earlier signatures shadow later ones. With no match, the result is plain
 * text or binary, depending on whether a control byte appears. TypeByExtension is a separate
 * lookup by file name.
 */
#include "http/mime_sniff.h"

#include <array>
#include <cctype>
#include <cstdint>

namespace fablor::http {

namespace {

constexpr size_t kSniffLen = 512;

// Tab, line feed, form feed, carriage return and space; vertical tab does not count.
bool isWS(uint8_t b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
// The byte that must follow an HTML tag signature for it to count.
bool isTT(uint8_t b) { return b == ' ' || b == '>'; }

std::string_view skipWS(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && isWS(static_cast<uint8_t>(d[i]))) ++i;
  return d.substr(i);
}

// An HTML tag opening: case-insensitive, after white space, followed by a
// space or ">".
bool htmlSig(std::string_view d, std::string_view sig) {
  d = skipWS(d);
  // One byte beyond the signature is needed for the terminator check, so "<HTML" at the very end
  // of the data does not match.
  if (d.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(d[i]);
    uint8_t s = static_cast<uint8_t>(sig[i]);
    // Clearing bit 0x20 upper-cases an ASCII letter. It is applied only where the signature byte
    // is an upper-case letter, so "<html>" matches "<HTML" while '<' and '!' compare exactly.
    if ('A' <= s && s <= 'Z') b &= 0xDF;
    if (b != s) return false;
  }
  return isTT(static_cast<uint8_t>(d[sig.size()]));
}

// Each data byte is ANDed with its mask byte before comparison, so a zero mask byte over a zero
// pattern byte accepts anything there, as with bytes 4 to 7 in the RIFF and FORM checks.
bool maskedSig(std::string_view d, std::string_view mask, std::string_view pat, bool skip_ws) {
  if (skip_ws) d = skipWS(d);
  if (d.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i)
    if ((static_cast<uint8_t>(d[i]) & static_cast<uint8_t>(mask[i])) !=
        static_cast<uint8_t>(pat[i]))
      return false;
  return true;
}

bool mp4Sig(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box = static_cast<uint32_t>(static_cast<uint8_t>(d[0])) << 24 |
                 static_cast<uint32_t>(static_cast<uint8_t>(d[1])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(d[2])) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(d[3]));
  // The first four bytes, read big-endian, give the box length; it must fit in the data and be a
  // multiple of four. For a length of 24 the loop tests offsets 8, 16 and 20, and below 12 it
  // tests nothing.
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the minor version
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool isBinary(uint8_t b) {
  // Control bytes other than tab, line feed, form feed, carriage return and 0x1B count as binary;
  // bytes of 0x20 and above never do.
  return b <= 0x08 || b == 0x0B || (0x0E <= b && b <= 0x1A) || (0x1C <= b && b <= 0x1F);
}

using namespace std::string_view_literals;

}  // namespace

std::string DetectContentType(std::string_view data) {
  // Signatures are matched only within this prefix, so one lying past byte 512 never matches.
  std::string_view d = data.substr(0, std::min(data.size(), kSniffLen));
  static constexpr std::array kHTML = {"<!DOCTYPE HTML"sv,
                                       "<HTML"sv,
                                       "<HEAD"sv,
                                       "<SCRIPT"sv,
                                       "<IFRAME"sv,
                                       "<H1"sv,
                                       "<DIV"sv,
                                       "<FONT"sv,
                                       "<TABLE"sv,
                                       "<A"sv,
                                       "<STYLE"sv,
                                       "<TITLE"sv,
                                       "<B"sv,
                                       "<BODY"sv,
                                       "<BR"sv,
                                       "<P"sv,
                                       "<!--"sv};
  for (auto sig : kHTML)
    if (htmlSig(d, sig)) return "text/html; charset=utf-8";
  // XML is the only non-HTML signature that allows leading white space.
  if (maskedSig(d, "\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, true)) return "text/xml; charset=utf-8";
  struct Exact {
    std::string_view sig;
    const char* type;
  };
  static constexpr std::array kExact1 = {
      Exact{"%PDF-"sv, "application/pdf"},
      Exact{"%!PS-Adobe-"sv, "application/postscript"},
  };
  for (auto& e : kExact1)
    if (d.starts_with(e.sig)) return e.type;
  // Byte order marks.
  if (d.starts_with("\xFE\xFF"sv)) return "text/plain; charset=utf-16be";
  if (d.starts_with("\xFF\xFE"sv)) return "text/plain; charset=utf-16le";
  if (d.starts_with("\xEF\xBB\xBF"sv)) return "text/plain; charset=utf-8";

  static constexpr std::array kImages = {
      Exact{"\x00\x00\x01\x00"sv, "image/x-icon"},
      Exact{"\x00\x00\x02\x00"sv, "image/x-icon"},
      Exact{"BM"sv, "image/bmp"},
      Exact{"GIF87a"sv, "image/gif"},
      Exact{"GIF89a"sv, "image/gif"},
  };
  for (auto& e : kImages)
    if (d.starts_with(e.sig)) return e.type;
  if (maskedSig(d, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
                "RIFF\x00\x00\x00\x00WEBPVP"sv, false))
    return "image/webp";
  if (d.starts_with("\x89PNG\x0D\x0A\x1A\x0A"sv)) return "image/png";
  if (d.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg";

  // Audio and video.
  if (maskedSig(d, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
                "FORM\x00\x00\x00\x00"
                "AIFF"sv,
                false))
    return "audio/aiff";
  if (maskedSig(d, "\xFF\xFF\xFF"sv, "ID3"sv, false)) return "audio/mpeg";
  if (maskedSig(d, "\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, false)) return "application/ogg";
  if (maskedSig(d, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, false))
    return "audio/midi";
  if (maskedSig(d, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
                "RIFF\x00\x00\x00\x00"
                "AVI "sv,
                false))
    return "video/avi";
  if (maskedSig(d, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
                "RIFF\x00\x00\x00\x00WAVE"sv, false))
    return "audio/wave";
  if (mp4Sig(d)) return "video/mp4";
  if (d.starts_with("\x1A\x45\xDF\xA3"sv)) return "video/webm";

  // Fonts.
  {
    // Bytes 0 to 33 are ignored and bytes 34 and 35 must read "LP"; data shorter than 36 bytes
    // does not match.
    std::string mask(34, '\0');
    mask += "\xFF\xFF";
    std::string pat(34, '\0');
    pat += "LP";
    if (maskedSig(d, mask, pat, false)) return "application/vnd.ms-fontobject";
  }
  static constexpr std::array kRest = {
      Exact{"\x00\x01\x00\x00"sv, "font/ttf"},
      Exact{"OTTO"sv, "font/otf"},
      Exact{"ttcf"sv, "font/collection"},
      Exact{"wOFF"sv, "font/woff"},
      Exact{"wOF2"sv, "font/woff2"},
      // Archives.
      Exact{"\x1F\x8B\x08"sv, "application/x-gzip"},
      Exact{"PK\x03\x04"sv, "application/zip"},
      Exact{"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      Exact{"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      Exact{"\x00\x61\x73\x6D"sv, "application/wasm"},
  };
  for (auto& e : kRest)
    if (d.starts_with(e.sig)) return e.type;

  // One binary control byte anywhere in the prefix makes the data binary; otherwise, empty data
  // included, it is taken as UTF-8 text.
  for (char ch : d)
    if (isBinary(static_cast<uint8_t>(ch))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

std::string TypeByExtension(std::string_view ext) {
  std::string e;
  // Lower-casing first makes ".PNG" find ".png"; the dot is part of each key, so "png" alone finds
  // nothing.
  for (char ch : ext) e.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kTypes = {{
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".ogg", "audio/ogg"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
      {".webm", "video/webm"},
      {".webmanifest", "application/manifest+json"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".yaml", "application/yaml"},
      {".yml", "application/yaml"},
      {".zip", "application/zip"},
  }};
  // A linear scan over the 34 entries; an unknown extension falls through to the empty string.
  for (auto& [k, v] : kTypes)
    if (k == e) return std::string(v);
  return {};
}

}  // namespace fablor::http
