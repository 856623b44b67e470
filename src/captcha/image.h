#pragma once
// The built-in picture captcha: a code drawn from a font-free 5x7 dot table
// into an RGBA raster and encoded as PNG. No font file, no outside service.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/errs.h"

namespace fablor::captcha {

// No 0, 1, I, L or O: nothing that reads as another character.
inline constexpr std::string_view alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

inline constexpr int kGlyphRows = 7;
inline constexpr int kGlyphCols = 5;
inline constexpr int kHeight = 62;

// Seven rows of five cells, top row first; '1' is inked.
using Glyph = std::array<std::string_view, kGlyphRows>;
// The glyph of an alphabet character, or nullptr.
const Glyph* glyphFor(char c);

struct Color {
  uint8_t r, g, b, a;
  bool operator==(const Color&) const = default;
};

inline constexpr Color kBackground{250, 246, 238, 255};
inline constexpr std::array<Color, 4> kNoise{
    {{242, 190, 205, 255}, {200, 214, 240, 255}, {233, 208, 168, 255}, {205, 226, 208, 255}}};
inline constexpr std::array<Color, 4> kInk{
    {{60, 66, 120, 255}, {176, 52, 104, 255}, {34, 104, 92, 255}, {140, 90, 30, 255}}};

// Source of every random choice of a picture; the default reads the
// operating system's cryptographic source. Tests feed a fixed sequence.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Uniform in [0, n); 0 when n <= 0 or the source fails.
  virtual int randInt(int n) = 0;
};

class OSRandom : public RandomSource {
 public:
  int randInt(int n) override;
};

// An RGBA raster; writes outside it are ignored.
class Raster {
 public:
  Raster(int width, int height, Color fill);
  int width() const { return width_; }
  int height() const { return height_; }
  void Set(int x, int y, Color c);
  Color At(int x, int y) const;
  const std::vector<uint8_t>& pixels() const { return pix_; }

 private:
  int width_, height_;
  std::vector<uint8_t> pix_;
};

// Bresenham's line, both ends included.
void drawLine(Raster& img, int x0, int y0, int x1, int y1, Color c);

// Width of the picture for a code of n characters (n < 1 counts as 4).
int widthFor(int n);

// Draws a code of n characters (n < 1 means 4) without encoding it.
struct Drawing {
  std::string code;
  Raster image;
};
Drawing Draw(int n, RandomSource& rnd);

// PNG bytes of the raster at the default compression level.
errs::Result<std::string> EncodePNG(const Raster& img);

struct Generated {
  std::string code;
  std::string png;
};
// Code and PNG picture; fails only when encoding fails.
errs::Result<Generated> Generate(int n, RandomSource& rnd);

}  // namespace fablor::captcha
