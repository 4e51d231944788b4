// Timing reports of the instrumentation points: the client report, the
// detailed backup report and the programming-interface report.
//
// Each report charges the time since its previous sample to a section and
// counts it; sample 0 starts the report and the last sample writes the
// totals. With INSTR_VERBOSE every sample also writes a line.
#include <cstring>

#include "timers.h"
#include "trace.h"
#include "traceinternal.h"

namespace {

// Stands in the charge tables for sample 0, which only starts the clock. No later sample may carry
// it: writeSampleLine uses the section as an index without testing for it.
constexpr int NO_SECTION = -1;
// Sizes the arrays of InstrReport for the largest layout, the detailed one, whose 13 section names
// it also counts.
constexpr int MAX_SECTIONS = 13;
// Must be at least as long as the longest sample name, here the 20 characters of "Before BeginTxn
// Verb": padded fills up but does not cut, so a longer name would shift the columns.
constexpr int SAMPLE_NAME_WIDTH = 20;
constexpr int API_SAMPLE_NAME_WIDTH = 19;
constexpr int SECTION_NAME_WIDTH = 14;

const char dashes[] = "---------------------------------------------------------------------------\n";

// The running state of one report. start stays fixed from sample 0 on, while previous moves to
// each later sample, so the measured intervals follow one another without a gap.
struct InstrReport {
  struct timeval start;
  struct timeval previous;
  double total[MAX_SECTIONS];  // microseconds
  uint32_t count[MAX_SECTIONS];
};

// How one report writes itself.
struct InstrLayout {
  const char *const *sampleNames;
  unsigned sampleCount;
  int sampleNameWidth;
  const char *const *sectionNames;
  // 1 in the detailed layout, whose samples never charge section 0, "Client"; 0 in the other two.
  int firstListedSection;  // the report lists the sections from this one
  int sectionCount;
  const char *sampleFormat;   // name, seconds, milliseconds, section, section seconds
  const char *sectionFormat;  // name, total seconds, average milliseconds, count
  const char *title;
  const char *flagName;  // in the line for a sample out of range
};

// --- The client report. ---

const char *const clientSamples[] = {
    "Entry", "Before Network Send", "After Network Send", "Before Network Recv", "After Network Recv", "Exit",
};
enum { CLIENT = 0, SERVER = 1, NETWORK_SEND = 2, NETWORK_RECV = 3 };
const char *const clientSections[] = {"Client", "Server", "Network Send", "Network Recv"};
// Indexed by sample; each entry names the section that ends there. Sample 3, "Before Network
// Recv", charges Server, so the time between the end of a send and the start of a receive counts
// as the server's. A new sample needs an entry here as well as a name.
const int clientCharged[] = {NO_SECTION, CLIENT, NETWORK_SEND, SERVER, NETWORK_RECV, CLIENT};
static_assert(sizeof clientSamples / sizeof clientSamples[0] == TR_INSTR_SAMPLES);

// The order and types of the conversions must match the trPrint calls in writeSampleLine and
// writeReport, which pass the same arguments for every layout.
const char sampleLine[] = "%s: %9.3lf   %9.1lf    %s   %9.3lf\n";
const char sectionLine[] = "%s  %9.3lf      %9.1lf       %9u\n";

const InstrLayout clientLayout = {
    clientSamples, TR_INSTR_SAMPLES, SAMPLE_NAME_WIDTH, clientSections, 0, 4, sampleLine, sectionLine,
    "\n\nFinal Instrumentation statistics\n\nElapsed time", "INSTR_CLIENT",
};

// --- The detailed report. ---

const char *const detailSamples[] = {
    "Entry",
    "Before Process Dirs", "After Process Dirs",
    "Before Solve Tree", "After Solve Tree",
    "Before Compute", "After Compute",
    "Before BeginTxn Verb", "After BeginTxn Verb",
    "Before File I/O", "After File I/O",
    "Before Compression", "After Compression",
    "Before Data Verb", "After Data Verb",
    "Before Confirm Verb", "After Confirm Verb",
    "Before EndTxn Verb", "After EndTxn Verb",
    "Exit",
};
static_assert(sizeof detailSamples / sizeof detailSamples[0] == TR_INSTR_DETAIL_SAMPLES);
// The first three index detailSections; DETAIL_EXIT is a sample number.
enum {
  CLIENT_SETUP = 1, TRANSACTION = 5, CLIENT_CLEANUP = 12, DETAIL_EXIT = TR_INSTR_DETAIL_SAMPLES - 1,
};
const char *const detailSections[] = {
    "Client", "Client Setup", "Process Dirs", "Solve Tree", "Compute", "Transaction", "BeginTxn Verb",
    "File I/O", "Compression", "Data Verb", "Confirm Verb", "EndTxn Verb", "Client Cleanup",
};
// The section of each Before/After pair, pair k being samples 2k+1 and 2k+2.
const int pairSection[] = {2, 3, 4, 6, 7, 8, 9, 10, 11};

const InstrLayout detailLayout = {
    detailSamples, TR_INSTR_DETAIL_SAMPLES, SAMPLE_NAME_WIDTH, detailSections, CLIENT_SETUP, MAX_SECTIONS,
    "%s  %9.3lf   %9.1lf    %s   %9.3lf\n", "%s  %9.3lf      %9.1lf      %9u\n",
    "\n\nFinal Detailed Instrumentation statistics\n\nElapsed time", "INSTR_CLIENT_DETAIL",
};

// --- The programming-interface report. ---

const char *const apiSamples[] = {
    "Session init", "Start txn", "End txn", "Start send obj", "End send obj", "Start query",
    "End query", "Start get data", "End get data", "Start get obj", "End get obj", "Terminate",
};
static_assert(sizeof apiSamples / sizeof apiSamples[0] == TR_INSTR_API_SAMPLES);
enum { IN_SESSION = 0, IN_TRANSACTION = 1, IN_SEND_OBJECT = 2, IN_QUERY = 3, IN_GET_DATA = 4, IN_GET_OBJECT = 5 };
const char *const apiSections[] = {
    "In session", "In transaction", "In send object", "In query", "In get data", "In get object",
};
const int apiCharged[] = {
    NO_SECTION, IN_SESSION, IN_TRANSACTION, IN_SESSION, IN_SEND_OBJECT, IN_TRANSACTION,
    IN_QUERY, IN_GET_DATA, IN_GET_DATA, IN_GET_OBJECT, IN_GET_OBJECT, IN_SESSION,
};

const InstrLayout apiLayout = {
    apiSamples, TR_INSTR_API_SAMPLES, API_SAMPLE_NAME_WIDTH, apiSections, 0, 6, sampleLine, sectionLine,
    "\n\nFinal Instrumentation statistics\n\nElapsed time", "INSTR_API",
};

// One instance of each kind lasts for the whole program, so a new sample 0 discards the totals of
// a report still running.
InstrReport clientReport;
InstrReport detailReport;
InstrReport apiReport;
// Where the running Transaction section of the detailed report began.
struct timeval transactionStart;

// name blank-padded to width (names are never longer).
const char *padded(const char *name, int width, char *buffer, size_t size) {
  // The result is the caller's buffer, so two names in one trPrint call need two buffers.
  std::snprintf(buffer, size, "%-*s", width, name);
  return buffer;
}

double microsecondsSince(const struct timeval *earlier, const struct timeval *now) {
  // SubTod gets a copy to work on, because callers go on using now after the call.
  struct timeval later = *now;
  return SubTod(&later, earlier);
}

// Sample 0: the report starts.
void startReport(InstrReport *report, const InstrLayout &layout, const char *firstLine) {
  GetTod(&report->start);
  report->previous = report->start;
  // Start time and totals are set before the verbose test, since the final report needs them even
  // when no sample lines are written.
  std::memset(report->total, 0, sizeof report->total);
  std::memset(report->count, 0, sizeof report->count);
  if (!Trace[TR_INSTR_VERBOSE]) return;
  trPrint("\nTimes (sec) and difference from previous time (msec):\n");
  trPrint("Sample                   Current   Difference  Updated Section  Updated Time\n");
  trPrint("%s", dashes);
  if (firstLine != nullptr) {
    // firstLine brings its own newline, unlike a sample name.
    trPrint("%s", firstLine);
  } else {
    char name[64];
    trPrint("%s\n", padded(layout.sampleNames[0], layout.sampleNameWidth, name, sizeof name));
  }
}

void charge(InstrReport *report, int section, double microseconds) {
  if (section == NO_SECTION) return;
  report->total[section] += microseconds;
  ++report->count[section];
}

// Call it after charge, so that the printed section total already includes this interval.
// sincePrevious is in microseconds: 2500 prints as 2.5 msec.
void writeSampleLine(const InstrReport &report, const InstrLayout &layout, unsigned sample, int section,
                     const struct timeval *now, double sincePrevious) {
  if (!Trace[TR_INSTR_VERBOSE]) return;
  char name[64];
  char sectionName[64];
  trPrint(layout.sampleFormat, padded(layout.sampleNames[sample], layout.sampleNameWidth, name, sizeof name),
          microsecondsSince(&report.start, now) / 1000000, sincePrevious / 1000,
          padded(layout.sectionNames[section], SECTION_NAME_WIDTH, sectionName, sizeof sectionName),
          report.total[section] / 1000000);
}

void writeReport(const InstrReport &report, const InstrLayout &layout, const struct timeval *now) {
  trPrint("%s", dashes);
  trPrint("%s: %9.3lf sec\n", layout.title, microsecondsSince(&report.start, now) / 1000000);
  trPrint("\nSection      Total Time(sec)  Average Time(msec)  Frequency used\n");
  trPrint("%s", dashes);
  for (int section = layout.firstListedSection; section < layout.sectionCount; ++section) {
    char name[64];
    uint32_t count = report.count[section];
    // A section that was never charged shows an average of 0 instead of dividing by zero.
    double average = count != 0 ? report.total[section] / 1000 / count : 0;
    trPrint(layout.sectionFormat, padded(layout.sectionNames[section], SECTION_NAME_WIDTH, name, sizeof name),
            report.total[section] / 1000000, average, count);
  }
  trPrint("%s", dashes);
}

// A report whose every sample charges one fixed section.
void fixedSample(InstrReport *report, const InstrLayout &layout, const int *charged, unsigned sample,
                 const char *firstLine) {
  // Must come first, as sample indexes both the charge table and the names below.
  if (sample >= layout.sampleCount) {
    trPrintf(TRACE_SRC, "wrong state: %u for trace %s\n", sample, layout.flagName);
    return;
  }
  if (sample == 0) {
    startReport(report, layout, firstLine);
    return;
  }
  struct timeval now;
  GetTod(&now);
  double sincePrevious = microsecondsSince(&report->previous, &now);
  report->previous = now;
  charge(report, charged[sample], sincePrevious);
  writeSampleLine(*report, layout, sample, charged[sample], &now, sincePrevious);
  if (sample == layout.sampleCount - 1) writeReport(*report, layout, &now);
}

// The section a detailed sample charges, and with what time.
int detailCharged(unsigned sample, const struct timeval *now, double sincePrevious, double *microseconds) {
  *microseconds = sincePrevious;
  // The first sample after Entry closes the setup, whatever its number, even if it is Exit.
  if (traceObj->lastDetailSample == 0) return CLIENT_SETUP;
  // Cleanup is measured from the last After sample, or from Entry if there was none, and not from
  // the previous sample.
  if (sample == DETAIL_EXIT) {
    *microseconds = microsecondsSince(&transactionStart, now);
    return CLIENT_CLEANUP;
  }
  // Odd samples are Before, even ones After. Sample 9 charges Transaction; sample 10 gives (10 -
  // 1) / 2 = 4, and pairSection[4] is 7, File I/O.
  bool before = sample % 2 == 1;
  return before ? TRANSACTION : pairSection[(sample - 1) / 2];
}

}  // namespace

void trPrintInstr(unsigned sample) {
  trErrnoKeeper keep;
  fixedSample(&clientReport, clientLayout, clientCharged, sample, nullptr);
}

void trPrintInstrAPI(unsigned sample) {
  trErrnoKeeper keep;
  fixedSample(&apiReport, apiLayout, apiCharged, sample, "Enter kvoInit\n");
}

void trPrintInstrDetail(unsigned sample) {
  trErrnoKeeper keep;
  // The last sample number is kept in traceObj, so this report cannot run without it; the other
  // two keep no state there.
  if (traceObj == nullptr) return;
  if (sample >= TR_INSTR_DETAIL_SAMPLES) {
    trPrintf(TRACE_SRC, "wrong state: %u for trace %s\n", sample, detailLayout.flagName);
    return;
  }
  if (sample == 0) {
    startReport(&detailReport, detailLayout, nullptr);
    transactionStart = detailReport.start;
    traceObj->lastDetailSample = 0;
    return;
  }
  struct timeval now;
  GetTod(&now);
  double sincePrevious = microsecondsSince(&detailReport.previous, &now);
  detailReport.previous = now;
  double microseconds;
  // Must run before transactionStart and lastDetailSample are updated below, because it reads the
  // values the earlier samples left.
  int section = detailCharged(sample, &now, sincePrevious, &microseconds);
  charge(&detailReport, section, microseconds);
  // An After sample starts the Transaction section again.
  if (sample != DETAIL_EXIT && sample % 2 == 0) transactionStart = now;
  traceObj->lastDetailSample = sample;
  // The difference shown is the time since the previous sample, which at Exit can be shorter than
  // the time charged to Client Cleanup.
  writeSampleLine(detailReport, detailLayout, sample, section, &now, sincePrevious);
  if (sample == DETAIL_EXIT) writeReport(detailReport, detailLayout, &now);
}

// Affects only the time line: the next trPrintTime takes a new base time and prints zeros. The
// three reports keep their totals.
void trInstrReset(void) {
  if (traceObj != nullptr) traceObj->timeLineRestart = 1;
}

// Turns the class flag off and leaves detailReport as it is; trPrintInstrDetail does not test this
// flag itself.
void trInstrDetailReset(void) { Trace[TR_INSTR_CLIENT_DETAIL] = 0; }
