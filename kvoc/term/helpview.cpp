// The HELP dialog: the index of topics page by page, a topic's text page
// by page. The help file is found and read on the first HELP of the
// process and kept for the rest of it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "helpfile.h"
#include "mem.h"
#include "nlmsgcheck.h"
#include "nlmsg.h"
#include "options.h"
#include "prompts.h"
#include "termutil.h"
#include "trace.h"

namespace {

constexpr char DEFAULT_LANGUAGE[] = "en_US";
constexpr char DEFAULT_DIRECTORY[] = "/usr/zemo";
constexpr char HELP_FILE_NAME[] = "kvoc.hlp";
constexpr int HELP_PATH_SIZE = 1280;

// Answers of the index question (11162) and of the page questions.
enum IndexAnswer { INDEX_QUIT = 1, INDEX_NEXT = 2, INDEX_PREVIOUS = 3 };
enum PageAnswer { PAGE_CONTINUE = 1 };

bool languageCharacter(char character) {
  return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
         (character >= '0' && character <= '9') || character == '_' || character == '@' || character == '-';
}

// The installation directory, ending with "/".
void helpDirectory(char *directory, size_t size) {
  clientOptions *values = optGetThreadOptionP();
  const char *chosen = nullptr;
  if (values != nullptr && values->kv_dir[0] != '\0') chosen = values->kv_dir;
  if (chosen == nullptr) chosen = std::getenv("KVO_DIR");
  if (chosen == nullptr || chosen[0] == '\0') chosen = DEFAULT_DIRECTORY;
  size_t length = std::strlen(chosen);
  bool slash = length > 0 && chosen[length - 1] == '/';
  std::snprintf(directory, size, "%s%s", chosen, slash ? "" : "/");
}

// Builds the path; false when it does not fit.
bool helpPath(char *path, const char *directory, const char *language) {
  int written = std::snprintf(path, HELP_PATH_SIZE, "%s%s/%s", directory, language, HELP_FILE_NAME);
  return written > 0 && written < HELP_PATH_SIZE;
}

// Positions of the index, in file order; a record of kind 3 met on the
// way takes the place of an index entry.
bool buildIndex() {
  HelpIndexCount = static_cast<uint16_t>(CountButtons());
  if (HelpIndexCount == 0) return true;
  HelpIndex = static_cast<uint16_t *>(KVO_CALLOC(HelpIndexCount, sizeof(uint16_t)));
  if (HelpIndex == nullptr) return false;
  uint32_t start = 0;
  for (uint16_t position = 0; position < HelpIndexCount; ++position) {
    uint16_t item = start < HELP_NO_ITEM ? get_menu_item(static_cast<uint16_t>(start)) : HELP_NO_ITEM;
    if (item == HELP_NO_ITEM) {
      HelpIndexCount = position;
      break;
    }
    HelpIndex[position] = item;
    start = static_cast<uint32_t>(item) + 1;
  }
  return true;
}

// What was written so far goes out before the screen is cleared.
void clearScreen() {
  std::fflush(stdout);
  ClearScrn();
}

// Shows the topic of index position n; false when its text cannot be read.
bool showTopic(int position, int rows) {
  clearScreen();
  char *text = GetHelpText(HelpIndex[position]);
  if (text == nullptr) {
    nlprintf(NL_CHECKED(1097));
    return false;
  }
  DispHelpText(text, rows);
  KVO_FREE(text);
  return true;
}

}  // namespace

void helpLanguage(char *language, size_t size) {
  const char *lang = std::getenv("LANG");
  size_t length = 0;
  if (lang != nullptr) {
    while (lang[length] != '\0' && lang[length] != '.') ++length;
    for (size_t i = 0; i < length; ++i)
      if (!languageCharacter(lang[i])) length = 0;
  }
  if (length == 0 || length >= size) {
    std::snprintf(language, size, "%s", DEFAULT_LANGUAGE);
    return;
  }
  std::memcpy(language, lang, length);
  language[length] = '\0';
}

int InitHelp(int) {
  char directory[1024];
  helpDirectory(directory, sizeof directory);
  char language[64];
  helpLanguage(language, sizeof language);
  char path[HELP_PATH_SIZE];
  if (!helpPath(path, directory, language)) path[0] = '\0';
  if (path[0] == '\0' || access(path, R_OK) != 0) {
    nlprintf(NL_CHECKED(1110, path));
    if (!helpPath(path, directory, DEFAULT_LANGUAGE)) path[0] = '\0';
  }
  FILE *file = path[0] != '\0' ? std::fopen(path, "rbe") : nullptr;
  if (file == nullptr) {
    nlprintf(NL_CHECKED(1110, path));
    return -1;
  }
  if (retrieve_toc(file) != 1 || !buildIndex()) {
    std::fclose(file);
    helpFreeTables();
    nlprintf(NL_CHECKED(1111));
    return -1;
  }
  helpfile = file;
  HelpLineWidth = linkdir[0].target;
  helpIsNotInitialized = 0;
  return 0;
}

void DispHelpIndex(int first, int count) {
  nlprintf(NL_CHECKED(11162));
  std::fflush(stdout);
  for (int position = first; position < HelpIndexCount && position < first + count; ++position) {
    std::printf("            %2d - %.*s\n", position, HELP_TITLE_SIZE, tocptr[HelpIndex[position]].title);
    std::fflush(stdout);
  }
  std::printf("\n");
  std::fflush(stdout);
}

void DispHelpText(const char *text, int rows) {
  int page = rows - 2;
  if (page < 1) page = 1;
  uint32_t line = 0;
  int printed = 0;
  for (;;) {
    if (line < HelpTextLines) {
      std::printf("%.*s\n", static_cast<int>(HelpLineWidth), text + static_cast<size_t>(line) * HelpLineWidth);
      ++line;
      ++printed;
    }
    if (printed < page && line < HelpTextLines) continue;
    bool last = line >= HelpTextLines;
    std::printf("\n");
    if (last) {
      nlprintf(NL_CHECKED(11164));
    } else {
      nlprintf(NL_CHECKED(11163));
    }
    std::printf("\n");
    int answer = CheckResp(last ? 11164 : 11163);
    if (last || answer != PAGE_CONTINUE) return;
    clearScreen();
    // The next page starts with the last line of this one.
    if (page > 1) --line;
    printed = 0;
  }
}

void HelpCleanup(void) {}

int Help(int kind) {
  if (helpIsNotInitialized && InitHelp(kind) != 0) return -1;
  int first = 0;
  for (;;) {
    int rows = 0;
    int columns = 0;
    clUtGetScreenSize(&rows, &columns);
    int page = rows - 5;
    if (page > HelpIndexCount) page = HelpIndexCount;
    if (page < 1) {
      nlprintf(NL_CHECKED(1123));
      return 0;
    }
    clearScreen();
    DispHelpIndex(first, page);
    // The answer 0 is topic 0; the end of input leaves help.
    int ended = 0;
    int answer = CheckRespOrEnd(11162, &ended);
    if (answer == INDEX_QUIT || ended) {
      HelpCleanup();
      clearScreen();
      return 0;
    }
    if (answer == INDEX_NEXT) {
      first += page;
      if (first >= HelpIndexCount) first = 0;
    } else if (answer == INDEX_PREVIOUS) {
      first = first == 0 ? HelpIndexCount - page : (first - page > 0 ? first - page : 0);
    } else if (answer <= 0) {
      int position = -answer;
      if (position >= HelpIndexCount) {
        std::printf("\r\a%79s\r", "");
        std::fflush(stdout);
      } else if (!showTopic(position, rows)) {
        return 0;
      }
    }
  }
}
