// Reads an icon source (see iconsource.h) and draws its picture.
#include "iconsource.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// One source reads another through "from"; a longer chain is a loop.
const int kMaxFromDepth = 8;

// Coordinates, sizes and radii lie within this many pixels of 0, so that no
// shape runs for long or overflows outside the largest picture.
const int kMaxCoordinate = 8192;

// The tool's own 5 x 7 capital letters, digits and signs, top row first.
struct Glyph {
  char c;
  // Seven rows of five cells; '#' paints a cell and any other character leaves the picture below
  // it as it was.
  const char *rows[7];
};

// Characters are matched exactly, so small letters are not found. The blank has an entry of its
// own, without which words could not be separated.
const Glyph kFont[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

const Glyph *findGlyph(char c) {
  for (const Glyph &g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

// A 4 x 4 ordered-dither threshold matrix (values 0 to 15).
const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Brightness of the application colours an icon may use, for the disabled
// look (0 to 255; colour 0 is the background and never recoloured).
int brightness(int colour) {
  // The numbers are the ones IconSourceColour returns. Only the side of 160 matters to disabled():
  // cyan, light grey, yellow and white lie above it, the rest below.
  switch (colour) {
    case 2: return 0;      // black
    case 3: return 255;    // white
    case 4: return 76;     // red
    case 5: return 150;    // green
    case 6: return 29;     // blue
    case 7: return 179;    // cyan
    case 8: return 105;    // magenta
    case 9: return 226;    // yellow
    case 10: return 80;    // dark grey
    case 11: return 128;   // grey
    case 12: return 170;   // light grey
    case 19: return 15;    // navy
    default: return 128;
  }
}

// Draws into a picture it does not own. Shapes reach the pixels through put(), which drops
// whatever falls outside, so they may overlap the border. Width and height are read anew at each
// call, which lets a canvas be made before the picture has its size.
class Canvas {
 public:
  explicit Canvas(IconPicture *picture) : p_(picture) {}

  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < p_->width && y < p_->height; }
  void put(int x, int y, int c) {
    // Rows are stored one after another from the top. The cast comes before the multiplication so
    // that the index is computed in size_t.
    if (inside(x, y)) p_->pixels[(size_t)y * p_->width + x] = (unsigned char)c;
  }
  int get(int x, int y) const { return inside(x, y) ? p_->pixels[(size_t)y * p_->width + x] : 0; }

  void box(int x, int y, int w, int h, int c) {
    // The loop bounds are clipped, not just the pixels, so a huge box costs no more than the
    // picture. With x = -3 and w = 5, columns 0 and 1 are painted; a width or height of 0 or less
    // paints nothing.
    for (int j = std::max(y, 0); j < std::min(y + h, p_->height); j++)
      for (int i = std::max(x, 0); i < std::min(x + w, p_->width); i++) put(i, j, c);
  }

  void frame(int x, int y, int w, int h, int c) {
    // With a width of 0 the right edge x + w - 1 would lie left of x, and line() would draw
    // backwards instead of drawing nothing.
    if (w <= 0 || h <= 0) return;
    line(x, y, x + w - 1, y, c);
    line(x, y + h - 1, x + w - 1, y + h - 1, c);
    line(x, y, x, y + h - 1, c);
    line(x + w - 1, y, x + w - 1, y + h - 1, c);
  }

  // Bresenham's line in any direction, both ends included. dy is kept negative, so err weighs the
  // two axes against each other. From (0,0) to (3,1), err starts at 2 and the pixels are (0,0),
  // (1,0), (2,1) and (3,1).
  void line(int x1, int y1, int x2, int y2, int c) {
    int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
      put(x1, y1, c);
      if (x1 == x2 && y1 == y2) break;
      // Taken once before both tests, since the first branch changes err. When both tests hold,
      // the step is diagonal.
      int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x1 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y1 += sy;
      }
    }
  }

  // Pixels whose squared distance from the centre is at most r * r + r:
  // round circles without spikes at the four ends.
  static bool inDisk(int dx, int dy, int r) { return r >= 0 && dx * dx + dy * dy <= r * r + r; }

  // Radius 0 gives one pixel, radius 1 a full 3 by 3 square (1 + 1 <= 2), and radius 2 a 5 by 5
  // square without its corners (4 + 4 > 6). A negative radius draws nothing.
  void disk(int cx, int cy, int r, int c) {
    for (int y = std::max(cy - r, 0); y <= std::min(cy + r, p_->height - 1); y++)
      for (int x = std::max(cx - r, 0); x <= std::min(cx + r, p_->width - 1); x++)
        if (inDisk(x - cx, y - cy, r)) put(x, y, c);
  }

  // The disk of radius r without the disk of radius r - 1. At radius 0 the inner radius is -1,
  // which inDisk() refuses, so the centre pixel remains.
  void ring(int cx, int cy, int r, int c) {
    for (int y = std::max(cy - r, 0); y <= std::min(cy + r, p_->height - 1); y++)
      for (int x = std::max(cx - r, 0); x <= std::min(cx + r, p_->width - 1); x++)
        if (inDisk(x - cx, y - cy, r) && !inDisk(x - cx, y - cy, r - 1)) put(x, y, c);
  }

  // Pixel centres inside the ellipse that fills the box.
  void oval(int x, int y, int w, int h, int c) {
    if (w <= 0 || h <= 0) return;
    // Doubles let the centre fall between two pixels when a side is even.
    double a = w / 2.0, b = h / 2.0, cx = x + a, cy = y + b;
    for (int j = std::max(y, 0); j < std::min(y + h, p_->height); j++)
      for (int i = std::max(x, 0); i < std::min(x + w, p_->width); i++) {
        // Offset from the centre as a fraction of the half axis. In a 4 by 4 box the corner pixel
        // gives -0.75 both ways, 0.5625 * 2 = 1.125, and is left out; its neighbour in the row
        // gives 0.625 and is drawn.
        double dx = (i + 0.5 - cx) / a, dy = (j + 0.5 - cy) / b;
        if (dx * dx + dy * dy <= 1.0) put(i, j, c);
      }
  }

  // Even-odd rule on pixel centres (a centre on an edge counts as inside),
  // then the outline so that thin shapes keep their edges.
  void poly(const std::vector<int> &xy, int c) {
    size_t n = xy.size() / 2;
    for (int y = 0; y < p_->height; y++) {
      double py = y + 0.5;
      for (int x = 0; x < p_->width; x++) {
        double px = x + 0.5;
        bool in = false;
        // j trails i by one and starts at the last corner, so the closing edge is tested without
        // repeating the first point in the source.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
          double xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
          // Counts edges crossed to the right of the centre. Corners are whole numbers and py ends
          // in .5, so no corner lies on the scan line. Level edges fail the first test, which also
          // keeps yj - yi from being 0 in the division. The 1e-9 absorbs rounding when the centre
          // is on the edge.
          if ((yi > py) != (yj > py) && px <= (xj - xi) * (py - yi) / (yj - yi) + xi + 1e-9) in = !in;
        }
        if (in) put(x, y, c);
      }
    }
    // The outline runs through the corner pixels themselves. A square from (0,0) to (4,4) is
    // filled in columns 0 to 3, and the outline adds column and row 4, so it covers 5 by 5 pixels.
    for (size_t i = 0, j = n - 1; i < n; j = i++) line(xy[2 * j], xy[2 * j + 1], xy[2 * i], xy[2 * i + 1], c);
  }

  void dither(int x, int y, int w, int h, int c1, int c2) {
    for (int j = std::max(y, 0); j < std::min(y + h, p_->height); j++)
      for (int i = std::max(x, 0); i < std::min(x + w, p_->width); i++) {
        // Share of c2 in sixteenths, 0 at the left edge, 16 at the right.
        int share = w > 1 ? (i - x) * 16 / (w - 1) : 0;
        // A pixel takes c2 when its threshold is below the share: at share 8 the thresholds 0 to 7
        // pass, half of the matrix. Indexing by picture position instead of box position keeps the
        // pattern in step between neighbouring boxes. A box one pixel wide has share 0 and is all
        // c1.
        put(i, j, kBayer[j & 3][i & 3] < share ? c2 : c1);
      }
  }

  // Each font cell becomes a square of s by s pixels, so s must be at least 1, which the caller
  // checks. On an unknown character it stops with *bad set, and the letters before it stay drawn.
  bool text(int x, int y, int s, int c, const std::string &words, std::string *bad) {
    for (char ch : words) {
      const Glyph *g = findGlyph(ch);
      if (g == nullptr) {
        *bad = std::string("no letter '") + ch + "' in the font";
        return false;
      }
      for (int r = 0; r < 7; r++)
        for (int k = 0; k < 5; k++)
          if (g->rows[r][k] == '#') box(x + k * s, y + r * s, s, s, c);
      // Five cells of letter and one of gap: at scale 2 the next letter starts 12 pixels further
      // on.
      x += 6 * s;
    }
    return true;
  }

  // Works on all pixels drawn so far, the background colour 0 included; later commands are not
  // affected.
  void replace(int from, int to) { std::replace(p_->pixels.begin(), p_->pixels.end(), (unsigned char)from, (unsigned char)to); }

  // Pushed in: the picture moves one pixel right and down; a dark edge
  // at the top and left, a white one at the bottom and right.
  void pressed() {
    // Pixels are read from a copy, because shifting in place would read pixels already
    // overwritten. The last row and column drop out of the picture.
    std::vector<unsigned char> old = p_->pixels;
    int w = p_->width, h = p_->height;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) put(x, y, x > 0 && y > 0 ? old[(size_t)(y - 1) * w + x - 1] : 0);
    // Dark edges take the whole top row and left column. The white ones start at 1, so the top
    // right and bottom left corners stay dark.
    line(0, 0, w - 1, 0, 10);
    line(0, 0, 0, h - 1, 10);
    line(1, h - 1, w - 1, h - 1, 3);
    line(w - 1, 1, w - 1, h - 1, 3);
  }

  // Greyed and etched: every drawn pixel becomes grey (dark colours) or
  // light grey (bright ones), with a white copy one pixel down and right
  // where the background shows.
  void disabled() {
    // The copy keeps the white pixels added below from being taken for drawn ones, which would
    // spread the etching diagonally.
    std::vector<unsigned char> old = p_->pixels;
    int w = p_->width, h = p_->height;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        int c = old[(size_t)y * w + x];
        if (c != 0) {
          // Green at 150 becomes grey, light grey at 170 stays light grey. White is a drawn colour
          // too and turns light grey.
          put(x, y, brightness(c) < 160 ? 11 : 12);
        } else if (x > 0 && y > 0 && old[(size_t)(y - 1) * w + x - 1] != 0) {
          put(x, y, 3);
        }
      }
  }

 private:
  IconPicture *p_;
};

// Reads one source file; each file reached through "from" gets a parser of its own, with its own
// line count. The two strings are held by reference and must outlive the parser.
struct Parser {
  const std::string &directory;
  const std::string &fileName;
  int depth;
  std::string *error;
  int lineNumber = 0;

  // Returns false in every case, so callers can report and leave in one statement. Once it has
  // been called, the caller must not call it again, or the first message is lost.
  bool fail(const std::string &reason) {
    *error = fileName + ":" + std::to_string(lineNumber) + ": " + reason;
    return false;
  }

  bool inRange(int v) { return (v >= -kMaxCoordinate && v <= kMaxCoordinate) || fail("a number out of range"); }

  // On an unknown letter *c is left at -1, so it may be used only after true is returned.
  bool colour(const std::string &word, int *c) {
    if (word.size() != 1 || (*c = IconSourceColour(word[0])) < 0) return fail("unknown colour '" + word + "'");
    return true;
  }

  // Reads count integers, then count colours, from the words after the
  // command; nothing may follow.
  bool args(std::istringstream &in, int count, int *numbers, int colours, int *cs) {
    for (int i = 0; i < count; i++) {
      // The read fails for a word that is not a number as well as for a missing one, and both get
      // this message.
      if (!(in >> numbers[i])) return fail("a number is missing");
      if (!inRange(numbers[i])) return false;
    }
    for (int i = 0; i < colours; i++) {
      std::string w;
      if (!(in >> w)) return fail("a colour is missing");
      if (!colour(w, &cs[i])) return false;
    }
    std::string rest;
    if (in >> rest) return fail("unexpected '" + rest + "'");
    return true;
  }

  // Carries out the commands in order, each drawing over the results of those before it. It stops
  // at the first error, and the picture then keeps what was drawn up to that point.
  bool run(const std::string &text, IconPicture *picture) {
    std::istringstream lines(text);
    std::string line;
    bool sized = false;
    Canvas canvas(picture);
    while (std::getline(lines, line)) {
      lineNumber++;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream in(line);
      std::string command;
      if (!(in >> command) || command[0] == '#') continue;
      int n[8], c[2];
      if (command == "size") {
        // Refused because the assign below would wipe what has been drawn.
        if (sized) return fail("a second size");
        if (!args(in, 2, n, 0, c)) return false;
        if (n[0] < 1 || n[1] < 1 || n[0] > 4096 || n[1] > 4096) return fail("size out of range");
        picture->width = n[0];
        picture->height = n[1];
        picture->pixels.assign((size_t)n[0] * n[1], 0);
        sized = true;
        continue;
      }
      if (!sized) return fail("size must come first");
      if (command == "fill") {
        if (!args(in, 0, n, 1, c)) return false;
        canvas.box(0, 0, picture->width, picture->height, c[0]);
      } else if (command == "box" || command == "frame") {
        if (!args(in, 4, n, 1, c)) return false;
        if (command == "box") canvas.box(n[0], n[1], n[2], n[3], c[0]);
        else canvas.frame(n[0], n[1], n[2], n[3], c[0]);
      } else if (command == "oval") {
        if (!args(in, 4, n, 1, c)) return false;
        canvas.oval(n[0], n[1], n[2], n[3], c[0]);
      } else if (command == "line") {
        if (!args(in, 4, n, 1, c)) return false;
        canvas.line(n[0], n[1], n[2], n[3], c[0]);
      } else if (command == "disk" || command == "ring") {
        if (!args(in, 3, n, 1, c)) return false;
        if (command == "disk") canvas.disk(n[0], n[1], n[2], c[0]);
        else canvas.ring(n[0], n[1], n[2], c[0]);
      } else if (command == "dither") {
        if (!args(in, 4, n, 2, c)) return false;
        canvas.dither(n[0], n[1], n[2], n[3], c[0], c[1]);
      } else if (command == "replace") {
        if (!args(in, 0, n, 2, c)) return false;
        canvas.replace(c[0], c[1]);
      } else if (command == "poly") {
        std::string w;
        // An empty w means that no word was there. Otherwise colour() has already reported the bad
        // word, and its message must stand.
        if (!(in >> w) || !colour(w, &c[0])) return w.empty() ? fail("a colour is missing") : false;
        std::vector<int> xy;
        int v;
        while (in >> v) {
          if (!inRange(v)) return false;
          xy.push_back(v);
        }
        // The loop ends when a read fails. At the end of the line that is the normal finish; a
        // word such as "x" stops it earlier, without eof.
        if (!in.eof()) return fail("a coordinate is not a number");
        if (xy.size() < 6 || xy.size() % 2 != 0) return fail("a polygon needs three or more points");
        canvas.poly(xy, c[0]);
      } else if (command == "text") {
        // Not read through args(), which refuses words after the colour, while here the rest of
        // the line is the text. Blanks before the text are skipped, those inside it are kept.
        if (!(in >> n[0] >> n[1] >> n[2])) return fail("a number is missing");
        if (!inRange(n[0]) || !inRange(n[1]) || !inRange(n[2])) return false;
        std::string w;
        if (!(in >> w) || !colour(w, &c[0])) return w.empty() ? fail("a colour is missing") : false;
        std::string words;
        std::getline(in >> std::ws, words);
        if (words.empty()) return fail("no text");
        std::string bad;
        // A scale below 1 skips the call to text(), so bad stays empty, and that chooses the
        // message.
        if (n[2] < 1 || !canvas.text(n[0], n[1], n[2], c[0], words, &bad)) return fail(bad.empty() ? "bad scale" : bad);
      } else if (command == "rows") {
        if (!args(in, 2, n, 0, c)) return false;
        // Hands over the line stream itself: rows() takes the lines up to "end", and this loop
        // goes on after them.
        if (!rows(lines, n[0], n[1], &canvas, picture)) return false;
      } else if (command == "from") {
        std::string name, rest;
        if (!(in >> name) || (in >> rest)) return fail("from takes one icon name");
        if (!from(name, picture)) return false;
      } else if (command == "look") {
        std::string look, rest;
        if (!(in >> look) || (in >> rest)) return fail("look takes one word");
        // A look changes only what is already drawn, so commands after it paint over the result in
        // plain colours.
        if (look == "pressed") canvas.pressed();
        else if (look == "disabled") canvas.disabled();
        else return fail("unknown look '" + look + "'");
      } else {
        return fail("unknown command '" + command + "'");
      }
    }
    if (!sized) return fail("no size");
    return true;
  }

  // Paints one source line per picture row, from (x, y) downwards, and succeeds only on reaching
  // "end". It counts lines in the shared lineNumber so that later messages stay right.
  bool rows(std::istringstream &lines, int x, int y, Canvas *canvas, IconPicture *picture) {
    std::string line;
    int row = y;
    while (std::getline(lines, line)) {
      lineNumber++;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) return fail("an empty line inside rows");
      // Indentation is dropped, so the first visible character lands in column x; a gap at the
      // left has to be written with '_'.
      line.erase(0, start);
      // Tested before the range check, so a block that fills the picture to its last row can still
      // be closed. The letters e, n and d are colours too, but a row of exactly these three is
      // read as the end.
      if (line == "end") return true;
      if (row < 0 || row >= picture->height || x < 0 || x + (int)line.size() > picture->width)
        return fail("rows run outside the picture");
      for (size_t i = 0; i < line.size(); i++) {
        // '_' leaves the pixel as it is, unlike '.', which paints the background colour 0.
        if (line[i] == '_') continue;
        int c = IconSourceColour(line[i]);
        if (c < 0) return fail(std::string("unknown colour '") + line[i] + "'");
        canvas->put(x + (int)i, row, c);
      }
      row++;
    }
    return fail("rows without end");
  }

  bool from(const std::string &name, IconPicture *picture) {
    // The file first read has depth 0, so up to eight files can be nested below it; a "from" in
    // the eighth fails here. This is what ends a file that names itself.
    if (depth >= kMaxFromDepth) return fail("from runs in a loop");
    std::ifstream in(directory + "/" + name + ".icon", std::ios::binary);
    if (!in) return fail("cannot read " + name + ".icon");
    std::ostringstream text;
    text << in.rdbuf();
    IconPicture base;
    // The braces matter: they keep the temporary file name alive as long as inner, whose member is
    // a reference. Passing it through a constructor would leave that reference dangling.
    Parser inner{directory, name + ".icon", depth + 1, error};
    // Returned without fail(), so the message keeps the file and line of the inner source.
    if (!inner.run(text.str(), &base)) return false;
    // Only the pixels are taken over, so they must match the width and height already set here.
    if (base.width != picture->width || base.height != picture->height) return fail(name + " has another size");
    // Replaces the whole picture, so anything drawn before the "from" is gone.
    picture->pixels = base.pixels;
    return true;
  }
};

}  // namespace

// Gives -1 for a character that is no colour. 0 is a valid result, the background, so callers must
// test for less than 0.
int IconSourceColour(char letter) {
  switch (letter) {
    case '.': return 0;
    case 'k': return 2;
    case 'w': return 3;
    case 'r': return 4;
    case 'g': return 5;
    case 'b': return 6;
    case 'c': return 7;
    case 'm': return 8;
    case 'y': return 9;
    case 'd': return 10;
    case 'e': return 11;
    case 'l': return 12;
    case 'n': return 19;
    default: return -1;
  }
}

// Starts from an empty picture, whatever the caller passed in. The text comes from the caller;
// directory is used only to find files named by "from", and fileName only in messages.
bool IconSourceParse(const std::string &directory, const std::string &fileName, const std::string &text,
                     IconPicture *picture, std::string *error) {
  *picture = IconPicture();
  Parser parser{directory, fileName, 0, error};
  return parser.run(text, picture);
}

bool IconSourceRead(const std::string &directory, const std::string &name, IconPicture *picture,
                    std::string *error) {
  std::ifstream in(directory + "/" + name + ".icon", std::ios::binary);
  if (!in) {
    *error = directory + "/" + name + ".icon: cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return IconSourceParse(directory, name + ".icon", text.str(), picture, error);
}
