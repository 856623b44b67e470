#pragma once
// Small image files built byte by byte: just enough of each format for
// content sniffing and header decoding, with sizes the tests choose.
#include <cstdint>
#include <string>

namespace fablor::testsupport {

inline void put16be(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}
inline void put32be(std::string& s, uint32_t v) {
  put16be(s, v >> 16);
  put16be(s, v & 0xFFFF);
}
inline void put16le(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Signature and IHDR of a w x h RGB PNG, then `pad` zero bytes.
inline std::string Png(uint32_t w, uint32_t h, size_t pad = 64) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  put32be(s, 13);
  s += "IHDR";
  put32be(s, w);
  put32be(s, h);
  s += std::string("\x08\x02\x00\x00\x00", 5);  // depth 8, RGB, deflate, no filter, no interlace
  put32be(s, 0);                                  // CRC (not checked by header readers)
  s += std::string(pad, '\0');
  return s;
}

// A PNG signature followed by a header that is not an IHDR.
inline std::string DamagedPng() {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  put32be(s, 99);
  s += "JUNK";
  s += std::string(120, '\x7f');
  return s;
}

// SOI, `meta_segments` APP1 segments of `meta_len` bytes each (the frame
// header follows all of them), then a baseline frame header of w x h.
inline std::string Jpeg(uint32_t w, uint32_t h, int meta_segments = 1, size_t meta_len = 6000) {
  std::string s("\xFF\xD8", 2);
  for (int i = 0; i < meta_segments; ++i) {
    s += std::string("\xFF\xE1", 2);
    put16be(s, static_cast<uint32_t>(meta_len + 2));
    std::string body = std::string("Exif\0\0", 6) + std::string(meta_len - 6, 'M');
    s += body;
  }
  s += std::string("\xFF\xC0", 2);
  put16be(s, 17);
  s.push_back(8);
  put16be(s, h);
  put16be(s, w);
  s.push_back(3);
  for (char id = 1; id <= 3; ++id) s += std::string{id, '\x11', '\x00'};
  s += std::string(64, '\0');
  return s;
}

inline std::string Gif(uint32_t w, uint32_t h) {
  std::string s = "GIF89a";
  put16le(s, w);
  put16le(s, h);
  s += std::string("\x00\x00\x00", 3);
  s += std::string(32, '\0');
  return s;
}

// A RIFF container of kind WEBP; `vp8` gives the "VP8 " chunk the sniffer
// knows, otherwise another chunk that only the WebP rule recognises.
inline std::string Webp(bool vp8 = true) {
  std::string s = "RIFF";
  put16le(s, 60);
  put16le(s, 0);
  s += "WEBP";
  s += vp8 ? "VP8 " : "ALPH";
  s += std::string(60, '\x01');
  return s;
}

// A multipart/form-data body with one part; `filename` empty leaves the
// part a plain value.
inline std::string MultipartBody(const std::string& boundary, const std::string& field,
                                 const std::string& filename, const std::string& content) {
  std::string s = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"";
  if (!filename.empty()) s += "; filename=\"" + filename + "\"";
  s += "\r\nContent-Type: application/octet-stream\r\n\r\n";
  s += content;
  s += "\r\n--" + boundary + "--\r\n";
  return s;
}

}  // namespace fablor::testsupport
