// A file manager's list: a header that stays, and rows with a small icon,
// name, size, type and date on alternating shades, one row selected,
// scrolling `step` pixels per frame.
#include <array>
#include <cstdio>
#include <string>

#include "scene.h"
#include "words.h"

namespace xscenes {

namespace {

// Row height and header height, in pixels.
constexpr int kRow = 22, kHeader = 28;

struct Kind {
  const char* type;
  const char* extension;
  unsigned long colour;
};
// A kind with an empty extension is drawn as a folder and shows no size.
constexpr std::array<Kind, 6> kKinds = {{{"Folder", "", 0xe8b84a},
                                         {"PDF document", ".pdf", 0xd0413a},
                                         {"Spreadsheet", ".xlsx", 0x2f9a4f},
                                         {"Text", ".txt", 0x8a8a8a},
                                         {"Picture", ".jpg", 0x3b7dd8},
                                         {"Archive", ".zip", 0x9a6a3a}}};

void icon(Canvas& c, int x, int y, const Kind& k) {
  // The folder icon is a tab over a body; every other kind is a framed page with a coloured band.
  if (k.extension[0] == '\0') {
    c.fill({x, y + 2, 7, 3}, k.colour);
    c.fill({x, y + 4, 16, 11}, k.colour);
    return;
  }
  c.fill({x + 2, y, 12, 16}, 0xffffff);
  c.frame({x + 2, y, 12, 16}, 0x606060);
  c.fill({x + 4, y + 9, 8, 5}, k.colour);
}

void row(Canvas& c, long n, int top) {
  const int cw = c.charWidth(), base = top + kRow - 7;
  // One row in 37 is selected, starting with row 12: rows 12, 49 and 86.
  const bool selected = n % 37 == 12;
  c.fill({0, top, c.width(), kRow}, selected ? 0x3875d7 : n % 2 ? 0xf1f4f8 : 0xffffff);
  const unsigned long ink = selected ? 0xffffff : 0x202020, dim = selected ? 0xffffff : 0x707070;
  const Kind& k = kKinds[mix(n, 9) % kKinds.size()];
  icon(c, 12, top + 3, k);
  const std::string name =
      std::string(word(mix(n, 10))) + '_' + word(mix(n, 11)) + '_' + std::to_string(n) + k.extension;
  c.text(36, base, name, ink);
  char size[24] = "--";
  if (k.extension[0] != '\0')
    std::snprintf(size, sizeof size, "%u.%u kB", mix(n, 12) % 9000, mix(n, 13) % 10);
  const int sizeRight = c.width() / 2;
  // The size ends at the screen's middle: with a 6-pixel font, "12.3 kB" starts 42 pixels left of
  // it.
  c.text(sizeRight - static_cast<int>(std::string(size).size()) * cw, base, size, dim);
  c.text(sizeRight + 40, base, k.type, dim);
  char date[32];
  // The year runs from 2015 to 2025, the month from 1 to 12 and the day from 1 to 28.
  std::snprintf(date, sizeof date, "20%02u-%02u-%02u %02u:%02u", 15 + mix(n, 14) % 11, 1 + mix(n, 15) % 12,
                1 + mix(n, 16) % 28, mix(n, 17) % 24, mix(n, 18) % 60);
  c.text(sizeRight + 40 + 20 * cw, base, date, dim);
}

class FileList : public Scene {
 public:
  explicit FileList(int step) : step_(step) {}
  Rect paint(Canvas& c, long n) override {
    // The first row drawn is the one at the offset. With step 30, frame 1 has offset 30, so row 1
    // is drawn at y = 28 + 22 − 30 = 20, half under the header, and rows continue until they pass
    // the screen's bottom.
    const long offset = n * step_;
    const int top = n == 0 ? 0 : kHeader;
    for (long r = offset / kRow; r * kRow < offset + c.height() - kHeader; r++) {
      row(c, r, kHeader + static_cast<int>(r * kRow - offset));
    }
    drawHeader(c);  // over the row scrolled half under it
    // Frame 0 reports the whole screen; later frames report only the part below the header, which
    // does not change.
    return {0, top, c.width(), c.height() - top};
  }

 private:
  void drawHeader(Canvas& c) {
    const int cw = c.charWidth(), sizeRight = c.width() / 2;
    c.fill({0, 0, c.width(), kHeader}, 0xe4e4e4);
    c.fill({0, kHeader - 1, c.width(), 1}, 0xa0a0a0);
    c.text(36, 18, "Name", 0x202020);
    c.text(sizeRight - 4 * cw, 18, "Size", 0x202020);
    c.text(sizeRight + 40, 18, "Type", 0x202020);
    c.text(sizeRight + 40 + 20 * cw, 18, "Modified", 0x202020);
  }

  int step_;
};

}  // namespace

std::unique_ptr<Scene> fileList(int step) { return std::make_unique<FileList>(step); }

}  // namespace xscenes
