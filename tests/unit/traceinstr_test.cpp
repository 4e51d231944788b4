// The timing reports of the instrumentation points.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "trace_support.h"

namespace {

// This has to stand above verboseHeader, which is built from it: objects in one file are
// initialized in the order of their definitions.
const std::string dashes(75, '-');
const std::string verboseHeader =
    "\nTimes (sec) and difference from previous time (msec):\n"
    "Sample                   Current   Difference  Updated Section  Updated Time\n" +
    dashes + "\n";

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The name must not be longer than width, because the unsigned subtraction would wrap to a huge
// length.
std::string padded(const std::string &name, size_t width) { return name + std::string(width - name.size(), ' '); }

// The section line of a report: {total seconds, count}; count -1 when the
// report has no line for the section.
struct SectionLine {
  double seconds = 0;
  // The -1 tells a section that is not listed from one listed with a count of 0, such as Solve
  // Tree in the detailed report.
  int count = -1;
  size_t length = 0;
};

SectionLine sectionLine(const std::string &report, const std::string &section) {
  SectionLine found;
  // Padding to the full 14 characters keeps "Client" from matching the line of "Client Setup". If
  // several lines match, the last one counts, so a text with two reports has to be cut first.
  std::string start = padded(section, 14) + "  ";
  for (const std::string &line : linesOf(report)) {
    if (line.compare(0, start.size(), start) != 0) continue;
    std::istringstream fields(line.substr(start.size()));
    double average;
    // The average is read only to get past it to the count.
    fields >> found.seconds >> average >> found.count;
    found.length = line.size();
  }
  return found;
}

// The sample lines: those that begin with one of the names, padded.
std::vector<std::string> sampleLines(const std::string &text, const std::vector<std::string> &names, size_t width) {
  // The lines come in the order of the text, not of the names. A line that ends with the padded
  // name, as that of Entry does, has no times and would be left out.
  std::vector<std::string> found;
  for (const std::string &line : linesOf(text))
    for (const std::string &name : names)
      if (line.compare(0, width, padded(name, width)) == 0 && line.size() > width) found.push_back(line);
  return found;
}

class InstrumentationTest : public TraceFixture {
 protected:
  void SetUp() override {
    TraceFixture::SetUp();
    traceIntoCapture();
  }
};

TEST_F(InstrumentationTest, ClientReportChargesItsSections) {
  Trace[TR_INSTR_VERBOSE] = 1;
  trPrintInstr(0);
  trPrintInstr(1);
  trPrintInstr(2);
  // An interval is charged when its closing sample arrives: 2 to 3 to Server, and both 0 to 1 and
  // 4 to 5 to Client, whose count is therefore 2. These 20000 microseconds must show up as at
  // least 20 ms in samples[2] and 0.020 s in the Server line.
  usleep(20000);
  trPrintInstr(3);  // the wait is charged to the server
  trPrintInstr(4);
  trPrintInstr(5);
  std::string text = capture_.text();
  EXPECT_EQ(text.substr(0, verboseHeader.size() + 21), verboseHeader + "Entry               \n");

  std::vector<std::string> samples =
      sampleLines(text, {"Before Network Send", "After Network Send", "Before Network Recv", "After Network Recv", "Exit"}, 20);
  ASSERT_EQ(samples.size(), 5u);
  const char *sections[] = {"Client", "Network Send", "Server", "Network Recv", "Client"};
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i]);
    EXPECT_EQ(samples[i].size(), 73u);
    EXPECT_EQ(samples[i].substr(20, 2), ": ");
    EXPECT_EQ(samples[i].substr(47, 14), padded(sections[i], 14));
  }
  EXPECT_GE(std::atof(samples[2].substr(34, 9).c_str()), 20.0);  // milliseconds since the previous sample

  EXPECT_NE(text.find(dashes + "\n\n\nFinal Instrumentation statistics\n\nElapsed time: "), std::string::npos);
  EXPECT_NE(text.find("\nSection      Total Time(sec)  Average Time(msec)  Frequency used\n" + dashes + "\n"),
            std::string::npos);
  EXPECT_EQ(sectionLine(text, "Client").count, 2);
  EXPECT_EQ(sectionLine(text, "Server").count, 1);
  EXPECT_GE(sectionLine(text, "Server").seconds, 0.020);
  EXPECT_EQ(sectionLine(text, "Network Send").count, 1);
  EXPECT_EQ(sectionLine(text, "Network Recv").count, 1);
  // These are the widths of the name, total, average and count with the gaps between them, 56 in
  // all. The detailed report has one blank less before the count, which gives 55.
  EXPECT_EQ(sectionLine(text, "Client").length, 14u + 2 + 9 + 6 + 9 + 7 + 9);
  EXPECT_EQ(text.substr(text.size() - dashes.size() - 1), dashes + "\n");
}

TEST_F(InstrumentationTest, WithoutVerboseOnlyTheReport) {
  for (unsigned sample = 0; sample < TR_INSTR_SAMPLES; ++sample) trPrintInstr(sample);
  std::string text = capture_.text();
  // With verbose off, the samples themselves write nothing, so the first output is already the
  // rule above the report.
  EXPECT_EQ(text.substr(0, dashes.size() + 1), dashes + "\n");
  EXPECT_EQ(text.find("Times (sec)"), std::string::npos);
  EXPECT_EQ(sectionLine(text, "Client").count, 2);
}

TEST_F(InstrumentationTest, SampleOutOfRange) {
  // Samples count from 0, so the number of samples is itself the first value refused, here 6 and
  // then 20.
  trPrintInstr(TR_INSTR_SAMPLES);
  trPrintInstrDetail(TR_INSTR_DETAIL_SAMPLES);
  trPrintInstrAPI(99);
  EXPECT_EQ(capture_.text(),
            "wrong state: 6 for trace INSTR_CLIENT\n"
            "wrong state: 20 for trace INSTR_CLIENT_DETAIL\n"
            "wrong state: 99 for trace INSTR_API\n");
}

TEST_F(InstrumentationTest, DetailedReportChargesSetupTransactionAndCleanup) {
  Trace[TR_INSTR_VERBOSE] = 1;
  trPrintInstrDetail(0);
  trPrintInstrDetail(1);   // Before Process Dirs: the setup
  trPrintInstrDetail(2);   // After Process Dirs: the section; the transaction starts again
  usleep(30000);
  trPrintInstrDetail(3);   // Before Solve Tree: the transaction
  // This interval began at sample 2, not at 3. The one sleep of 30 ms is thus part of both
  // Transaction and Client Cleanup, and both totals must reach 0.030.
  trPrintInstrDetail(19);  // Exit: the cleanup, since the transaction began
  std::string text = capture_.text();
  EXPECT_EQ(text.substr(0, verboseHeader.size() + 21), verboseHeader + "Entry               \n");
  std::vector<std::string> samples =
      sampleLines(text, {"Before Process Dirs", "After Process Dirs", "Before Solve Tree", "Exit"}, 20);
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].substr(20, 2), "  ");
  EXPECT_EQ(samples[0].substr(47, 14), padded("Client Setup", 14));
  EXPECT_EQ(samples[1].substr(47, 14), padded("Process Dirs", 14));
  EXPECT_EQ(samples[2].substr(47, 14), padded("Transaction", 14));
  EXPECT_EQ(samples[3].substr(47, 14), padded("Client Cleanup", 14));

  EXPECT_NE(text.find("\n\nFinal Detailed Instrumentation statistics\n\nElapsed time: "), std::string::npos);
  EXPECT_EQ(sectionLine(text, "Client").count, -1);  // not listed
  EXPECT_EQ(sectionLine(text, "Client Setup").count, 1);
  EXPECT_EQ(sectionLine(text, "Process Dirs").count, 1);
  EXPECT_EQ(sectionLine(text, "Transaction").count, 1);
  EXPECT_GE(sectionLine(text, "Transaction").seconds, 0.030);
  // Sample 3 only opens this section and no later sample closes it, so it is listed with 0.
  EXPECT_EQ(sectionLine(text, "Solve Tree").count, 0);
  EXPECT_EQ(sectionLine(text, "EndTxn Verb").count, 0);
  EXPECT_EQ(sectionLine(text, "Client Cleanup").count, 1);
  EXPECT_GE(sectionLine(text, "Client Cleanup").seconds, 0.030);
  EXPECT_EQ(sectionLine(text, "Client Setup").length, 14u + 2 + 9 + 6 + 9 + 6 + 9);
}

TEST_F(InstrumentationTest, DetailedReportStartsAgainAtEntry) {
  for (unsigned sample : {0u, 1u, 2u, 19u, 0u, 7u, 8u, 19u}) trPrintInstrDetail(sample);
  std::string text = capture_.text();
  // The inner search finds the first report and the outer one starts a character behind it, so
  // second holds only the last report. Counts carried over would show as 2 for Client Setup and 1
  // for Process Dirs.
  std::string second = text.substr(text.find("Final Detailed", text.find("Final Detailed") + 1));
  EXPECT_EQ(sectionLine(second, "Client Setup").count, 1);
  EXPECT_EQ(sectionLine(second, "BeginTxn Verb").count, 1);
  EXPECT_EQ(sectionLine(second, "Process Dirs").count, 0);
}

TEST_F(InstrumentationTest, ProgrammingInterfaceReport) {
  Trace[TR_INSTR_VERBOSE] = 1;
  for (unsigned sample = 0; sample < TR_INSTR_API_SAMPLES; ++sample) trPrintInstrAPI(sample);
  std::string text = capture_.text();
  EXPECT_EQ(text.substr(0, verboseHeader.size() + 14), verboseHeader + "Enter kvoInit\n");
  std::vector<std::string> samples = sampleLines(text, {"Start txn", "End get obj", "Terminate"}, 19);
  ASSERT_EQ(samples.size(), 3u);
  // Sample names take 19 characters here, not 20 as in the client report, so the section column
  // moves from 47 to 46.
  EXPECT_EQ(samples[0].substr(19, 2), ": ");
  EXPECT_EQ(samples[0].substr(46, 14), padded("In session", 14));
  EXPECT_EQ(samples[1].substr(46, 14), padded("In get object", 14));
  // A section is counted each time a sample closes one of its intervals: "Start txn", for example,
  // ends a stretch of "In session".
  EXPECT_EQ(sectionLine(text, "In session").count, 3);
  EXPECT_EQ(sectionLine(text, "In transaction").count, 2);
  EXPECT_EQ(sectionLine(text, "In send object").count, 1);
  EXPECT_EQ(sectionLine(text, "In query").count, 1);
  EXPECT_EQ(sectionLine(text, "In get data").count, 2);
  EXPECT_EQ(sectionLine(text, "In get object").count, 2);
}

}  // namespace
