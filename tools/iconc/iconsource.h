// The icon source language: one text file per built-in icon under
// data/icons/, read into a picture of application colour numbers.
//
// A source is a list of lines; '#' starts a comment, blank lines are skipped.
// The first command is "size W H". The others draw, in order, over a picture
// that starts in colour 0 (the dialog background):
//   fill C                    the whole picture
//   box X Y W H C             a filled rectangle
//   frame X Y W H C           the outline of a rectangle
//   oval X Y W H C            the filled ellipse inside a rectangle
//   line X1 Y1 X2 Y2 C        a straight line, both ends included
//   disk X Y R C              a filled circle around (X, Y)
//   ring X Y R C              the outline of that circle
//   poly C X1 Y1 X2 Y2 ...    a filled polygon (pixel centres inside it)
//   dither X Y W H C1 C2      C1 at the left blending into C2 at the right
//   text X Y S C WORDS        capital letters, digits and a few signs of the
//                             tool's own 5 x 7 font, S pixels a dot
//   rows X Y                  the lines up to "end" are pixels, one colour
//                             letter each; '_' keeps the pixel below
//   replace C1 C2             every pixel of colour C1 becomes C2
//   from NAME                 the picture of NAME.icon (same size) so far
//   look pressed              the pushed-in look of a button picture
//   look disabled             the greyed, etched look of an unusable one
// Shapes are clipped at the picture's edges; a "rows" block must fit.
//
// Colours are letters, one per application colour an icon may use:
//   .  0 background   k  2 black      w  3 white      r  4 red
//   g  5 green        b  6 blue       c  7 cyan       m  8 magenta
//   y  9 yellow       d 10 dark grey  e 11 grey       l 12 light grey
//   n 19 navy
#pragma once

#include <string>
#include <vector>

struct IconPicture {
  int width = 0;
  int height = 0;
  // width * height application colour numbers, row by row.
  std::vector<unsigned char> pixels;
};

// Reads directory/name.icon into *picture. On failure returns false with
// "file:line: reason" in *error.
bool IconSourceRead(const std::string &directory, const std::string &name, IconPicture *picture,
                    std::string *error);

// The same over a source already in memory; from-commands read their
// sources from directory.
bool IconSourceParse(const std::string &directory, const std::string &fileName, const std::string &text,
                     IconPicture *picture, std::string *error);

// The application colour number of a colour letter, or -1.
int IconSourceColour(char letter);
