// The advertising list of the demo ("mkt/mkt.json") and its pictures: banners drawn pixel by
// pixel from a seed, so they need no fonts, no display and come out the same every time.
#include "Carousel.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

// 5x7 capitals and digits, one byte per row, bit 4 the leftmost column.
struct Glyph {
  char c;
  // Row 0 is the top; only the low five bits are read, column col testing the bit 0x10 >> col.
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
};

// Linear search; characters without an entry, such as space and lower case, return nullptr and
// drawText leaves their cell empty.
const Glyph *glyphOf(char c) {
  for (const Glyph &g : kFont)
    if (g.c == c) return &g;
  return nullptr;  // a blank
}

// Each set bit becomes a scale×scale block, and the pen moves 6×scale pixels per character, glyph
// or not. At the title's scale 9 a glyph is 45×63 and the pen moves 54, so an eleven-letter title
// started at x=40 ends at 40+10×54+45=625.
void drawText(QImage &img, const char *text, int x, int y, int scale, QRgb color) {
  for (const char *p = text; *p; ++p, x += 6 * scale) {
    const Glyph *g = glyphOf(*p);
    if (!g) continue;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col) {
        if (!(g->rows[row] & (0x10 >> col))) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            const int px = x + col * scale + dx, py = y + row * scale + dy;
            // Clips to the image instead of writing out of bounds.
            if (px >= 0 && py >= 0 && px < img.width() && py < img.height()) img.setPixel(px, py, color);
          }
      }
  }
}

struct Banner {
  const char *file;
  const char *title;
  const char *subtitle;
  QRgb from, to;  // background gradient, left to right
  int group;      // 1 for the older models, 2 for the others
  int timeMs;
};

// Each pixel gets three layers: the gradient, then light rings, then faint stripes on the left
// half. The text goes on top, and the result depends only on the banner and the seed.
QImage drawBanner(const Banner &b, uint32_t seed) {
  constexpr int kW = 900, kH = 200;
  QImage img(kW, kH, QImage::Format_RGB32);
  // Blends a toward c channel by channel, truncating: red 100 moved a quarter of the way toward
  // 255 gives 138.
  auto mix = [](QRgb a, QRgb c, double t) {
    return qRgb(int(qRed(a) + (qRed(c) - qRed(a)) * t), int(qGreen(a) + (qGreen(c) - qGreen(a)) * t),
                int(qBlue(a) + (qBlue(c) - qBlue(a)) * t));
  };
  // the seed moves the rings, so two seeds give two different sets of pictures
  const double cx = kW * 0.78 + double(seed % 61) - 30, cy = kH * 0.5;
  // The ring centre's x is 702 plus seed%61−30, so it falls between 672 and 732; the default seed
  // leaves 17, giving 689.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      QRgb c = mix(b.from, b.to, double(x) / (kW - 1));
      const double r = std::hypot(x - cx, y - cy);
      // Bands 5 pixels wide every 38 pixels of radius, only inside radius 170, lightened a quarter
      // of the way toward white.
      if (std::fmod(r, 38.0) < 5.0 && r < 170) c = mix(c, qRgb(255, 255, 255), 0.25);
      // Diagonal stripes 14 pixels wide, one in nine along x+y, darkened 8 percent, only left of
      // x=450.
      if (((x + y) / 14) % 9 == 0 && x < kW / 2) c = mix(c, qRgb(0, 0, 0), 0.08);
      img.setPixel(x, y, c);
    }
  // The title covers y 42 to 104 and the subtitle y 128 to 155, both inside the 200-pixel height.
  drawText(img, b.title, 40, 42, 9, qRgb(255, 255, 255));
  drawText(img, b.subtitle, 44, 128, 4, qRgb(255, 214, 90));
  return img;
}

constexpr Banner kBanners[] = {
    {"demo_ventra_v5.png", "VENTRA V5", "SERVICE PACK 41", qRgb(12, 52, 97), qRgb(31, 119, 180), 2, 5000},
    {"demo_diagnostico.png", "DIAGNOSTICO", "MAIS DE 1000 MONTADORAS", qRgb(120, 30, 20), qRgb(214, 96, 39), 2, 5000},
    {"demo_suporte.png", "SUPORTE", "ATUALIZE SEU SCANNER", qRgb(20, 90, 50), qRgb(60, 160, 90), 2, 5000},
    {"demo_checkline.png", "CHECKLINE", "LINHA CLASSICA", qRgb(60, 60, 70), qRgb(120, 120, 140), 1, 5000},
};

}  // namespace

// Banners are drawn and listed group by group, 1 then 2, so an entry with any other group would be
// left out. Returns 0, or 1 after printing the first path that failed; files already in mkt/ are
// not removed.
int BuildCarousel(const QString &filesDir, uint32_t seed) {
  const QString folder = filesDir + "/mkt/";
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
    return 1;
  }
  // ordered_json keeps insertion order, so the written text is the same on every run.
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (int group : {1, 2}) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const Banner &b : kBanners) {
      if (b.group != group) continue;
      const QString path = folder + b.file;
      if (!drawBanner(b, seed).save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
      }
      nlohmann::ordered_json item;
      item["time"] = b.timeMs;
      item["img"] = b.file;
      item["url"] = std::string("https://ventra.example/") + b.file;
      items.push_back(item);
    }
    nlohmann::ordered_json g;
    g["iD"] = group;
    g["items"] = items;
    groups.push_back(g);
  }
  nlohmann::ordered_json doc;
  doc["groups"] = groups;
  QFile f(folder + "mkt.json");
  const QByteArray text = QByteArray::fromStdString(doc.dump(2)) + "\n";
  // A short write counts as failure.
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
    std::fprintf(stderr, "cannot write %smkt.json\n", qPrintable(folder));
    return 1;
  }
  std::printf("advertising list: %zu pictures -> %s\n", std::size(kBanners), qPrintable(folder));
  return 0;
}
