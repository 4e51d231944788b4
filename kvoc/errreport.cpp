// Return codes and option-file errors turned into repository messages.

#include <cstdio>
#include <cstring>

#include "eventlog.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "strutil.h"
#include "trace.h"

namespace {

// A return code and its message.
struct codeMessage {
  // Signed, because the table holds negative codes beside positive ones. A code should stand in
  // one row only, as the lookup stops at the first match.
  int code;
  unsigned message;
};

// Codes that share a message are listed one by one, so the table reads as
// the code list: 27 and 53 give 1353, 30 and 62 give 1362, 111 and 117 14009.
constexpr codeMessage codeMessages[] = {
    {-50, 1017},  {-51, 1031},  {-52, 1032},  {-53, 1033},  {-54, 1034},  {-55, 1024},
    {-151, 1010}, {-152, 1011}, {-153, 1012}, {-155, 1014}, {-158, 1018}, {-159, 1019},
    {-160, 1020}, {-161, 1021}, {-190, 1865},
    {-201, 1842}, {-202, 1843}, {-203, 1844}, {-204, 1845}, {-205, 1846}, {-206, 1847},
    {-207, 1848}, {-208, 1849}, {-209, 1850}, {-210, 1851}, {-211, 1852}, {-212, 1853},
    {-213, 1854}, {-214, 1857}, {-215, 1856}, {-216, 1858}, {-218, 1859}, {-219, 1860},
    {-220, 1296}, {-221, 1297}, {-222, 1298}, {-226, 1861}, {-227, 1299}, {-254, 1092},
    {-300, 1400}, {-301, 1401}, {-302, 1402}, {-303, 1403}, {-304, 1404}, {-305, 1048},
    {-306, 1047}, {-307, 1049},
    {-401, 1452}, {-402, 1453}, {-406, 1450}, {-407, 1464}, {-408, 1460}, {-409, 1461},
    {-410, 1462}, {-411, 1463}, {-412, 1456}, {-413, 1459}, {-414, 1451}, {-415, 1458},
    {-416, 1457}, {-417, 1465}, {-418, 1467}, {-419, 1468}, {-420, 1470}, {-421, 1471},
    {-422, 1466}, {-450, 1473}, {-451, 1474}, {-452, 1475},
    {1, 1301},    {2, 1302},    {3, 1303},    {4, 1304},    {5, 1305},    {6, 1306},
    {7, 1307},    {8, 1308},    {9, 1309},    {10, 1310},   {11, 1311},   {12, 1312},
    {13, 1313},   {14, 1314},   {15, 1315},   {16, 1316},   {17, 1317},   {18, 1318},
    {20, 1320},   {21, 1321},   {22, 1322},   {23, 1323},   {24, 1238},   {25, 1237},
    {26, 1326},   {27, 1353},   {29, 1329},   {30, 1362},   {32, 1248},   {38, 1330},
    {51, 1351},   {52, 1352},   {53, 1353},   {54, 1354},   {55, 1355},   {56, 1356},
    {57, 1357},   {58, 1358},   {59, 1359},   {61, 1361},   {62, 1362},   {63, 1363},
    {64, 1365},   {65, 1364},   {66, 1366},   {67, 1368},   {69, 1369},   {70, 1367},
    {101, 1074},  {102, 1030},  {104, 14005}, {105, 14006}, {106, 14007}, {107, 14011},
    {108, 14012}, {110, 14013}, {111, 14009}, {112, 14008}, {113, 1234},  {114, 14034},
    {116, 14016}, {117, 14009}, {118, 14017}, {119, 14018}, {120, 14019}, {122, 14020},
    {125, 1221},  {126, 14029}, {127, 14030}, {128, 14031}, {129, 14032}, {130, 14033},
    {131, 1028},  {132, 1220},  {136, 1026},  {137, 1025},  {138, 1501},
    {152, 11116}, {153, 11117}, {154, 1225},  {155, 11118}, {156, 1000},  {158, 14004},
    {160, 1500},  {161, 1502},  {162, 14021}, {163, 14022}, {164, 14023}, {165, 14024},
    {166, 14025}, {167, 14028}, {171, 14010}, {173, 1116},  {174, 1023},  {178, 1265},
    {179, 1266},  {184, 1105},  {186, 1104},  {187, 1103},  {188, 1096},  {189, 1128},
    {190, 1129},  {191, 1267},  {192, 1268},
    {210, 1410},  {211, 1411},  {255, 1412},  {264, 1056},  {265, 14036}, {266, 1058},
    {267, 1448},  {268, 1449},  {269, 1150},  {292, 1504},  {294, 1505},  {295, 1506},
    {297, 1508},  {298, 1509},  {500, 1029},  {816, 1807},  {821, 1269},  {828, 1260},
    {924, 1904},  {935, 14042},
};

// These flags go with every cuLogEvent call in ProcessError2; a nonzero keep adds EVENT_CACHE to
// them.
constexpr int EVENT_FLAGS = NL_LOG_NEWLINE | NL_LOG_STDOUT | NL_LOG_ERRORLOG | EVENT_SEND;
constexpr int NAME_SIZE = 1024;

// Turns a null pointer into an empty string, so that a caller may leave out a name, path or file
// and the message inserts still have text to read.
const char *textOrEmpty(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

// Searches the table row by row. 0 stands for "no message", which works because no row holds
// message 0: code 27 gives 1353, while 19 has no row, gives 0 and makes ProcessError2 fall back to
// 14014.
unsigned kvcMessageOfCode(int rc) {
  for (const codeMessage &row : codeMessages)
    if (row.code == rc) return row.message;
  return 0;
}

// The switch comes before the table and takes the codes that stay silent, go to stderr only or
// need inserts of their own. The other codes are looked up with kvcMessageOfCode, so a new code
// with an ordinary message needs only a table row.
void ProcessError2(int rc, Sess_o *sess, const char *name, const char *second, const char *third, int keep,
                   const char *module, uint16_t line) {
  // 1.
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "ProcessError: rc=%d, from=%s(%d)\n", rc, textOrEmpty(module), line);
  // 2.
  char copied[NAME_SIZE];
  strCopyBounded(copied, sizeof copied, textOrEmpty(name));
  // keep matters only for messages that pass through cuLogEvent; the two cases that write straight
  // to stderr ignore it.
  int flags = keep ? EVENT_FLAGS | EVENT_CACHE : EVENT_FLAGS;
  const char *path = textOrEmpty(second);
  const char *file = textOrEmpty(third);
  // 3. and 4.
  switch (rc) {
    // These outcomes print nothing, but the entry trace above has already recorded them.
    case RC_OK:
    case RC_END_OF_LIST:
    case RC_ENV_VARIABLE_NOT_SET:
    case 159: return;
    case -150: {
      // A communication option of other platforms: accepted and never used here.
      const clientOptions *values = optionObjectP != nullptr ? optionObjectP->options : nullptr;
      // The option object may be absent, since it is created during start-up and deleted at the
      // end; the insert is then empty.
      nlfprintf(stderr, NL_CHECKED(1009, values != nullptr ? static_cast<const char *>(values->pipeName) : ""));
      return;
    }
    case RC_PASSWORD_FILE_MISSING: nlfprintf(stderr, NL_CHECKED(1503)); return;
    case 124: cuLogEvent(flags, sess, NL_CHECKED(14000, static_cast<const char *>(copied))); return;
    case 133: cuLogEvent(flags, sess, NL_CHECKED(14001, static_cast<const char *>(copied))); return;
    case 600: cuLogEvent(flags, sess, NL_CHECKED(14003, static_cast<const char *>(copied))); return;
    case 601: cuLogEvent(flags, sess, NL_CHECKED(14002, static_cast<const char *>(copied))); return;
    case 185: {
      // A name of "/" is left out of the message: with path "/etc" and file "/hosts" the inserts
      // become "", "/etc" and "/hosts".
      const char *shown = std::strcmp(copied, "/") == 0 ? "" : copied;
      cuLogEvent(flags, sess, NL_CHECKED(1115, shown, path, file));
      return;
    }
    // This message takes the code itself as a fourth insert, which the table route below does not
    // supply.
    case 115: cuLogEvent(flags, sess, NL_CHECKED(14015, static_cast<const char *>(copied), path, file, rc)); return;
    default: break;
  }
  // Each message found in the table gets the same three inserts: name, path and file. A message
  // that needs other inserts must have a case of its own in the switch above.
  unsigned message = kvcMessageOfCode(rc);
  if (message != 0)
    cuLogEvent(flags, sess, message, static_cast<const char *>(copied), path, file);
  else
    cuLogEvent(flags, sess, NL_CHECKED(14014, static_cast<const char *>(copied), path, file, rc));
}

// The codes here are numbered apart from those of ProcessError2: 102 gives 1098 here but 1030
// there, and 600 gives 1131 here but 14003 there. A caller must therefore pick the function that
// fits the source of its code.
void ReportOptionError(int rc, int32_t lineNumber, const char *keyword, const char *lineText,
                       const char *fileName) {
  const char *file = textOrEmpty(fileName);
  // The same message is printed again at the end, so it frames whatever the switch prints.
  nlfprintf(stderr, NL_CHECKED(11315));
  switch (rc) {
    case 406: nlfprintf(stderr, NL_CHECKED(1035, file)); break;
    case 420: nlfprintf(stderr, NL_CHECKED(1838, file)); break;
    case 421: nlfprintf(stderr, NL_CHECKED(1156, file)); break;
    case 409: nlfprintf(stderr, NL_CHECKED(1217)); break;
    case 419: nlfprintf(stderr, NL_CHECKED(262)); break;
    case 405: nlfprintf(stderr, NL_CHECKED(1218)); break;
    case 102: nlfprintf(stderr, NL_CHECKED(1098)); break;
    case 600: nlfprintf(stderr, NL_CHECKED(1131)); break;
    case 601: nlfprintf(stderr, NL_CHECKED(1130)); break;
    case 162: nlfprintf(stderr, NL_CHECKED(1251)); break;
    case 422: nlfprintf(stderr, NL_CHECKED(1155)); break;
    default: {
      // Errors tied to one line of the file first show the keyword, file, line number and text,
      // then a second message with the reason. Code 402 thus prints 11315, 1036, 1043 and 11315
      // again; a code unknown to the inner switch prints 1036 alone between the frames.
      nlfprintf(stderr, NL_CHECKED(1036, textOrEmpty(keyword), file, static_cast<int>(lineNumber), textOrEmpty(lineText)));
      unsigned more = 0;
      switch (rc) {
        case 402: more = 1043; break;
        case 410: more = 1037; break;
        case 408: more = 1219; break;
        case 411: more = 1039; break;
        case 412: more = 1040; break;
        case 148: more = 1041; break;
        case 149: more = 1042; break;
        case 176: more = 1050; break;
        case 400: more = 1038; break;
        default: break;
      }
      // The reason messages share this one call, so each must do with the keyword as its only
      // insert.
      if (more != 0) nlfprintf(stderr, more, textOrEmpty(keyword));
      break;
    }
  }
  nlfprintf(stderr, NL_CHECKED(11315));
}
