// iconc LIST SOURCES WORKDIR OUTPUT [--preview FILE SCALE]
//
// Builds the built-in icon set. LIST names the icons in library file order,
// one "name width height" a line; SOURCES holds one NAME.icon per icon (see
// iconsource.h). In WORKDIR the library's own operations write icons.ncc
// (IconLibCreate, then IconSaveIcon for each icon in order), and
// IconLibCreateCFile writes it out as the source text of icon_memory_datei
// into OUTPUT (through a temporary beside it). With --preview, a PPM picture
// of every icon, SCALE screen pixels a pixel, is written to FILE as well, for
// whoever draws them.
//
// Exit status 0 on success, 1 on any error (a line on standard error).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "icon.h"
#include "iconlibrary.h"
#include "iconsource.h"
#include "motifapplication.h"

namespace {

struct ListEntry {
  std::string name;
  int width;
  int height;
};

bool readList(const std::string &path, std::vector<ListEntry> *entries, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    std::istringstream words(line);
    ListEntry entry;
    if (!(words >> entry.name) || entry.name[0] == '#') continue;
    std::string rest;
    if (!(words >> entry.width >> entry.height) || (words >> rest) || entry.name.size() + 1 > ICON_LIB_NAME_MAX) {
      *error = path + ":" + std::to_string(number) + ": expected \"name width height\"";
      return false;
    }
    entries->push_back(entry);
  }
  return true;
}

std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + "/" + path;
}

// Saves one picture as an indexed icon: IconSaveIcon writes the colour
// count 20 and the application colour table with the pixels.
bool saveIcon(const std::string &name, const IconPicture &picture) {
  Icon icon(ICON_INDEXED, picture.width, picture.height);
  for (int y = 0; y < picture.height; y++)
    for (int x = 0; x < picture.width; x++) icon.SetIconPoint(x, y, picture.pixels[(size_t)y * picture.width + x]);
  return icon.IconSaveIcon(name.c_str()) != 0;
}

// Screen colours of the preview; colour 0 as a typical dialog background.
void previewColour(int c, unsigned char *rgb) {
  if (c == 0) {
    rgb[0] = 0xae;
    rgb[1] = 0xb2;
    rgb[2] = 0xc3;
    return;
  }
  for (int i = 0; i < 3; i++) rgb[i] = MotifBuiltInColours[c][i];
}

// Lays the icons out in rows no wider than the widest icon (or 420), each
// framed by a gap of 4 pixels.
bool writePreview(const std::string &path, int scale, const std::vector<IconPicture> &pictures) {
  const int gap = 4;
  int sheetWidth = 420;
  for (const IconPicture &p : pictures) sheetWidth = std::max(sheetWidth, p.width + 2 * gap);
  struct Place {
    int x, y;
  };
  std::vector<Place> places;
  int x = gap, y = gap, rowHeight = 0;
  for (const IconPicture &p : pictures) {
    if (x + p.width + gap > sheetWidth) {
      x = gap;
      y += rowHeight + gap;
      rowHeight = 0;
    }
    places.push_back({x, y});
    x += p.width + gap;
    rowHeight = std::max(rowHeight, p.height);
  }
  int sheetHeight = y + rowHeight + gap;
  int w = sheetWidth * scale, h = sheetHeight * scale;
  std::vector<unsigned char> image((size_t)w * h * 3, 0x60);
  for (size_t k = 0; k < pictures.size(); k++) {
    const IconPicture &p = pictures[k];
    for (int py = 0; py < p.height * scale; py++)
      for (int px = 0; px < p.width * scale; px++) {
        unsigned char *out = &image[(((size_t)(places[k].y * scale + py)) * w + places[k].x * scale + px) * 3];
        previewColour(p.pixels[(size_t)(py / scale) * p.width + px / scale], out);
      }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P6\n" << w << " " << h << "\n255\n";
  out.write(reinterpret_cast<const char *>(image.data()), (std::streamsize)image.size());
  return (bool)out.flush();
}

int usage() {
  std::cerr << "usage: iconc LIST SOURCES WORKDIR OUTPUT [--preview FILE SCALE]\n";
  return 1;
}

}  // namespace

// What a program gives the client core for its long loops: the tool serves no
// window-system events.
void SwitchProcess(void) {}

int main(int argc, char **argv) {
  if (argc != 5 && argc != 8) return usage();
  std::string previewPath;
  int previewScale = 1;
  if (argc == 8) {
    if (std::string(argv[5]) != "--preview") return usage();
    previewPath = absolute(argv[6]);
    previewScale = std::atoi(argv[7]);
    if (previewScale < 1 || previewScale > 16) return usage();
  }
  std::string error;
  std::vector<ListEntry> entries;
  if (!readList(argv[1], &entries, &error)) {
    std::cerr << "iconc: " << error << "\n";
    return 1;
  }
  std::string sources = absolute(argv[2]);
  std::string output = absolute(argv[4]);
  std::vector<IconPicture> pictures;
  for (const ListEntry &entry : entries) {
    IconPicture picture;
    if (!IconSourceRead(sources, entry.name, &picture, &error)) {
      std::cerr << "iconc: " << error << "\n";
      return 1;
    }
    if (picture.width != entry.width || picture.height != entry.height) {
      std::cerr << "iconc: " << entry.name << ".icon is " << picture.width << " x " << picture.height << ", the list says "
                << entry.width << " x " << entry.height << "\n";
      return 1;
    }
    pictures.push_back(picture);
  }
  mkdir(argv[3], 0777);
  if (chdir(argv[3]) != 0) {
    std::cerr << "iconc: cannot enter " << argv[3] << "\n";
    return 1;
  }
  if (!IconLibCreate()) {
    std::cerr << "iconc: cannot create " << IconLibFileName << " in " << argv[3] << "\n";
    return 1;
  }
  for (size_t k = 0; k < entries.size(); k++) {
    if (!saveIcon(entries[k].name, pictures[k])) {
      std::cerr << "iconc: cannot write " << entries[k].name << " into " << IconLibFileName << "\n";
      return 1;
    }
  }
  std::string temporary = output + ".tmp";
  if (!IconLibCreateCFile(temporary.c_str()) || std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::remove(temporary.c_str());
    std::cerr << "iconc: cannot write " << output << "\n";
    return 1;
  }
  if (!previewPath.empty() && !writePreview(previewPath, previewScale, pictures)) {
    std::cerr << "iconc: cannot write " << previewPath << "\n";
    return 1;
  }
  return 0;
}
