// msgc SOURCE REPOSITORY HEADER
//
// Compiles a message source into the binary repository file and the header
// of argument signatures. Each output is written to a temporary file beside
// it and renamed into place; the header is left untouched when its content
// is unchanged, so that nothing that includes it is rebuilt for a new text.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "msgc.h"

namespace {

bool readFile(const std::string &path, std::string *content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *content = buffer.str();
  return true;
}

bool writeFile(const std::string &path, const std::string &content) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.write(content.data(), static_cast<std::streamsize>(content.size())) || !out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string baseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::cerr << "usage: msgc SOURCE REPOSITORY HEADER\n";
    return 2;
  }
  std::string source;
  if (!readFile(argv[1], &source)) {
    std::cerr << "msgc: cannot read " << argv[1] << "\n";
    return 1;
  }
  msgc::Repository repository;
  std::vector<std::string> errors;
  if (!msgc::parseSource(source, argv[1], &repository, &errors)) {
    for (const std::string &error : errors) std::cerr << error << "\n";
    return 1;
  }
  std::string file;
  std::string error;
  if (!msgc::buildRepositoryFile(repository, &file, &error)) {
    std::cerr << argv[1] << ": " << error << "\n";
    return 1;
  }
  std::string header = msgc::buildSignatureHeader(repository, baseName(argv[1]));
  std::string oldHeader;
  bool headerCurrent = readFile(argv[3], &oldHeader) && oldHeader == header;
  if (!writeFile(argv[2], file) || (!headerCurrent && !writeFile(argv[3], header))) {
    std::cerr << "msgc: cannot write the outputs\n";
    return 1;
  }
  return 0;
}
