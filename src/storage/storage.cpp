#include "storage/storage.h"

#include <array>
#include <cctype>

namespace fablor::storage {

namespace {

// Sniffed types and the extensions that name them; the first is the one a
// file gets when the client's extension names something else. Every type the
// sniffer reports is here except those that would be served as a document
// (HTML, XML), which are never stored under a matching extension.
struct TypeExts {
  std::string_view type;
  std::array<std::string_view, 3> exts;
};
constexpr TypeExts kTypes[] = {
    {"image/jpeg", {".jpg", ".jpeg", ".jpe"}},
    {"image/png", {".png"}},
    {"image/gif", {".gif"}},
    {"image/webp", {".webp"}},
    {"image/bmp", {".bmp"}},
    {"image/x-icon", {".ico"}},
    {"application/pdf", {".pdf"}},
    {"application/postscript", {".ps", ".eps"}},
    {"application/zip", {".zip"}},
    {"application/x-gzip", {".gz", ".tgz"}},
    {"application/x-rar-compressed", {".rar"}},
    {"application/wasm", {".wasm"}},
    {"application/ogg", {".ogg", ".ogx"}},
    {"application/vnd.ms-fontobject", {".eot"}},
    {"audio/mpeg", {".mp3"}},
    {"audio/wave", {".wav"}},
    {"audio/aiff", {".aiff", ".aif"}},
    {"audio/midi", {".mid", ".midi"}},
    {"video/mp4", {".mp4", ".m4v"}},
    {"video/webm", {".webm"}},
    {"video/avi", {".avi"}},
    {"font/ttf", {".ttf"}},
    {"font/otf", {".otf"}},
    {"font/collection", {".ttc"}},
    {"font/woff", {".woff"}},
    {"font/woff2", {".woff2"}},
    {"text/plain", {".txt"}},
};

// "text/plain; charset=utf-8" -> "text/plain".
std::string_view essence(std::string_view type) {
  size_t semi = type.find(';');
  type = type.substr(0, semi);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return type;
}

}  // namespace

std::string ClientExtension(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

std::string ExtensionFor(std::string_view client_name, std::string_view content_type) {
  std::string ext = ClientExtension(client_name);
  std::string_view type = essence(content_type);
  for (const auto& t : kTypes) {
    if (t.type != type) continue;
    for (auto e : t.exts)
      if (!e.empty() && e == ext) return ext;
    return std::string(t.exts[0]);
  }
  return ".bin";
}

}  // namespace fablor::storage
