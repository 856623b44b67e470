/*
 * Draws the wizard's logo into a 128 × 128 RGBA buffer and encodes it as PNG. draw() takes 4 × 4
 * samples per pixel. For each sample, sample() paints, in order: a diagonal teal gradient inside a
 * rounded square, a white stem, a white lens-shaped leaf and a darker vein. encodePNG() streams
 * the rows through libpng into a string, and Logo() keeps that string for the rest of the process.
 */
#include "install/logo.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace fablor::install {

namespace {

constexpr int kSize = 128;
constexpr int kSamples = 4;  // per axis, for smooth edges

struct Point {
  double x, y;
};

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Distance from p to the segment ab.
double segmentDist(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  // t is the projection of p onto the line ab as a fraction of ab; clamping it to [0, 1] makes
  // points beyond either end measure to the nearer end.
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  return dist(p, {a.x + t * dx, a.y + t * dy});
}

bool inRoundedSquare(Point p, double inset, double radius) {
  // With inset 2 and radius 30, lo is 32 and hi is 94. A point clamped into that inner square and
  // found within 30 of its clamp lies inside the rounded corners.
  double lo = inset + radius, hi = kSize - inset - radius;
  double cx = std::clamp(p.x, lo, hi), cy = std::clamp(p.y, lo, hi);
  return dist(p, {cx, cy}) <= radius;
}

// A leaf from tip a to tip b: the lens where two discs overlap.
struct Leaf {
  Point a, b;
  double half_width;
  Point c1, c2;
  double r;
  Leaf(Point a_, Point b_, double hw) : a(a_), b(b_), half_width(hw) {
    double len = dist(a, b);
    double h = len / 2;
    // The discs' centres sit d from the chord's midpoint, so r² = h² + d². The lens is 2(r − d)
    // thick, so r = d + hw. For the leaf drawn here, h² is 2048 and hw is 19, giving d ≈ 44.4 and
    // r ≈ 63.4.
    double d = (h * h - hw * hw) / (2 * hw);
    r = d + hw;
    Point m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    Point n{-(b.y - a.y) / len, (b.x - a.x) / len};
    c1 = {m.x + n.x * d, m.y + n.y * d};
    c2 = {m.x - n.x * d, m.y - n.y * d};
  }
  bool contains(Point p) const { return dist(p, c1) <= r && dist(p, c2) <= r; }
};

struct RGBA {
  double r, g, b, a;
};

RGBA over(RGBA top, RGBA under) {
  // This is the "over" rule on straight, not premultiplied, colours; a result with zero alpha is
  // returned fully transparent.
  double a = top.a + under.a * (1 - top.a);
  if (a <= 0) return {0, 0, 0, 0};
  auto mix = [&](double t, double u) { return (t * top.a + u * under.a * (1 - top.a)) / a; };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), a};
}

RGBA sample(Point p, const Leaf& leaf) {
  RGBA c{0, 0, 0, 0};
  if (!inRoundedSquare(p, 2, 30)) return c;
  // Teal to deep sea-green along the diagonal.
  double t = std::clamp((p.x + p.y) / (2.0 * kSize), 0.0, 1.0);
  RGBA from{20, 184, 166, 1}, to{15, 95, 110, 1};
  c = {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t, 1};
  const RGBA white{255, 255, 255, 1};
  // The stem, then the leaf over it, then the vein cut into the leaf.
  if (segmentDist(p, {26, 102}, leaf.a) <= 3.2) c = over(white, c);
  if (leaf.contains(p)) {
    c = over(white, c);
    if (segmentDist(p, {leaf.a.x + 12, leaf.a.y - 12}, {leaf.b.x - 16, leaf.b.y + 16}) <= 2.2)
      c = over({15, 118, 110, 0.85}, c);
  }
  return c;
}

std::vector<unsigned char> draw() {
  Leaf leaf({36, 92}, {100, 28}, 19);
  std::vector<unsigned char> px(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          Point p{x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples};
          RGBA c = sample(p, leaf);
          // Colours are weighted by their alpha and later divided by the total alpha, so
          // transparent samples do not darken edges. The final alpha is the covered fraction: 8
          // opaque samples of 16 give 128.
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      unsigned char* o = &px[(y * kSize + x) * 4];
      double n = kSamples * kSamples;
      o[0] = static_cast<unsigned char>(a > 0 ? std::lround(r / a) : 0);
      o[1] = static_cast<unsigned char>(a > 0 ? std::lround(g / a) : 0);
      o[2] = static_cast<unsigned char>(a > 0 ? std::lround(b / a) : 0);
      o[3] = static_cast<unsigned char>(std::lround(a / n * 255));
    }
  }
  return px;
}

std::string encodePNG(const std::vector<unsigned char>& px) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) throw std::runtime_error("png_create_write_struct failed");
  png_infop info = png_create_info_struct(png);
  std::string out;
  // On any libpng error, libpng jumps back here; the structs are freed and an exception is thrown.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    throw std::runtime_error("encoding the logo failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t len) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), len);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < kSize; ++y)
    png_write_row(png, const_cast<png_bytep>(&px[static_cast<size_t>(y) * kSize * 4]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

std::string_view Logo() {
  // The function-local static is built once, even under concurrent first calls, so the view stays
  // valid for the process.
  static const std::string png = encodePNG(draw());
  return png;
}

}  // namespace fablor::install
