/*
 * Draws the picture captcha. Random alphabet characters become 6x6-pixel squares, one for each
 * inked cell of a 5x7 glyph, painted into an RGBA Raster over random noise lines and under random
 * specks. The Raster is then encoded to PNG in memory through libpng. Every random choice is taken
 * from the RandomSource in a fixed order, so a fixed sequence gives the same code and the same
 * picture. The static_assert ties the glyph table to the alphabet, which lets glyphFor index one
 * by the other's position.
 */
#include "captcha/image.h"

#include <png.h>

#include <cstdlib>
#include <limits>

#include "core/random.h"

namespace fablor::captcha {

namespace {

// c exists only so the static_assert can check the table order.
struct Entry {
  char c;
  Glyph rows;
};

// clang-format off
constexpr std::array<Entry, 31> kGlyphs{{
    {'2', {"01110", "10001", "00001", "00010", "00100", "01000", "11111"}},
    {'3', {"11111", "00010", "00100", "00010", "00001", "10001", "01110"}},
    {'4', {"00010", "00110", "01010", "10010", "11111", "00010", "00010"}},
    {'5', {"11111", "10000", "11110", "00001", "00001", "10001", "01110"}},
    {'6', {"00110", "01000", "10000", "11110", "10001", "10001", "01110"}},
    {'7', {"11111", "00001", "00010", "00100", "01000", "01000", "01000"}},
    {'8', {"01110", "10001", "10001", "01110", "10001", "10001", "01110"}},
    {'9', {"01110", "10001", "10001", "01111", "00001", "00010", "01100"}},
    {'A', {"01110", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'B', {"11110", "10001", "10001", "11110", "10001", "10001", "11110"}},
    {'C', {"01110", "10001", "10000", "10000", "10000", "10001", "01110"}},
    {'D', {"11110", "10001", "10001", "10001", "10001", "10001", "11110"}},
    {'E', {"11111", "10000", "10000", "11110", "10000", "10000", "11111"}},
    {'F', {"11111", "10000", "10000", "11110", "10000", "10000", "10000"}},
    {'G', {"01110", "10001", "10000", "10111", "10001", "10001", "01111"}},
    {'H', {"10001", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'J', {"00111", "00010", "00010", "00010", "00010", "10010", "01100"}},
    {'K', {"10001", "10010", "10100", "11000", "10100", "10010", "10001"}},
    {'M', {"10001", "11011", "10101", "10101", "10001", "10001", "10001"}},
    {'N', {"10001", "11001", "10101", "10011", "10001", "10001", "10001"}},
    {'P', {"11110", "10001", "10001", "11110", "10000", "10000", "10000"}},
    {'Q', {"01110", "10001", "10001", "10001", "10101", "10010", "01101"}},
    {'R', {"11110", "10001", "10001", "11110", "10100", "10010", "10001"}},
    {'S', {"01111", "10000", "10000", "01110", "00001", "00001", "11110"}},
    {'T', {"11111", "00100", "00100", "00100", "00100", "00100", "00100"}},
    {'U', {"10001", "10001", "10001", "10001", "10001", "10001", "01110"}},
    {'V', {"10001", "10001", "10001", "10001", "10001", "01010", "00100"}},
    {'W', {"10001", "10001", "10001", "10101", "10101", "11011", "10001"}},
    {'X', {"10001", "10001", "01010", "00100", "01010", "10001", "10001"}},
    {'Y', {"10001", "10001", "01010", "00100", "00100", "00100", "00100"}},
    {'Z', {"11111", "00001", "00010", "00100", "01000", "10000", "11111"}},
}};
// clang-format on

constexpr bool tableMatchesAlphabet() {
  // Compares position by position; glyphFor relies on this when it uses an alphabet index into
  // kGlyphs.
  for (size_t i = 0; i < kGlyphs.size(); ++i)
    if (kGlyphs[i].c != alphabet[i]) return false;
  return kGlyphs.size() == alphabet.size();
}
static_assert(tableMatchesAlphabet(), "one glyph per alphabet character, in order");

// Layout in pixels: each character gets a 40-pixel slot starting 14 from the left and 8 from the
// top, and each dot cell is 6x6, so a glyph is 30 wide and 42 tall.
constexpr int kPitch = 40;
constexpr int kLeft = 14;
constexpr int kTop = 8;
constexpr int kCell = 6;
constexpr int kLines = 4;
constexpr int kSpecks = 60;

}  // namespace

const Glyph* glyphFor(char c) {
  size_t i = alphabet.find(c);
  return i == std::string_view::npos ? nullptr : &kGlyphs[i].rows;
}

// Values at or above limit are drawn again, so every residue has the same count. For n = 31, 2^32
// − 1 mod 31 is 3, so limit is 4294967292 = 31 × 138547332 and only the top four values are
// redrawn.
int OSRandom::randInt(int n) {
  if (n <= 0) return 0;
  // Rejection sampling keeps the draw uniform.
  const uint32_t limit = std::numeric_limits<uint32_t>::max() -
                         std::numeric_limits<uint32_t>::max() % static_cast<uint32_t>(n);
  for (;;) {
    uint32_t v = 0;
    // A failing source ends the draw with 0 instead of looping.
    if (random::Bytes(&v, sizeof v)) return 0;
    if (v < limit) return static_cast<int>(v % static_cast<uint32_t>(n));
  }
}

// Pixels are stored row by row, four bytes each, in R, G, B, A order.
Raster::Raster(int width, int height, Color fill)
    : width_(width), height_(height), pix_(static_cast<size_t>(width) * height * 4) {
  for (size_t i = 0; i < pix_.size(); i += 4) {
    pix_[i] = fill.r;
    pix_[i + 1] = fill.g;
    pix_[i + 2] = fill.b;
    pix_[i + 3] = fill.a;
  }
}

void Raster::Set(int x, int y, Color c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  size_t i = (static_cast<size_t>(y) * width_ + x) * 4;
  pix_[i] = c.r;
  pix_[i + 1] = c.g;
  pix_[i + 2] = c.b;
  pix_[i + 3] = c.a;
}

Color Raster::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
  size_t i = (static_cast<size_t>(y) * width_ + x) * 4;
  return {pix_[i], pix_[i + 1], pix_[i + 2], pix_[i + 3]};
}

// Integer Bresenham: dy is kept negative so that err = dx + dy tracks both axes, and the sign
// tests on 2·err choose a step in x, in y or in both. Points off the raster are dropped by Set.
void drawLine(Raster& img, int x0, int y0, int x1, int y1, Color c) {
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    img.Set(x0, y0, c);
    if (x0 == x1 && y0 == y1) return;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// For 4 characters this is 40 × 4 + 18 = 178, and the last glyph ends at 14 + 120 + 30 = 164.
int widthFor(int n) { return kPitch * (n < 1 ? 4 : n) + 18; }

Drawing Draw(int n, RandomSource& rnd) {
  if (n < 1) n = 4;
  std::string code;
  code.reserve(n);
  for (int i = 0; i < n; ++i)
    code.push_back(alphabet[rnd.randInt(static_cast<int>(alphabet.size()))]);

  const int w = widthFor(n);
  Raster img(w, kHeight, kBackground);
  // Lines are drawn before the glyphs, so ink covers them.
  for (int i = 0; i < kLines; ++i) {
    Color c = kNoise[rnd.randInt(4)];
    int x0 = rnd.randInt(w), y0 = rnd.randInt(kHeight);
    int x1 = rnd.randInt(w), y1 = rnd.randInt(kHeight);
    drawLine(img, x0, y0, x1, y1, c);
  }
  // Jitter of 0 to 3 moves a whole glyph down; its bottom is at most 8 + 3 + 42 = 53, inside the
  // 62-pixel height.
  for (int i = 0; i < n; ++i) {
    Color ink = kInk[rnd.randInt(4)];
    int jitter = rnd.randInt(4);
    // Never null, because every code character came from the alphabet and the static_assert gives
    // each one a glyph.
    const Glyph& g = *glyphFor(code[i]);
    for (int r = 0; r < kGlyphRows; ++r) {
      for (int c = 0; c < kGlyphCols; ++c) {
        if (g[r][c] != '1') continue;
        int x = kLeft + kPitch * i + kCell * c, y = kTop + jitter + kCell * r;
        for (int dy = 0; dy < kCell; ++dy)
          for (int dx = 0; dx < kCell; ++dx) img.Set(x + dx, y + dy, ink);
      }
    }
  }
  // Specks are drawn last and may sit on the ink; each is two pixels wide unless it lies on the
  // right edge.
  for (int i = 0; i < kSpecks; ++i) {
    Color c = kNoise[rnd.randInt(4)];
    int x = rnd.randInt(w), y = rnd.randInt(kHeight);
    img.Set(x, y, c);
    if (x + 1 < w) img.Set(x + 1, y, c);
  }
  return {std::move(code), std::move(img)};
}

namespace {

struct PNGWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PNGWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// The string is the I/O pointer that EncodePNG passes to png_set_write_fn.
void appendBytes(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), len);
}

void noFlush(png_structp) {}

}  // namespace

errs::Result<std::string> EncodePNG(const Raster& img) {
  PNGWrite w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!w.png) return errs::Error("png: cannot create writer");
  w.info = png_create_info_struct(w.png);
  if (!w.info) return errs::Error("png: cannot create info");
  std::string out;
  // out and rows exist before setjmp, so after a longjmp back here they are intact and are
  // destroyed normally on return.
  std::vector<png_bytep> rows(img.height());
  // libpng reports failures by longjmp; nothing with a destructor is created
  // between here and the end of encoding.
  if (setjmp(png_jmpbuf(w.png))) return errs::Error("png: encoding failed");
  png_set_write_fn(w.png, &out, appendBytes, noFlush);
  png_set_IHDR(w.png, w.info, img.width(), img.height(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // libpng takes non-const row pointers. Each row points straight into the raster's buffer, width
  // × 4 bytes after the one before, so img has to outlive png_write_png.
  auto* base = const_cast<uint8_t*>(img.pixels().data());
  for (int y = 0; y < img.height(); ++y) rows[y] = base + static_cast<size_t>(y) * img.width() * 4;
  png_set_rows(w.png, w.info, rows.data());
  png_write_png(w.png, w.info, PNG_TRANSFORM_IDENTITY, nullptr);
  return out;
}

errs::Result<Generated> Generate(int n, RandomSource& rnd) {
  Drawing d = Draw(n, rnd);
  auto png = EncodePNG(d.image);
  if (!png) return png.error();
  return Generated{std::move(d.code), std::move(*png)};
}

}  // namespace fablor::captcha
