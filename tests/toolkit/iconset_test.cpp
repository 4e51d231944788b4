// Tests of the built-in icon set: the bytes of icon_memory_datei record by
// record, reading it through the library, the drawing tool that makes it
// (two runs give the same bytes, and they are the bytes compiled in), and
// the icon source language the pictures are drawn in.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "icon.h"
#include "iconlibrary.h"
#include "iconsource.h"
#include "scratch_directory.h"

namespace {

// Checks one set of pictures from several sides: as raw bytes in memory, through the library's
// open, read and search calls, as decoded pixels, and as output of the drawing tool run as a child
// process. The table of names and sizes below drives the byte walk, the search and the picture
// comparison, so its order must match the records in memory. The tests that read the library or
// run the tool work in a scratch directory, where no library file can take the place of the
// built-in one. The last group leaves files mostly aside and parses drawing sources given as
// strings, comparing pixels as letters and errors as exact text.
struct Expected {
  const char *name;
  int width, height;
};

// The set in library file order, with each icon's size.
const Expected kSet[] = {
    {"selecta", 12, 12},  {"selectp", 12, 12},  {"password", 32, 32}, {"passold", 32, 32},  {"selectf", 12, 12},
    {"selectn", 12, 12},  {"bkup", 40, 40},     {"bkupp", 40, 40},    {"bkupx", 40, 40},    {"rest", 40, 40},
    {"restp", 40, 40},    {"restx", 40, 40},    {"arch", 40, 40},     {"archp", 40, 40},    {"archx", 40, 40},
    {"ret", 40, 40},      {"retp", 40, 40},     {"retx", 40, 40},     {"start", 40, 40},    {"startp", 40, 40},
    {"ulksplsh", 412, 90}, {"option32", 32, 32}, {"filedel", 32, 32}, {"inact12", 12, 12},  {"bkarch", 48, 48},
    {"rdest", 32, 32},    {"uview32", 32, 32},  {"plcyinf", 32, 32},  {"info32", 32, 32},   {"search", 32, 32},
    {"alist", 32, 32},    {"coninfo", 32, 32},  {"prompt", 32, 32},   {"rrest", 32, 32},    {"descrip", 12, 12},
    {"drive", 12, 12},    {"file", 12, 12},     {"machine", 12, 12},  {"network", 12, 12},  {"descrp32", 32, 32},
    {"drive32", 32, 32},  {"file32", 32, 32},   {"machin32", 32, 32}, {"netwrk32", 32, 32}, {"fexist", 32, 32},
    {"tbinfo", 24, 24},   {"tbmagnif", 24, 24}, {"tbsel", 24, 24},    {"tbdesel", 24, 24},  {"tbactiv", 24, 24},
    {"tbinact", 24, 24},  {"ulkfold1", 12, 12}, {"ulkfold2", 12, 12}, {"ulkfld32", 32, 32}, {"archive", 40, 40},
    {"backup", 40, 40},   {"retriev", 40, 40},  {"restore", 40, 40},  {"startup", 40, 40},  {"archivex", 40, 40},
    {"backupx", 40, 40},  {"retrievx", 40, 40}, {"restorex", 40, 40}, {"startupx", 40, 40}, {"lightneu", 32, 32},
    {"lightrcv", 32, 32}, {"lightsnd", 32, 32}, {"activ24", 24, 24},  {"point24", 24, 24},  {"point32", 32, 32},
    {"option24", 24, 24}, {"inact24", 24, 24},  {"rest24", 24, 24},   {"arch24", 24, 24},   {"adel24", 24, 24},
    {"bkup24", 24, 24},   {"est24", 24, 24},    {"ret24", 24, 24},    {"filton24", 24, 24}, {"fltoff24", 24, 24},
};

// The application colour table that every record carries in entries 0 to
// 19 (rows 0 and 1 are never drawn with).
const unsigned char kColours[20][3] = {
    {255, 0, 0},   {0, 255, 0},     {0, 0, 0},       {255, 255, 255}, {255, 0, 0},
    {0, 255, 0},   {0, 0, 255},     {0, 255, 255},   {255, 0, 255},   {255, 255, 0},
    {80, 80, 80},  {128, 128, 128}, {170, 170, 170}, {255, 128, 128}, {128, 255, 128},
    {128, 128, 255}, {128, 255, 255}, {255, 255, 128}, {255, 128, 255}, {0, 0, 128},
};

// Assembles the value low byte first, whatever the byte order of the machine: the bytes CA 2C 01
// 00 give 77002. Each byte becomes unsigned before its shift, so that one of 128 or more moved up
// by 24 does not run into a sign bit.
unsigned int getInt(const unsigned char *p) {
  return (unsigned int)p[0] | (unsigned int)p[1] << 8 | (unsigned int)p[2] << 16 | (unsigned int)p[3] << 24;
}

// The array is of plain char, which may be signed. Read as unsigned, a byte of 128 or more stays
// positive in getInt and in the pixel checks.
const unsigned char *builtIn() { return reinterpret_cast<const unsigned char *>(icon_memory_datei); }

// Pixel values are row numbers of the colour table. 0 counts as allowed because it stands for the
// background, not for the colour in row 0; row 1 and rows 13 to 18 must not occur in a picture.
bool allowedColour(unsigned char c) { return c == 0 || (c >= 2 && c <= 12) || c == 19; }

// Walks the records by their own length fields, from the 8-byte signature to the terminator.
// Checks that later reads depend on are ASSERTs, because a wrong length would send the pointers
// that follow to the wrong place; the rest are EXPECTs, so one run can report several differences.
TEST(BuiltInIconSet, HoldsEightyIndexedRecordsInFileOrderWithTheirSizes) {
  ASSERT_EQ(icon_memory_datei_size, 178746ul);
  const unsigned char *data = builtIn();
  ASSERT_EQ(memcmp(data, "NCC-1701", 8), 0);
  unsigned long pos = 8;
  for (const Expected &e : kSet) {
    SCOPED_TRACE(e.name);
    ASSERT_LE(pos + 16, icon_memory_datei_size);
    unsigned int l = getInt(data + pos), a = getInt(data + pos + 4), n = getInt(data + pos + 8);
    // The two lengths nest: a counts what follows its own field, and l counts the same bytes plus
    // the 4 of that field.
    EXPECT_EQ(l, a + 4);
    // The stored name length includes the closing zero byte, so "file" is stored with 5. The kind
    // field begins right after that byte, which makes its place depend on this number.
    ASSERT_EQ(n, strlen(e.name) + 1);
    EXPECT_EQ(memcmp(data + pos + 12, e.name, n), 0);
    const unsigned char *kind = data + pos + 12 + n;
    EXPECT_EQ(getInt(kind), 77002u);
    const unsigned char *payload = kind + 4;
    unsigned long pixels = (unsigned long)e.width * e.height;
    // Taking the name length field (4), the name (n) and the kind field (4) from a leaves the
    // payload: three integers, 256 colours of 3 bytes and one byte a pixel. For "file" that is 12
    // + 768 + 144 = 924, with a = 937.
    ASSERT_EQ(a - 8 - n, 12 + 768 + pixels);
    EXPECT_EQ(getInt(payload), (unsigned)e.width);
    EXPECT_EQ(getInt(payload + 4), (unsigned)e.height);
    EXPECT_EQ(getInt(payload + 8), 20u);
    EXPECT_EQ(memcmp(payload + 12, kColours, sizeof kColours), 0);
    // The colour table has a fixed length of 256 entries although 20 are in use. Joining the three
    // bytes of an entry with OR gives 0 only if each of them is 0.
    for (int i = 20; i < 256; i++) EXPECT_EQ(payload[12 + 3 * i] | payload[13 + 3 * i] | payload[14 + 3 * i], 0);
    const unsigned char *p = payload + 12 + 768;
    // Bad pixels are counted and reported once for each icon, as a check on every pixel could
    // print thousands of lines for one wrong picture.
    int bad = 0;
    for (unsigned long i = 0; i < pixels; i++)
      if (!allowedColour(p[i])) bad++;
    EXPECT_EQ(bad, 0) << "pixels outside the colours 0, 2 to 12 and 19";
    // l does not include its own 4 bytes. For "file" l is 941, so the next record starts 945 bytes
    // further on.
    pos += 4 + l;
  }
  // The terminator, then the array's one extra zero byte.
  ASSERT_EQ(pos + 5, icon_memory_datei_size);
  EXPECT_EQ(getInt(data + pos), 0u);
  EXPECT_EQ(data[pos + 4], 0);
}

// The built-in set is read without any icons.ncc in the working directory.
class BuiltInIconRead : public ScratchDirectory {};

// Besides names that exist, the cases hold near misses: "fil" and "file3" are beginnings of stored
// names, and "file320" continues one. A lookup that compared just the shorter length would find
// them.
TEST_F(BuiltInIconRead, FindsEachIconByItsExactName) {
  struct Case {
    const char *name;
    int size;  // payload bytes; -1 not found
  } cases[] = {
      {"ulkfold1", 924},
      {"file", 780 + 12 * 12},
      {"file32", 780 + 32 * 32},
      {"fil", -1},
      {"file3", -1},
      {"file320", -1},
      {"ulksplsh", 780 + 412 * 90},
      {"fltoff24", 780 + 24 * 24},
      {"", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int kind = 0, size = 0;
    // The last argument 0 lets the lookup use the set in memory; the call after the loop passes 1
    // to leave it out. Kind and size come back through the pointers.
    IconLibrary *lib = IconLibReadOpen(c.name, &kind, &size, 0);
    if (c.size < 0) {
      EXPECT_EQ(lib, nullptr);
      // A name that was not found gives no handle, so there is nothing to read or close.
      continue;
    }
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->memory, 1);
    EXPECT_EQ(kind, 77002);
    EXPECT_EQ(size, c.size);
    // The whole payload reads, and not a byte more.
    Bytes payload((size_t)size + 1);
    // Asking for one byte more than the payload must give the payload's size, not run on into the
    // next record. The buffer has that extra byte, so even a wrong read would stay inside it. A
    // further read then gives 0 for the end.
    EXPECT_EQ(IconLibReadRead(lib, payload.data(), size + 1), size);
    EXPECT_EQ(IconLibReadRead(lib, payload.data(), 1), 0);
    IconLibReadClose(lib);
  }
  // File only: without icons.ncc nothing is found.
  int kind, size;
  EXPECT_EQ(IconLibReadOpen("ulkfold1", &kind, &size, 1), nullptr);
}

// Each step must give the next name of the table, so a missing, additional or moved record shows
// up at the first name that differs. After the last one the search has to answer 0 rather than
// start again or return the terminator as a record.
TEST_F(BuiltInIconRead, SearchWalksTheSetInFileOrder) {
  IconLibrary *lib = IconLibSearchOpen(0);
  ASSERT_NE(lib, nullptr);
  char name[ICON_LIB_NAME_MAX];
  int kind, size;
  for (const Expected &e : kSet) {
    ASSERT_EQ(IconLibSearchNext(lib, name, &kind, &size), 1);
    EXPECT_STREQ(name, e.name);
    EXPECT_EQ(size, 780 + e.width * e.height);
  }
  EXPECT_EQ(IconLibSearchNext(lib, name, &kind, &size), 0);
  IconLibSearchClose(lib);
}

// The pixels of one built-in icon, row by row.
Bytes pixelsOf(const char *name, int *width, int *height) {
  // The cast selects the constructor that takes a char. A bare 0 could also be read as a null
  // pointer for the constructor that takes a file name as its second argument.
  Icon icon(name, (char)0);
  *width = icon.width;
  *height = icon.height;
  // The result is packed without padding, so pixel (x, y) lies at y * width + x. The tests below
  // index it that way.
  Bytes pixels;
  for (int y = 0; y < icon.height; y++)
    for (int x = 0; x < icon.width; x++) pixels.push_back((unsigned char)icon.GetIconPoint(x, y));
  return pixels;
}

TEST(BuiltInIconLooks, PressedAndDisabledLooksFollowTheirPicture) {
  // Pressed: the picture one pixel right and down inside a sunken edge.
  for (const char *base : {"bkup", "rest", "arch", "ret", "start"}) {
    SCOPED_TRACE(base);
    int w, h, pw, ph;
    // The sizes are compared before any pixel, since both pictures are indexed with the width of
    // the normal one.
    Bytes normal = pixelsOf(base, &w, &h);
    Bytes pressed = pixelsOf((std::string(base) + "p").c_str(), &pw, &ph);
    ASSERT_EQ(pw, w);
    ASSERT_EQ(ph, h);
    // The outermost ring is left out because the edge covers it. In a 40 x 40 icon, pressed (1,1)
    // at index 41 must equal normal (0,0) at index 0, and pressed (38,38) must equal normal
    // (37,37); the last two rows and columns of the normal picture are not seen when pressed.
    for (int y = 1; y < h - 1; y++)
      for (int x = 1; x < w - 1; x++) ASSERT_EQ(pressed[y * w + x], normal[(y - 1) * w + x - 1]) << x << "," << y;
    // Two opposite corners stand for the edge: dark grey at the top left and white at the bottom
    // right, which makes the surface look sunken.
    EXPECT_EQ(pressed[0], 10);
    EXPECT_EQ(pressed[(h - 1) * w + w - 1], 3);
  }
  // Disabled: greys where the picture is drawn, a white etch beside it,
  // the background elsewhere.
  for (const char *base : {"bkup", "rest", "arch", "ret", "archive", "backup", "retriev", "restore", "startup"}) {
    SCOPED_TRACE(base);
    int w, h, xw, xh;
    Bytes normal = pixelsOf(base, &w, &h);
    std::string name = std::string(base) + "x";
    Bytes disabled = pixelsOf(name.c_str(), &xw, &xh);
    ASSERT_EQ(xw, w);
    ASSERT_EQ(xh, h);
    // Colours are checked by group, not by exact value: a drawn pixel may turn into either grey,
    // and an undrawn one may stay background or become white. Pixels left undrawn in the normal
    // picture therefore must not turn grey.
    for (int i = 0; i < w * h; i++) {
      if (normal[i] != 0)
        ASSERT_TRUE(disabled[i] == 11 || disabled[i] == 12) << i;
      else
        ASSERT_TRUE(disabled[i] == 0 || disabled[i] == 3) << i;
    }
  }
}

TEST(BuiltInIconLooks, NoTwoIconsShareAPictureAndTheLampsDifferOnlyInTheirLight) {
  std::vector<Bytes> seen;
  for (const Expected &e : kSet) {
    int w, h;
    Bytes pixels = pixelsOf(e.name, &w, &h);
    // The width joins the bytes so that two pictures of the same bytes but another shape would
    // count as different. It is cut to one byte, 412 becoming 156, which is enough for telling
    // them apart here.
    pixels.push_back((unsigned char)w);
    // One entry is added in each pass, so index k in seen is also the index of that icon in kSet,
    // and the message can name the earlier icon.
    for (size_t k = 0; k < seen.size(); k++) EXPECT_NE(seen[k], pixels) << e.name << " repeats " << kSet[k].name;
    seen.push_back(pixels);
  }
  int w, h;
  // The unlit lamp is the reference. It is indexed with the lit pictures' positions, which works
  // because the table gives all three lamps as 32 x 32.
  Bytes rest = pixelsOf("lightneu", &w, &h);
  for (const char *lit : {"lightrcv", "lightsnd"}) {
    Bytes on = pixelsOf(lit, &w, &h);
    int changed = 0;
    for (size_t i = 0; i < on.size(); i++)
      if (on[i] != rest[i]) {
        changed++;
        // Only the lamp's grey and its highlight change.
        EXPECT_TRUE(rest[i] == 11 || rest[i] == 12) << lit << " at " << i;
      }
    // A lower bound as well: a lit lamp that hardly differs from the unlit one would pass the
    // check above. More than 200 of the 1024 pixels must change.
    EXPECT_GT(changed, 200) << lit;
  }
}

// --- The drawing tool ----------------------------------------------------

std::string readText(const std::string &path) {
  // Binary mode keeps each byte as it is. A file that cannot be opened gives an empty string
  // rather than an error, so callers have to check the content or the size as well.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the tool's exit status, or -1 if it could not be started or ended without a normal exit.
// The text it printed replaces what was in errors.
int runTool(const std::vector<std::string> &args, std::string *errors) {
  std::string command = KVO_ICONC_PROGRAM;
  for (const std::string &a : args) command += " '" + a + "'";
  // popen passes on standard output only, so error output is joined to it; otherwise the messages
  // would not reach the tests.
  command += " 2>&1";
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  errors->clear();
  while (fgets(buf, sizeof buf, p) != nullptr) *errors += buf;
  // pclose waits for the child and gives a wait status, not the exit code itself, hence the two
  // macros. The output has been read to its end before this, so the tool is not cut off while
  // writing.
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bytes of the emitter's text: every "0x.." constant and the final 0.
Bytes parseEmitted(const std::string &text) {
  Bytes bytes;
  // The search starts at the opening brace to pass over the heading and the declaration. Without a
  // brace the loop does not run and the result is empty.
  size_t open = text.find('{');
  for (size_t i = open; i != std::string::npos && i < text.size(); i++) {
    if (text.compare(i, 2, "0x") == 0) {
      bytes.push_back((unsigned char)std::stoi(text.substr(i + 2, 2), nullptr, 16));
      // Together with the loop's own step this moves past all four characters of a constant, so a
      // digit 0 inside it is not taken for the final 0. "0x4e,0" gives the two bytes 4E and 00.
      i += 3;
    } else if (text[i] == '0') {
      bytes.push_back(0);
    }
  }
  return bytes;
}

TEST_F(BuiltInIconRead, TwoRunsOfTheToolGiveTheBytesCompiledIn) {
  std::string errors;
  for (const char *run : {"one", "two"}) {
    // Each run has its own work directory and output file, so the second cannot pick up anything
    // the first one left there.
    ASSERT_EQ(runTool({KVO_ICON_LIST, KVO_ICON_SOURCES, dir + "/" + run, dir + "/" + run + ".c"}, &errors), 0)
        << errors;
  }
  std::string one = readText(dir + "/one.c"), two = readText(dir + "/two.c");
  EXPECT_EQ(one, two);
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
  // text starts with this heading. It also rules out that the two outputs were equal merely
  // because both were empty.
  EXPECT_EQ(one.rfind("/* automatic generated icon-datafile */ \n/* MUST NOT BE CHANGED */ \n\nchar icon_memory_datei[] =\n {\n  ", 0), 0u);
  Bytes bytes = parseEmitted(one);
  ASSERT_EQ(bytes.size(), icon_memory_datei_size);
  EXPECT_EQ(memcmp(bytes.data(), builtIn(), bytes.size()), 0);
  // The library file the tool wrote holds the same records, without the
  // array's extra byte.
  std::string library = readText(dir + "/one/icons.ncc");
  ASSERT_EQ(library.size() + 1, icon_memory_datei_size);
  EXPECT_EQ(memcmp(library.data(), builtIn(), library.size()), 0);
}

// The four cases are a size that differs from the list, a source that does not exist, a list line
// without a height, and an unknown colour in the source. Each must end with exit status 1 and
// leave no output file behind.
TEST_F(BuiltInIconRead, ToolRefusesAListOrSourceItCannotDraw) {
  struct Case {
    const char *list;
    const char *source;  // written as s.icon
    const char *message;
  } cases[] = {
      {"s 2 2\n", "size 2 3\n", "s.icon is 2 x 3, the list says 2 x 2"},
      {"t 2 2\n", "size 2 2\n", "t.icon: cannot be read"},
      {"s 2\n", "size 2 2\n", "expected \"name width height\""},
      {"s 2 2\n", "size 2 2\nfill x\n", "s.icon:2: unknown colour 'x'"},
  };
  std::string errors;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the tool opens the file.
    std::ofstream(dir + "/list") << c.list;
    std::ofstream(dir + "/s.icon") << c.source;
    EXPECT_EQ(runTool({dir + "/list", dir, dir + "/work", dir + "/out.c"}, &errors), 1);
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    EXPECT_NE(access((dir + "/out.c").c_str(), F_OK), 0);
  }
}

// --- The icon source language ---------------------------------------------

// The picture as rows of colour letters, for comparing with a drawing.
std::string letters(const IconPicture &p) {
  // The position of a letter is the colour number: '.' is 0, 'k' is 2, 'l' is 12 and 'n' is 19.
  // Numbers outside the drawing colours show as '?'. The map ends at 19, so pixels must not exceed
  // that.
  const char *map = ".?kwrgbcmydel??????n";
  std::string rows;
  for (int y = 0; y < p.height; y++) {
    for (int x = 0; x < p.width; x++) rows += map[p.pixels[(size_t)y * p.width + x]];
    rows += '\n';
  }
  return rows;
}

// The small pictures fix the meaning of the arguments. A box takes position and size and is
// clipped, so 9 x 9 at (1,1) fills what is left of a 4 x 3 picture; a line includes both end
// points. In rows, '_' keeps the pixel below and '.' clears it, which turns a row "_e." over a
// fill of l into "le.".
TEST(IconSource, DrawsEachCommand) {
  struct Case {
    const char *source;
    const char *picture;
  } cases[] = {
      {"size 3 2\nfill k\n", "kkk\nkkk\n"},
      {"size 4 3\nbox 1 1 9 9 r\n", "....\n.rrr\n.rrr\n"},
      {"size 4 4\nframe 0 0 4 4 g\n", "gggg\ng..g\ng..g\ngggg\n"},
      {"size 4 4\nline 0 0 3 3 b\n", "b...\n.b..\n..b.\n...b\n"},
      {"size 5 5\ndisk 2 2 1 y\n", ".....\n.yyy.\n.yyy.\n.yyy.\n.....\n"},
      {"size 5 5\nring 2 2 2 c\n", ".ccc.\nc...c\nc...c\nc...c\n.ccc.\n"},
      {"size 5 3\noval 0 0 5 3 m\n", ".mmm.\nmmmmm\n.mmm.\n"},
      {"size 4 4\npoly n 0 0 3 0 0 3\n", "nnnn\nnnn.\nnn..\nn...\n"},
      {"size 5 1\ndither 0 0 5 1 k w\n", "kkwww\n"},
      {"size 6 7\ntext 0 0 1 k I\n", ".kkk..\n..k...\n..k...\n..k...\n..k...\n..k...\n.kkk..\n"},
      {"size 3 2\nfill l\nrows 0 0\n k_d\n_e.\nend\n", "kld\nle.\n"},
      {"size 2 1\nfill d\nreplace d e\n", "ee\n"},
      {"size 3 3\nfill k\nlook pressed\n", "ddd\ndkw\ndww\n"},
      {"size 3 2\nbox 0 0 1 1 k\nbox 1 0 1 1 w\nlook disabled\n", "el.\n.ww\n"},
      {"# a comment\n\nsize 1 1\n  # another\nfill n\n", "n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    IconPicture p;
    std::string error;
    ASSERT_TRUE(IconSourceParse("/nonexistent", "t.icon", c.source, &p, &error)) << error;
    EXPECT_EQ(letters(p), c.picture);
  }
}

TEST(IconSource, RefusesWhatItCannotDraw) {
  struct Case {
    const char *source;
    const char *error;
  } cases[] = {
      {"fill k\n", "t.icon:1: size must come first"},
      {"", "t.icon:0: no size"},
      {"size 0 4\n", "t.icon:1: size out of range"},
      {"size 2 2\nsize 2 2\n", "t.icon:2: a second size"},
      {"size 2 2\nfill q\n", "t.icon:2: unknown colour 'q'"},
      {"size 2 2\nbox 0 0 1\n", "t.icon:2: a number is missing"},
      {"size 2 2\nbox 0 0 1 1 k k\n", "t.icon:2: unexpected 'k'"},
      {"size 2 2\ndisk 0 0 100000 k\n", "t.icon:2: a number out of range"},
      {"size 2 2\npoly k 0 0 1 -9000 1 1\n", "t.icon:2: a number out of range"},
      {"size 2 2\npoly k 0 0 1 1\n", "t.icon:2: a polygon needs three or more points"},
      {"size 2 2\nrows 0 0\nkkk\nend\n", "t.icon:3: rows run outside the picture"},
      {"size 2 2\nrows 0 1\nkk\nkk\nend\n", "t.icon:4: rows run outside the picture"},
      {"size 2 2\nrows 0 0\nkz\nend\n", "t.icon:3: unknown colour 'z'"},
      {"size 2 2\nrows 0 0\nkk\n", "t.icon:3: rows without end"},
      {"size 12 7\ntext 0 0 1 k a\n", "t.icon:2: no letter 'a' in the font"},
      {"size 2 2\nlook shiny\n", "t.icon:2: unknown look 'shiny'"},
      {"size 2 2\nfrom missing\n", "t.icon:2: cannot read missing.icon"},
      {"size 2 2\nspray 1 1 k\n", "t.icon:2: unknown command 'spray'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    IconPicture p;
    std::string error;
    // The source directory does not exist, so the case with "from missing" fails on reading,
    // whatever files the machine has.
    EXPECT_FALSE(IconSourceParse("/nonexistent", "t.icon", c.source, &p, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(BuiltInIconRead, FromTakesAnotherSourceOfTheSameSizeAndStopsALoop) {
  std::ofstream(dir + "/base.icon") << "size 2 1\nfill g\n";
  std::ofstream(dir + "/wide.icon") << "size 3 1\n";
  std::ofstream(dir + "/loop.icon") << "size 2 1\nfrom loop\n";
  IconPicture p;
  std::string error;
  // The drawing goes on over the fetched picture: base gives two green pixels and the box then
  // paints the right one red, hence "gr".
  ASSERT_TRUE(IconSourceParse(dir, "t.icon", "size 2 1\nfrom base\nbox 1 0 1 1 r\n", &p, &error)) << error;
  EXPECT_EQ(letters(p), "gr\n");
  EXPECT_FALSE(IconSourceParse(dir, "t.icon", "size 2 1\nfrom wide\n", &p, &error));
  EXPECT_EQ(error, "t.icon:2: wide has another size");
  EXPECT_FALSE(IconSourceParse(dir, "t.icon", "size 2 1\nfrom loop\n", &p, &error));
  // Only a part of the message is compared here, unlike the exact match above: loop names itself,
  // so the error arises in a nested source.
  EXPECT_NE(error.find("from runs in a loop"), std::string::npos) << error;
}

}  // namespace
