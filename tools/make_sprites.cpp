// make-sprites: paints the program's eight sprites in code and writes them as PNG files under
// the asset folder given (default "assets"): the blocks, the two trees and the goblin. Then
// the desktop icon in each installed size under the icon folder given (default
// "packaging/icons"): the goblin standing on a grass block.
//
// Geometry the renderer relies on: a block is a 16 x 16 cube whose top face is a diamond 16
// wide and 8 high in rows 0-7, with its left and right faces below; an 8-pixel edge, so a
// block one level up covers the top face below exactly. Grass is the same cube in the bottom
// 16 rows of a 16 x 24 image, blades above. A tree is 32 x 32 with its trunk's base at about
// (16, 28), the goblin 32 x 32 with its feet at about (16, 20): both the centre of the top
// face they stand on.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "png/png_writer.h"

namespace {

struct Colour {
  float r, g, b;
};

Colour scaled(Colour c, float f) { return {c.r * f, c.g * f, c.b * f}; }
Colour mixed(Colour a, Colour b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Texture noise from a fixed hash, so every run paints the same bytes.
std::uint32_t hash3(int x, int y, std::uint32_t seed) {
  std::uint32_t h = seed * 0x9E3779B1u ^ static_cast<std::uint32_t>(x) * 0x85EBCA77u ^
                    static_cast<std::uint32_t>(y) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}
float noise(int x, int y, std::uint32_t seed) { return static_cast<float>(hash3(x, y, seed) >> 8) / 16777216.0f; }

struct Canvas {
  int width, height;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB
  Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}

  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  std::uint32_t alphaAt(int x, int y) const { return inside(x, y) ? pixels[y * width + x] >> 24 : 0; }
  void put(int x, int y, Colour c, int alpha) {
    if (!inside(x, y)) return;
    auto channel = [](float v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
    pixels[y * width + x] = static_cast<std::uint32_t>(std::clamp(alpha, 0, 255)) << 24 | channel(c.r) << 16 |
                            channel(c.g) << 8 | channel(c.b);
  }
  Colour colourAt(int x, int y) const {
    const std::uint32_t p = pixels[y * width + x];
    return {static_cast<float>(p >> 16 & 0xFF), static_cast<float>(p >> 8 & 0xFF), static_cast<float>(p & 0xFF)};
  }
  // Paints over what is there with a partly covering colour, as a painter would.
  void cover(int x, int y, Colour c, float coverage) {
    if (!inside(x, y) || coverage <= 0) return;
    const std::uint32_t a = alphaAt(x, y);
    if (a == 0) {
      put(x, y, c, static_cast<int>(std::lround(coverage * 255)));
      return;
    }
    const float old = a / 255.0f;
    const float outA = coverage + old * (1 - coverage);
    put(x, y, mixed(colourAt(x, y), c, coverage / outA), static_cast<int>(std::lround(outA * 255)));
  }
};

// ---- Blocks ----

enum class Face { None, Top, Left, Right };

// Which face of the 16 x 16 cube the pixel belongs to, with its place inside that face:
// `depth` counts rows down from the face's upper edge.
Face cubeFace(int x, int y, int& depth) {
  if (x < 0 || x > 15 || y < 0 || y > 15) return Face::None;
  if (y <= 7) {
    const int half = y < 4 ? 2 * (y + 1) : 2 * (8 - y);
    if (x >= 8 - half && x <= 7 + half) {
      depth = y;
      return Face::Top;
    }
  }
  const int column = x < 8 ? x : 15 - x;
  const int start = 5 + column / 2;
  if (y >= start && y <= start + 7) {
    depth = y - start;
    return x < 8 ? Face::Left : Face::Right;
  }
  return Face::None;
}

// The corners of the cube get part alpha, which softens the silhouette without opening seams
// between blocks (the cubes overlap their neighbours by a pixel row).
int cornerAlpha(int x, int y) {
  const bool topTip = y == 0 && (x == 6 || x == 9);
  const bool sideTip = (x == 0 || x == 15) && (y == 3 || y == 12);
  const bool bottomTip = y == 15 && (x == 6 || x == 9);
  if (topTip) return 150;
  if (sideTip) return 190;
  if (bottomTip) return 170;
  return 255;
}

struct BlockLook {
  Colour top, left, right;  // base colours of the faces
  float grain;              // strength of the texture noise
  std::uint32_t seed;
  int alpha;                // 255 for earth, lower for water
};

Colour dirtGrain(Colour base, int x, int y, std::uint32_t seed, float grain) {
  const float n = noise(x, y, seed);
  Colour c = scaled(base, 1.0f + grain * (n - 0.5f));
  if (noise(x, y, seed + 7) > 0.9f) c = scaled(c, 0.72f);  // pebbles and dark crumbs
  if (noise(x, y, seed + 11) > 0.94f) c = scaled(c, 1.22f);
  return c;
}

// The plain earth cube, with light from the upper left: the top brightest, the right face darkest.
void paintEarthCube(Canvas& canvas, int top, const BlockLook& look) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      int depth = 0;
      const Face face = cubeFace(x, y, depth);
      if (face == Face::None) continue;
      Colour c{};
      if (face == Face::Top) {
        c = dirtGrain(look.top, x, y, look.seed, look.grain);
        if (y <= 3 && (x == 7 - 2 * y || x == 6 - 2 * y || x == 8 + 2 * y || x == 9 + 2 * y)) c = scaled(c, 1.12f);
      } else {
        const Colour base = face == Face::Left ? look.left : look.right;
        c = dirtGrain(base, x, y, look.seed + (face == Face::Left ? 1 : 2), look.grain);
        c = scaled(c, 1.06f - 0.025f * depth);  // darker towards the foot of the face
        if (depth == 7) c = scaled(c, 0.8f);
        if (x == 7) c = scaled(c, 1.1f);  // the near vertical edge catches the light
        if (x == 8) c = scaled(c, 0.88f);
      }
      canvas.put(x, y + top, c, cornerAlpha(x, y) * look.alpha / 255);
    }
  }
}

// Grass or snow lying on an earth cube: the top face in the cover colour, ragged drips of it
// down the upper rows of both side faces.
void paintCoveredCube(Canvas& canvas, int top, const BlockLook& earth, Colour cover, Colour coverDark,
                      std::uint32_t seed, float grain) {
  paintEarthCube(canvas, top, earth);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      int depth = 0;
      const Face face = cubeFace(x, y, depth);
      if (face == Face::None) continue;
      Colour c{};
      if (face == Face::Top) {
        const float n = noise(x, y, seed);
        c = mixed(cover, coverDark, std::clamp(n * grain + (y >= 5 ? 0.25f : 0.0f), 0.0f, 1.0f));
        if (noise(x, y, seed + 3) > 0.88f) c = scaled(cover, 1.12f);
      } else {
        const int drip = 1 + static_cast<int>(hash3(x, 0, seed + 5) % 3);
        if (depth >= drip) continue;
        c = scaled(face == Face::Left ? coverDark : scaled(coverDark, 0.85f), depth == drip - 1 ? 0.9f : 1.0f);
      }
      canvas.put(x, y + top, c, cornerAlpha(x, y));
    }
  }
}

void paintWaterCube(Canvas& canvas, Colour surface, Colour deep, int topAlpha, int sideAlpha, std::uint32_t seed) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      int depth = 0;
      const Face face = cubeFace(x, y, depth);
      if (face == Face::None) continue;
      Colour c{};
      int alpha = sideAlpha;
      if (face == Face::Top) {
        c = mixed(surface, deep, 0.15f + 0.2f * noise(x, y, seed));
        // Short ripples running along the diamond's edges.
        const int ripple = (x + 2 * y + static_cast<int>(hash3(y, 0, seed) % 5)) % 7;
        if (ripple == 0 && noise(x, y, seed + 1) > 0.35f) c = mixed(c, Colour{235, 248, 255}, 0.55f);
        alpha = topAlpha;
      } else {
        c = mixed(surface, deep, 0.45f + 0.06f * depth);
        if (face == Face::Right) c = scaled(c, 0.82f);
        if (depth == 0) c = mixed(c, Colour{220, 240, 255}, 0.3f);
      }
      canvas.put(x, y, c, alpha * cornerAlpha(x, y) / 255);
    }
  }
}

// Blades stand on the top face (rows 8-15 of the image) and rise into rows 0-7.
void paintGrassBlade(Canvas& canvas, int x, int y, int length, int lean, Colour light, Colour dark) {
  for (int i = 1; i <= length; ++i) {
    const int bx = x + (i > length / 2 ? lean : 0);
    const float t = static_cast<float>(i) / length;
    canvas.put(bx, y + 8 - i, mixed(dark, light, t), i == length ? 200 : 255);
  }
}

// Short blades anywhere on the top face, and taller tufts along its two back edges that rise
// above the cube into rows 0-7, so a lawn's skyline looks grassy.
void paintGrassBlades(Canvas& canvas, Colour light, Colour dark, std::uint32_t seed) {
  int placed = 0;
  for (int attempt = 0; attempt < 200 && placed < 6; ++attempt) {
    const int x = static_cast<int>(hash3(attempt, 1, seed) % 16);
    const int y = static_cast<int>(hash3(attempt, 2, seed) % 8);
    int depth = 0;
    if (cubeFace(x, y, depth) != Face::Top) continue;
    ++placed;
    paintGrassBlade(canvas, x, y, 2 + static_cast<int>(hash3(attempt, 3, seed) % 2),
                    static_cast<int>(hash3(attempt, 4, seed) % 3) - 1, light, dark);
  }
  for (int x = 1; x < 15; x += 2) {
    const int edgeRow = x < 8 ? (7 - x) / 2 : (x - 8) / 2;  // the back edge's row at this column
    const int shift = static_cast<int>(hash3(x, 5, seed) % 2);
    paintGrassBlade(canvas, x - shift, edgeRow + 1, 3 + static_cast<int>(hash3(x, 6, seed) % 3),
                    static_cast<int>(hash3(x, 7, seed) % 3) - 1, light, dark);
  }
}

// ---- Outlines, for the trees and the goblin ----

// Every transparent pixel touching the figure becomes a dark outline; one touching it only
// diagonally gets a faint one, which rounds the silhouette.
void outline(Canvas& canvas, Colour ink, int diagonalAlpha) {
  const Canvas before = canvas;
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      if (before.alphaAt(x, y) != 0) continue;
      const bool side = before.alphaAt(x - 1, y) > 128 || before.alphaAt(x + 1, y) > 128 ||
                        before.alphaAt(x, y - 1) > 128 || before.alphaAt(x, y + 1) > 128;
      const bool corner = before.alphaAt(x - 1, y - 1) > 128 || before.alphaAt(x + 1, y - 1) > 128 ||
                          before.alphaAt(x - 1, y + 1) > 128 || before.alphaAt(x + 1, y + 1) > 128;
      if (side) {
        canvas.put(x, y, ink, 235);
      } else if (corner) {
        canvas.put(x, y, ink, diagonalAlpha);
      }
    }
  }
}

// A soft shadow under a figure's feet; drawn first so that the figure covers it.
void paintShadow(Canvas& canvas, float cx, float cy, float rx, float ry, float strength) {
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      const float dx = (x + 0.5f - cx) / rx;
      const float dy = (y + 0.5f - cy) / ry;
      const float d = dx * dx + dy * dy;
      if (d < 1.0f) canvas.put(x, y, Colour{10, 20, 10}, static_cast<int>(strength * 255 * (1.0f - d)));
    }
  }
}

// Area of the disc that falls in the pixel, by 4 x 4 samples: soft edges for round shapes.
float discCoverage(int x, int y, float cx, float cy, float r) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const float px = x + (sx + 0.5f) / 4 - cx;
      const float py = y + (sy + 0.5f) / 4 - cy;
      if (px * px + py * py <= r * r) ++inside;
    }
  }
  return inside / 16.0f;
}

// ---- Trees ----

void paintTrunk(Canvas& canvas, int topRow, int baseRow) {
  const Colour bark{104, 70, 40};
  for (int y = topRow; y <= baseRow; ++y) {
    const int halfExtra = y >= baseRow - 1 ? 1 : 0;  // roots flare at the foot
    for (int x = 14 - halfExtra; x <= 17 + halfExtra; ++x) {
      Colour c = x <= 14 ? scaled(bark, 1.2f) : x >= 17 ? scaled(bark, 0.7f) : bark;
      if (noise(x, y, 91) > 0.75f) c = scaled(c, 0.85f);
      canvas.put(x, y, c, 255);
    }
  }
}

Canvas paintLeafyTree() {
  Canvas canvas(32, 32);
  paintShadow(canvas, 16.5f, 28.5f, 7.0f, 2.8f, 0.45f);
  paintTrunk(canvas, 17, 28);
  struct Blob {
    float cx, cy, r;
  };
  const Blob blobs[] = {{16, 11, 8.5f}, {10.5f, 15, 5.5f}, {21.5f, 15, 5.5f}, {13, 7, 5.5f}, {19.5f, 7.5f, 5.0f},
                        {16, 17, 5.0f}};
  const Colour leaf{58, 138, 52};
  for (const Blob& b : blobs) {
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const float coverage = discCoverage(x, y, b.cx, b.cy, b.r);
        if (coverage <= 0) continue;
        // Light from the upper left on each clump, and on the crown as a whole.
        const float lx = (x + 0.5f - b.cx) / b.r, ly = (y + 0.5f - b.cy) / b.r;
        const float own = std::clamp(0.5f - 0.45f * (lx * 0.6f + ly * 0.8f), 0.0f, 1.0f);
        const float crown = std::clamp(1.0f - (y - 4) / 22.0f, 0.45f, 1.0f);
        Colour c = scaled(leaf, (0.6f + 0.6f * own) * crown);
        const float n = noise(x, y, 17);
        if (n > 0.8f) c = scaled(c, 1.2f);
        if (n < 0.15f) c = scaled(c, 0.75f);
        canvas.cover(x, y, c, coverage);
      }
    }
  }
  // A few fruit-like highlights.
  for (int i = 0; i < 5; ++i) {
    const int x = 9 + static_cast<int>(hash3(i, 0, 23) % 14);
    const int y = 5 + static_cast<int>(hash3(i, 1, 23) % 11);
    if (canvas.alphaAt(x, y) == 255) canvas.put(x, y, Colour{150, 205, 90}, 255);
  }
  outline(canvas, Colour{22, 48, 20}, 110);
  return canvas;
}

Canvas paintSnowyPine() {
  Canvas canvas(32, 32);
  paintShadow(canvas, 16.5f, 28.5f, 7.0f, 2.8f, 0.4f);
  paintTrunk(canvas, 22, 28);
  struct Tier {
    int apex, base, halfWidth;
  };
  const Tier tiers[] = {{2, 11, 5}, {7, 17, 8}, {12, 24, 11}};
  const Colour needles{34, 92, 66};
  const Colour snow{238, 244, 252};
  for (const Tier& t : tiers) {
    for (int y = t.apex; y <= t.base; ++y) {
      const float spread = static_cast<float>(y - t.apex + 1) / (t.base - t.apex + 1);
      const float half = t.halfWidth * spread;
      for (int x = 0; x < 32; ++x) {
        const float dx = x + 0.5f - 16.0f;
        const float edge = half - std::fabs(dx);
        if (edge <= -0.5f) continue;
        const float coverage = std::clamp(edge + 0.5f, 0.0f, 1.0f);
        Colour c = scaled(needles, dx < 0 ? 1.15f : 0.8f);
        if (noise(x, y, 41) > 0.8f) c = scaled(c, 0.8f);
        // Snow lies on the upper rows of each tier and in clumps along its lower edge.
        const bool cap = y - t.apex < 2 + static_cast<int>(hash3(x, t.apex, 43) % 2);
        const bool rim = (y == t.base && noise(x, y, 47) > 0.35f) || (dx < 0 && edge < 1.6f && noise(x, y, 53) > 0.3f);
        if (cap || rim) c = dx < 0 ? snow : mixed(snow, Colour{170, 190, 225}, 0.45f);
        canvas.cover(x, y, c, coverage);
      }
    }
  }
  outline(canvas, Colour{18, 40, 34}, 100);
  return canvas;
}

// ---- The goblin ----

Canvas paintGoblin() {
  Canvas canvas(32, 32);
  paintShadow(canvas, 16.0f, 20.5f, 6.0f, 2.0f, 0.5f);
  const Colour skin{106, 172, 64};
  const Colour skinDark{70, 124, 44};
  const Colour tunic{128, 78, 42};
  const Colour tunicDark{92, 54, 30};
  const Colour boot{58, 40, 30};
  auto fillRect = [&](int x0, int y0, int x1, int y1, Colour c) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) canvas.put(x, y, c, 255);
    }
  };
  // Legs and boots: the feet rest on row 20.
  fillRect(13, 17, 14, 18, skinDark);
  fillRect(17, 17, 18, 18, skinDark);
  fillRect(12, 19, 14, 20, boot);
  fillRect(17, 19, 19, 20, boot);
  // Tunic with a belt, lit from the left.
  for (int y = 11; y <= 16; ++y) {
    const int inset = y == 11 ? 1 : 0;
    for (int x = 12 + inset; x <= 19 - inset; ++x) canvas.put(x, y, x < 16 ? tunic : tunicDark, 255);
  }
  fillRect(12, 15, 19, 15, Colour{60, 40, 25});
  canvas.put(15, 15, Colour{220, 190, 80}, 255);  // buckle
  // Arms, and a small knife in the right hand.
  fillRect(10, 12, 11, 15, skin);
  fillRect(20, 12, 21, 15, skinDark);
  fillRect(22, 8, 22, 13, Colour{200, 205, 215});
  canvas.put(22, 7, Colour{235, 240, 245}, 200);
  fillRect(21, 14, 23, 14, Colour{90, 60, 35});
  // Head: a round face with long pointed ears.
  for (int y = 2; y <= 10; ++y) {
    for (int x = 10; x <= 21; ++x) {
      const float coverage = discCoverage(x, y, 16.0f, 6.5f, 5.2f);
      if (coverage <= 0) continue;
      canvas.cover(x, y, x < 16 ? skin : mixed(skin, skinDark, 0.5f), coverage);
    }
  }
  const int earRows[][3] = {{5, 6, 10}, {6, 7, 10}, {7, 9, 10}};  // row, from column, to column (left ear)
  for (const auto& ear : earRows) {
    for (int x = ear[1] - 2; x <= ear[2]; ++x) {
      if (ear[0] == 5 && x < ear[1]) continue;
      canvas.put(x, ear[0], skin, x == ear[1] - 2 ? 170 : 255);
      canvas.put(31 - x, ear[0], skinDark, x == ear[1] - 2 ? 170 : 255);
    }
  }
  // Eyes, brows and a toothy grin.
  const Colour eye{250, 226, 70};
  canvas.put(13, 6, eye, 255);
  canvas.put(14, 6, Colour{20, 20, 10}, 255);
  canvas.put(17, 6, eye, 255);
  canvas.put(18, 6, Colour{20, 20, 10}, 255);
  fillRect(13, 5, 14, 5, skinDark);
  fillRect(17, 5, 18, 5, skinDark);
  canvas.put(16, 7, skinDark, 255);
  fillRect(14, 9, 18, 9, Colour{60, 30, 25});
  canvas.put(15, 9, Colour{245, 240, 220}, 255);
  canvas.put(17, 9, Colour{245, 240, 220}, 255);
  outline(canvas, Colour{24, 34, 16}, 120);
  return canvas;
}

// ---- Icon ----

// `top` over `bottom` at (x, y), as the scene blends a sprite.
void drawOver(Canvas& bottom, const Canvas& top, int atX, int atY) {
  for (int y = 0; y < top.height; ++y) {
    for (int x = 0; x < top.width; ++x) {
      const std::uint32_t alpha = top.alphaAt(x, y);
      if (alpha != 0) bottom.cover(atX + x, atY + y, top.colourAt(x, y), alpha / 255.0f);
    }
  }
}

// Each pixel as a factor x factor square: pixel art stays crisp.
Canvas enlarged(const Canvas& from, int factor) {
  Canvas to(from.width * factor, from.height * factor);
  for (int y = 0; y < to.height; ++y) {
    for (int x = 0; x < to.width; ++x) to.pixels[y * to.width + x] = from.pixels[(y / factor) * from.width + x / factor];
  }
  return to;
}

// Each 2 x 2 square as one pixel, colours weighted by their alpha so that clear pixels lend
// the edge no dark fringe.
Canvas halved(const Canvas& from) {
  Canvas to(from.width / 2, from.height / 2);
  for (int y = 0; y < to.height; ++y) {
    for (int x = 0; x < to.width; ++x) {
      float alpha = 0;
      Colour sum{0, 0, 0};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const float a = static_cast<float>(from.alphaAt(2 * x + dx, 2 * y + dy));
          const Colour c = from.colourAt(2 * x + dx, 2 * y + dy);
          sum = {sum.r + c.r * a, sum.g + c.g * a, sum.b + c.b * a};
          alpha += a;
        }
      }
      if (alpha > 0) to.put(x, y, scaled(sum, 1 / alpha), static_cast<int>(std::lround(alpha / 4)));
    }
  }
  return to;
}

// The goblin on a grass block, its feet on the centre of the block's top face as in the scene.
Canvas paintIcon(const Canvas& grassBlock, const Canvas& goblin) {
  Canvas icon(32, 32);
  drawOver(icon, grassBlock, 8, 8);
  drawOver(icon, goblin, 0, 0);
  return icon;
}

// ---- Output ----

bool writeSprite(const std::filesystem::path& folder, const char* name, const Canvas& canvas) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string path = (folder / name).string();
  const std::vector<std::uint8_t> png =
      encodePngArgb(canvas.pixels.data(), canvas.width, canvas.height, canvas.width, true);
  ReplaceReport replaced;
  const int written = png.empty() ? ENOMEM : replaceFile(path.c_str(), png.data(), png.size(), ReplaceOptions{}, replaced);
  if (written != 0) {
    std::fprintf(stderr, "make-sprites: cannot write \"%s\": %s\n", path.c_str(), fileErrorText(written));
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path root = argc > 1 ? argv[1] : "assets";
  const std::filesystem::path icons = argc > 2 ? argv[2] : "packaging/icons";
  const std::filesystem::path blocks = root / "Ashvale";

  const BlockLook dirt{{138, 98, 62}, {112, 78, 50}, {86, 58, 38}, 0.22f, 3, 255};

  Canvas dirtBlock(16, 16);
  paintEarthCube(dirtBlock, 0, dirt);

  Canvas grassBlock(16, 24);
  paintCoveredCube(grassBlock, 8, dirt, Colour{96, 172, 62}, Colour{62, 128, 44}, 5, 0.8f);
  paintGrassBlades(grassBlock, Colour{150, 214, 96}, Colour{70, 140, 50}, 9);

  Canvas snowBlock(16, 16);
  paintCoveredCube(snowBlock, 0, dirt, Colour{244, 248, 255}, Colour{196, 212, 236}, 13, 0.6f);

  Canvas water(16, 16);
  paintWaterCube(water, Colour{84, 162, 232}, Colour{40, 102, 196}, 150, 170, 19);
  Canvas deepWater(16, 16);
  paintWaterCube(deepWater, Colour{36, 84, 170}, Colour{14, 40, 104}, 190, 205, 29);

  bool ok = true;
  ok &= writeSprite(blocks, "Tree_2.png", paintLeafyTree());
  ok &= writeSprite(blocks, "Tree_4 Snowy.png", paintSnowyPine());
  ok &= writeSprite(blocks, "Block_Dirt small.png", dirtBlock);
  ok &= writeSprite(blocks, "Block_Dirt_wGrass1 small.png", grassBlock);
  ok &= writeSprite(blocks, "Block_Water small.png", water);
  ok &= writeSprite(blocks, "Block_Dirt_wGrass1 and Snow small.png", snowBlock);
  ok &= writeSprite(blocks, "Block_Water Deep small.png", deepWater);
  const Canvas goblin = paintGoblin();
  ok &= writeSprite(root / "Thornkin", "Goblin_32x32.png", goblin);

  const Canvas icon = paintIcon(grassBlock, goblin);
  const struct {
    const char* folder;
    Canvas canvas;
  } iconSizes[] = {
      {"16x16", halved(icon)},          {"32x32", icon},
      {"48x48", halved(enlarged(icon, 3))}, {"64x64", enlarged(icon, 2)},
      {"128x128", enlarged(icon, 4)},   {"256x256", enlarged(icon, 8)},
  };
  for (const auto& size : iconSizes) ok &= writeSprite(icons / size.folder, "isoterra.png", size.canvas);
  return ok ? 0 : 1;
}
