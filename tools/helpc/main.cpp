// helpc SOURCE OUTPUT [DAMAGE]: compiles a help source into a help file;
// with DAMAGE (links0, width0, index, loop, huge, short) the file is
// written damaged in that way, as a fixture of the reader's tests.
#include <fstream>
#include <iostream>
#include <sstream>

#include "helpc.h"

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: helpc SOURCE OUTPUT [links0|width0|index|loop|huge|short]\n";
    return 2;
  }
  helpc::Damage damage{};
  if (argc == 4 && !helpc::damageByName(argv[3], &damage)) {
    std::cerr << "helpc: unknown damage '" << argv[3] << "'\n";
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    std::cerr << "helpc: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream text;
  text << input.rdbuf();
  helpc::Source source;
  std::string error;
  if (!helpc::parseSource(text.str(), &source, &error)) {
    std::cerr << argv[1] << ": " << error << "\n";
    return 1;
  }
  std::string file = helpc::writeHelpFile(source);
  if (argc == 4) file = helpc::damage(file, damage);
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << file;
  output.close();
  if (!output) {
    std::cerr << "helpc: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
