// Starts the application object on $DISPLAY and reports what it found, so
// that a test can watch the whole process: its output and its exit status.
#include <cstdio>

#include "motifapplication.h"

int main(int argc, char **argv) {
  MotifApplication app(&argc, argv, "ZEMO");
  printf("depth = %d\naverage width = %d\n", app.screenDepth, app.getAverageCharWidth());
  return 0;
}
