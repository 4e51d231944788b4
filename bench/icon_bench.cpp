// Icon conversion against XPutImage: our conversion of the built-in icons
// to pixmaps (loading each by name, drawing runs of points per colour)
// beside uploading the same pixels with XPutImage into pixmaps of the same
// depth, each pass ended by XSync. Two workloads: all icons of the built-in
// set, and the 412 x 90 start-up picture alone. Runs on the 24-bit server
// that scripts/bench starts (KVO_TEST_DISPLAY_24, else DISPLAY).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "icon.h"
#include "iconlibrary.h"
#include "motifapplication.h"

namespace {

struct Screen24 {
  Display *display = nullptr;
  Window root = 0;
  GC gc = nullptr;
  unsigned long pixels[256] = {};

  ~Screen24() {
    if (gc != nullptr) XFreeGC(display, gc);
    if (display != nullptr) XCloseDisplay(display);
  }

  // Opens the server; an error text when it is missing or not 24 bits deep.
  std::string open() {
    const char *name = std::getenv("KVO_TEST_DISPLAY_24");
    if (name == nullptr) name = std::getenv("DISPLAY");
    display = name != nullptr ? XOpenDisplay(name) : nullptr;
    if (display == nullptr) return "no X server (run through scripts/bench)";
    int screen = DefaultScreen(display);
    if (DefaultDepth(display, screen) != 24) return "the X server is not 24 bits deep";
    root = RootWindow(display, screen);
    gc = XCreateGC(display, root, 0, nullptr);
    // The application's pixels of the colours 2 to 19 on this visual;
    // colours 0 and 1 as a dialog's grey and black.
    Visual *visual = DefaultVisual(display, screen);
    for (int i = 0; i < MOTIF_APP_COLOURS; i++) {
      const unsigned char *rgb = MotifBuiltInColours[i];
      unsigned int r = rgb[0], g = rgb[1], b = rgb[2];
      if (i == 0) r = g = b = 0xae;
      if (i == 1) r = g = b = 0;
      pixels[i] = MotifColourComponent(r, visual->red_mask) | MotifColourComponent(g, visual->green_mask) |
                  MotifColourComponent(b, visual->blue_mask);
    }
    return "";
  }
};

// The names of the built-in set in file order.
std::vector<std::string> builtInNames() {
  std::vector<std::string> names;
  IconLibrary *lib = IconLibSearchOpen(0);
  char name[ICON_LIB_NAME_MAX];
  int kind, size;
  while (lib != nullptr && IconLibSearchNext(lib, name, &kind, &size)) names.push_back(name);
  IconLibSearchClose(lib);
  return names;
}

// The reference's input: each icon's pixels already as a 24-bit image.
struct Upload {
  XImage *image;
  int width, height;
};

Upload makeUpload(Screen24 &screen, const std::string &name) {
  Icon icon(name.c_str(), (char)0);
  int screenNumber = DefaultScreen(screen.display);
  XImage *image = XCreateImage(screen.display, DefaultVisual(screen.display, screenNumber), 24, ZPixmap, 0, nullptr,
                               (unsigned int)icon.width, (unsigned int)icon.height, 32, 0);
  image->data = static_cast<char *>(std::malloc((size_t)image->bytes_per_line * icon.height));
  for (int y = 0; y < icon.height; y++)
    for (int x = 0; x < icon.width; x++) XPutPixel(image, x, y, screen.pixels[icon.GetIconPoint(x, y) & 255]);
  return Upload{image, icon.width, icon.height};
}

double secondsOf(const std::chrono::steady_clock::time_point &start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Frees the pixmaps of one pass, outside the timed part.
void freeAll(Screen24 &screen, std::vector<Pixmap> &made) {
  for (Pixmap p : made)
    if (p != 0) XFreePixmap(screen.display, p);
  made.clear();
  XSync(screen.display, False);
}

// Ours: loads and converts each icon by name; the seconds it took.
double convertAll(Screen24 &screen, const std::vector<std::string> &names) {
  std::vector<Pixmap> made;
  made.reserve(names.size());
  auto start = std::chrono::steady_clock::now();
  for (const std::string &name : names)
    made.push_back(IconServerLoadToBitmap(name.c_str(), screen.display, screen.root, screen.pixels[1],
                                          screen.pixels[0], 24, screen.pixels, nullptr, nullptr));
  XSync(screen.display, False);
  double seconds = secondsOf(start);
  freeAll(screen, made);
  return seconds;
}

// The reference: the same pixels uploaded whole into new pixmaps.
double uploadAll(Screen24 &screen, const std::vector<Upload> &uploads) {
  std::vector<Pixmap> made;
  made.reserve(uploads.size());
  auto start = std::chrono::steady_clock::now();
  for (const Upload &u : uploads) {
    Pixmap p = XCreatePixmap(screen.display, screen.root, (unsigned int)u.width, (unsigned int)u.height, 24);
    XPutImage(screen.display, p, screen.gc, u.image, 0, 0, 0, 0, (unsigned int)u.width, (unsigned int)u.height);
    made.push_back(p);
  }
  XSync(screen.display, False);
  double seconds = secondsOf(start);
  freeAll(screen, made);
  return seconds;
}

void BM_IconPixmaps(benchmark::State &state, bool splashOnly) {
  Screen24 screen;
  std::string error = screen.open();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<std::string> names = splashOnly ? std::vector<std::string>{"ulksplsh"} : builtInNames();
  if (names.empty()) {
    state.SkipWithError("no built-in icon set");
    return;
  }
  std::vector<Upload> uploads;
  for (const std::string &name : names) uploads.push_back(makeUpload(screen, name));
  double ours = 0, putImage = 0;
  // One benchmark iteration of many passes; --quick (read only once main
  // has run) makes it one.
  const int passCount = benchQuick ? 1 : 50;
  for (auto _ : state)
    for (int pass = 0; pass < passCount; pass++) {
      ours += convertAll(screen, names);
      putImage += uploadAll(screen, uploads);
    }
  for (Upload &u : uploads) XDestroyImage(u.image);
  double ratio = putImage > 0 ? ours / putImage : 0;
  double passes = (double)state.iterations() * passCount;
  state.counters["ours_ms"] = ours / passes * 1e3;
  state.counters["putimage_ms"] = putImage / passes * 1e3;
  state.counters["ratio"] = ratio;
  char line[200];
  std::snprintf(line, sizeof line, "Icons %-22s conversion takes %6.2fx the time of XPutImage (%.3f against %.3f ms)",
                splashOnly ? "412 x 90 start-up" : (std::to_string(names.size()) + " built-in").c_str(), ratio,
                ours / passes * 1e3, putImage / passes * 1e3);
  benchSummary(line);
}

const bool registered = [] {
  for (bool splashOnly : {false, true})
    benchmark::RegisterBenchmark(splashOnly ? "BM_IconPixmaps/splash" : "BM_IconPixmaps/all",
                                 [splashOnly](benchmark::State &state) { BM_IconPixmaps(state, splashOnly); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
