// The cell list against XmList: 100,000 text cells (with a width function
// that measures each text) loaded and cleared, in one batch and cell by
// cell, beside an XmList holding the same texts (XmListAddItems in one call,
// XmListAddItem one by one, XmListDeleteAllItems); and the removal of every
// cell one by one, last first, beside XmListDeletePos, at 10,000 and 100,000
// cells, so that the cost of the width rescan after each removal shows as
// it grows. Runs on the 24-bit server that scripts/bench starts
// (KVO_TEST_DISPLAY_24, else DISPLAY); nothing is realized, so neither side
// draws.
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <Xm/List.h>
#include <Xm/Xm.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "motifapplication.h"
#include "motifcelllist.h"
#include "motiflineform.h"

namespace {

constexpr int FULL_CELLS = 100000;
constexpr int QUICK_CELLS = 1000;

// One application for the whole program: the toolkit holds one per process.
// NULL, and the benchmark skipped, without a server.
MotifApplication *benchApplication(benchmark::State &state) {
  static MotifApplication *app = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const char *name = std::getenv("KVO_TEST_DISPLAY_24");
    if (name == nullptr) name = std::getenv("DISPLAY");
    Display *probe = name != nullptr ? XOpenDisplay(name) : nullptr;
    if (probe != nullptr) {
      XCloseDisplay(probe);
      setenv("DISPLAY", name, 1);
      static char program[] = "kvo_bench";
      static char *argv[] = {program, nullptr};
      static int argc = 1;
      app = new MotifApplication(&argc, argv, "ZEMO");
    }
  }
  if (app == nullptr) state.SkipWithError("no X server (run through scripts/bench)");
  return app;
}

// The texts and their compound strings, made once outside the timing.
struct Texts {
  std::vector<std::string> texts;
  std::vector<XmString> strings;
  explicit Texts(int n) {
    char line[40];
    for (int i = 0; i < n; i++) {
      std::snprintf(line, sizeof line, "/home/user%d/file %06d.txt", i % 97, i);
      texts.emplace_back(line);
    }
    for (const std::string &t : texts) strings.push_back(XmStringCreateLocalized(const_cast<char *>(t.c_str())));
  }
  ~Texts() {
    for (XmString s : strings) XmStringFree(s);
  }
};

int textWidth(void *font, void *data) {
  const char *text = static_cast<const char *>(data);
  return XTextWidth(static_cast<XFontStruct *>(font), text, int(std::strlen(text)));
}

// The two lists under one unrealized shell.
struct Lists {
  Widget shell;
  MotifLineForm *form;
  MotifCellList *cells;
  Widget xmList;
  explicit Lists(MotifApplication *app) {
    shell = XtVaCreatePopupShell("celllistbench", topLevelShellWidgetClass, app->topLevel, nullptr);
    form = new MotifLineForm(shell, "form");
    cells = new MotifCellList(form, "cells", app, 300, 260);
    *form += cells;
    cells->setGetCellWidthFunction(textWidth, app->defaultFont);
    xmList = XmCreateList(form->getWidget(), const_cast<char *>("xmlist"), nullptr, 0);
    XtManageChild(xmList);
  }
  ~Lists() {
    delete form;
    XtDestroyWidget(shell);
  }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void loadCells(MotifCellList *cells, const Texts &t, bool batch) {
  if (batch) cells->startAdding();
  for (size_t i = 0; i < t.texts.size(); i++)
    cells->addCellEntry(const_cast<char *>(t.texts[i].c_str()), nullptr, int(i));
  if (batch) cells->endAdding();
}

void loadXmList(Widget list, Texts &t, bool batch) {
  if (batch) {
    XmListAddItems(list, t.strings.data(), int(t.strings.size()), 0);
  } else {
    for (XmString s : t.strings) XmListAddItem(list, s, 0);
  }
}

void report(benchmark::State &state, const char *what, double ours, double motif) {
  double ratio = motif > 0 ? ours / motif : 0;
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["xmlist_ms"] = motif * 1e3;
  state.counters["ratio"] = ratio;
  char line[240];
  std::snprintf(line, sizeof line, "Cell list %-40s takes %7.3fx the time of XmList (%.1f against %.1f ms)", what,
                ratio, ours * 1e3, motif * 1e3);
  benchSummary(line);
}

// Load and clear: in one batch beside XmListAddItems, or cell by cell beside
// XmListAddItem; both cleared at once.
void BM_CellListLoad(benchmark::State &state, bool batch) {
  MotifApplication *app = benchApplication(state);
  if (app == nullptr) return;
  const int n = benchQuick ? QUICK_CELLS : FULL_CELLS;
  Texts texts(n);
  Lists lists(app);
  double ours = 0, motif = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    loadCells(lists.cells, texts, batch);
    lists.cells->removeAllCellEntries();
    ours += secondsSince(start);
    start = std::chrono::steady_clock::now();
    loadXmList(lists.xmList, texts, batch);
    XmListDeleteAllItems(lists.xmList);
    motif += secondsSince(start);
  }
  double runs = double(state.iterations());
  std::string what = std::to_string(n) + (batch ? " loaded in a batch, cleared" : " loaded one by one, cleared");
  report(state, what.c_str(), ours / runs, motif / runs);
}

// Removal one by one, last first, after a batch load (every width known, so
// each removal rescans the widths).
void BM_CellListRemoveEach(benchmark::State &state, int fullCount) {
  MotifApplication *app = benchApplication(state);
  if (app == nullptr) return;
  const int n = benchQuick ? fullCount / 100 : fullCount;
  Texts texts(n);
  Lists lists(app);
  double ours = 0, motif = 0;
  for (auto _ : state) {
    loadCells(lists.cells, texts, true);
    loadXmList(lists.xmList, texts, true);
    auto start = std::chrono::steady_clock::now();
    for (int i = n - 1; i >= 0; i--) lists.cells->removeCellEntry(i);
    ours += secondsSince(start);
    start = std::chrono::steady_clock::now();
    for (int i = n; i >= 1; i--) XmListDeletePos(lists.xmList, i);
    motif += secondsSince(start);
  }
  if (lists.cells->getNumberOfCells() != 0) state.SkipWithError("cells left after the removal");
  double runs = double(state.iterations());
  std::string what = std::to_string(n) + " removed one by one";
  report(state, what.c_str(), ours / runs, motif / runs);
}

const bool registered = [] {
  for (bool batch : {true, false})
    benchmark::RegisterBenchmark(batch ? "BM_CellListLoad/batch" : "BM_CellListLoad/each",
                                 [batch](benchmark::State &state) { BM_CellListLoad(state, batch); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  for (int count : {10000, 100000})
    benchmark::RegisterBenchmark(("BM_CellListRemoveEach/" + std::to_string(count)).c_str(),
                                 [count](benchmark::State &state) { BM_CellListRemoveEach(state, count); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
