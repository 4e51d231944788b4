// The storage server stand-in over loopback: Ping, SignOff, one client at a
// time, framing errors and the transcript.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "peer_support.h"
#include "server.h"

using peer::Bytes;
using peer::Direction;

namespace {

// On the wire this is 00 04 18 A5: the length 4, the code 24 and the mark 0xA5 that ends a short
// header.
const Bytes ping = peer::buildShortVerb(peer::verbPing);
const Bytes signOff = peer::buildShortVerb(peer::verbSignOff);

class PeerServer : public ::testing::Test {
 protected:
  void SetUp() override { begin(peer::ServerOptions()); }
  void begin(peer::ServerOptions options) {
    server = std::make_unique<peer::Server>(options);
    // The server must have started before it is run in the background, and starting also settles
    // the port that the clients connect to. A fatal failure here during SetUp makes gtest skip the
    // test body.
    ASSERT_EQ(server->start(), 0);
    ASSERT_NE(server->port(), 0);
    server->runInBackground();
  }
  // Waits a bounded time until the server has finished count connections.
  bool served(unsigned count) { return server->awaitConnectionsServed(count); }
  std::unique_ptr<peer::Server> server;
};

}  // namespace

TEST_F(PeerServer, PingIsAnsweredWithAPing) {
  PeerClient client(server->port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(ping));
  EXPECT_EQ(client.receive(4), ping);
  // Two joined Pings, then one split across two sends.
  Bytes two = ping;
  two.insert(two.end(), ping.begin(), ping.end());
  ASSERT_TRUE(client.send(two));
  // Both Pings come in one send, so the server has to cut them apart by their lengths and answer
  // each.
  EXPECT_EQ(client.receive(8), two);
  // The first send holds only the length field. The server must keep it until the code and the
  // mark arrive, and must not answer or give up early.
  ASSERT_TRUE(client.send({0x00, 0x04}));
  ASSERT_TRUE(client.send({0x18, 0xA5}));
  EXPECT_EQ(client.receive(4), ping);
}

TEST_F(PeerServer, SignOffEndsTheConnectionUnanswered) {
  PeerClient client(server->port());
  ASSERT_TRUE(client.send(signOff));
  EXPECT_TRUE(client.endsConnection());
  // No error on the client's side means that the connection was closed in an orderly way.
  EXPECT_EQ(client.lastError, 0);
  ASSERT_TRUE(served(1));
  // The next client is served afresh.
  PeerClient next(server->port());
  ASSERT_TRUE(next.send(ping));
  EXPECT_EQ(next.receive(4), ping);
}

TEST_F(PeerServer, VerbsAfterSignOffAreNotServed) {
  PeerClient client(server->port());
  Bytes both = signOff;
  // The Ping travels in the same send as the SignOff, so it must be dropped even when it has
  // already reached the server.
  both.insert(both.end(), ping.begin(), ping.end());
  ASSERT_TRUE(client.send(both));
  EXPECT_TRUE(client.receive(4).empty());
  EXPECT_TRUE(client.ended);
}

TEST_F(PeerServer, OneClientAtATime) {
  PeerClient first(server->port());
  ASSERT_TRUE(first.send(ping));
  EXPECT_EQ(first.receive(4), ping);
  PeerClient second(server->port());
  ASSERT_TRUE(second.send(ping));
  // The second client could connect and send, but it is not served while the first is connected.
  // Once the first closes, the Ping already sent is answered without being sent again.
  EXPECT_TRUE(second.receive(4, 200).empty());
  first.close();
  EXPECT_EQ(second.receive(4), ping);
}

TEST_F(PeerServer, FramingErrorEndsTheConnection) {
  // The first verb has 0xA4 where the mark 0xA5 belongs; the second claims a length of 2, less
  // than its own four-byte header.
  for (Bytes bad : {Bytes{0x00, 0x04, 0x18, 0xA4}, Bytes{0x00, 0x02, 0x18, 0xA5}}) {
    PeerClient client(server->port());
    ASSERT_TRUE(client.send(bad));
    EXPECT_TRUE(client.endsConnection());
  }
}

TEST_F(PeerServer, VerbLongerThanTheMaximumEndsTheConnection) {
  // The server made by SetUp is stopped first, so that two are not alive at once when begin makes
  // the one with the smaller limit.
  server.reset();
  peer::ServerOptions options;
  options.maximumVerbLength = 64;
  begin(options);
  // A verb of the maximum length is read whole (and, as a verb the
  // stand-in does not serve, ends its connection with a note); one byte
  // more is refused by the framing before it is read as a verb.
  {
    PeerClient client(server->port());
    // Four bytes of header and 60 of body make exactly the 64 allowed; the 61 further down make
    // 65.
    ASSERT_TRUE(client.send(peer::buildShortVerb(250, Bytes(60))));
    EXPECT_TRUE(client.endsConnection());
  }
  {
    PeerClient client(server->port());
    ASSERT_TRUE(client.send(peer::buildShortVerb(250, Bytes(61))));
    EXPECT_TRUE(client.endsConnection());
  }
  ASSERT_TRUE(served(2));
  auto entries = server->transcript().entries();
  // Both entries belong to the first connection: the verb of 64 bytes and the note on why it
  // ended. The refused verb leaves no entry.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].bytes.size(), 64u);
  EXPECT_EQ(entries[1].direction, Direction::note);
}

// A verb the stand-in does not serve ends the connection at once, with a
// note in the transcript, so a client waiting for an answer never hangs.
TEST_F(PeerServer, UnservedVerbEndsTheConnectionWithANote) {
  PeerClient client(server->port());
  ASSERT_TRUE(client.send(peer::buildShortVerb(138, {0, 0, 0, 0})));  // ArchUpd
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.endsConnection(2000));
  // The client would wait up to two seconds, so ending in under one shows that the server closed
  // at once.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  ASSERT_TRUE(served(1));
  EXPECT_NE(server->transcript().text().find(" note connection ended: verb 138 is not served\n"), std::string::npos)
      << server->transcript().text();
}

TEST_F(PeerServer, TranscriptHoldsBothDirectionsWithRawBytes) {
  Bytes extended = peer::buildExtendedVerb(peer::verbExtendedData, {0xDE, 0xAD});
  {
    PeerClient client(server->port());
    ASSERT_TRUE(client.send(ping));
    EXPECT_EQ(client.receive(4), ping);
    // Data outside a transaction break the protocol: the connection ends
    // and the transcript says why.
    ASSERT_TRUE(client.send(extended));
    EXPECT_TRUE(client.endsConnection());
  }
  // The transcript is read only after the server has finished the connection, so that the closing
  // note is in it.
  ASSERT_TRUE(served(1));
  auto entries = server->transcript().entries();
  ASSERT_EQ(entries.size(), 4u);
  struct Expected {
    Direction direction;
    uint32_t code;
    Bytes bytes;
  } expected[] = {{Direction::received, 24, ping},
                  {Direction::sent, 24, ping},
                  {Direction::received, 256, extended},
                  {Direction::note, 0, Bytes()}};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].direction, expected[i].direction);
    EXPECT_EQ(entries[i].code, expected[i].code);
    // A note carries no verb bytes; its wording is checked in the text below.
    if (expected[i].direction != Direction::note) {
      EXPECT_EQ(entries[i].bytes, expected[i].bytes);
    }
    if (i > 0) {
      EXPECT_LE(entries[i - 1].time, entries[i].time);
    }
  }
  std::string text = server->transcript().text();
  EXPECT_NE(text.find(" in 24 000418a5\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" out 24 000418a5\n"), std::string::npos) << text;
  // An extended header takes 12 bytes, so with DE AD the length field reads 14, or 0e.
  EXPECT_NE(text.find(" in 256 000008a5000001000000000edead\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" note connection ended: a data verb outside a transaction\n"), std::string::npos) << text;
}

TEST_F(PeerServer, TranscriptLineFormat) {
  peer::TranscriptEntry entry;
  // Microseconds since the epoch. The whole seconds fall 71597 seconds into their day, which is
  // 19:53:17, and the remaining 123456 become the fraction.
  entry.time = std::chrono::system_clock::time_point(std::chrono::microseconds(1766346797123456LL));
  entry.direction = Direction::sent;
  entry.code = 24;
  entry.bytes = ping;
  EXPECT_EQ(peer::Transcript::line(entry), "2025-12-21T19:53:17.123456Z out 24 000418a5\n");
}

namespace {

// A file that cannot be opened gives an empty string, which lets a caller poll for one that does
// not exist yet.
std::string fileText(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(PeerTranscriptFile, WrittenAfterEachConnection) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // files.
  auto directory = std::filesystem::temp_directory_path() / ("peer_transcript_" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  peer::ServerOptions options;
  options.transcriptPath = (directory / "transcript.txt").string();
  peer::Server server(options);
  ASSERT_EQ(server.start(), 0);
  server.runInBackground();
  {
    PeerClient client(server.port());
    ASSERT_TRUE(client.send(ping));
    EXPECT_EQ(client.receive(4), ping);
  }
  server.awaitConnectionsServed(1);
  std::string text = fileText(directory / "transcript.txt");
  EXPECT_NE(text.find(" in 24 000418a5\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" out 24 000418a5\n"), std::string::npos) << text;
  // Only the transcript itself is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 1);
  std::filesystem::remove_all(directory);
}

TEST(PeerProgram, PrintsItsPortServesAndStopsOnSigterm) {
  auto directory = std::filesystem::temp_directory_path() / ("peer_program_" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  std::string transcript = (directory / "t.txt").string();
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The program prints its port on standard output, which now leads into the pipe the parent
    // reads.
    dup2(output[1], 1);
    execl(KVO_PEER_PROGRAM, "kvopeer", "--port", "0", "--transcript", transcript.c_str(), "--fault",
          "2:24:close", static_cast<char *>(nullptr));
    // Reached only if execl fails. _exit leaves without running the exit handlers and flushing the
    // buffers copied from the test process.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies before printing gives end of file, and
  // fscanf returns instead of waiting forever.
  close(output[1]);
  FILE *lines = fdopen(output[0], "r");
  unsigned port = 0;
  ASSERT_EQ(fscanf(lines, "%u", &port), 1);
  fclose(lines);
  {
    PeerClient client(static_cast<uint16_t>(port));
    ASSERT_TRUE(client.send(ping));
    EXPECT_EQ(client.receive(4), ping);
    // The rule 2:24:close lets the first Ping be answered and closes the connection at the second.
    ASSERT_TRUE(client.send(ping));
    EXPECT_TRUE(client.endsConnection());
  }
  // The transcript file appears once the connection has ended.
  std::string text;
  // Polls for up to 500 times 10 ms, five seconds in all, and stops as soon as the answer to the
  // first Ping is in the file.
  for (int i = 0; i < 500 && text.find(" out 24") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = fileText(transcript);
  }
  EXPECT_NE(text.find(" out 24 000418a5\n"), std::string::npos) << text;
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A normal exit shows that the program handled the signal; a process killed by SIGTERM would
  // fail here.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::filesystem::remove_all(directory);
}

TEST(PeerProgram, RefusesBadArguments) {
  for (const char *rule : {"1:24:explode", "nonsense"}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl(KVO_PEER_PROGRAM, "kvopeer", "--fault", rule, static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    // 2 is the program's own refusal. A program that could not be run would give 127 instead.
    EXPECT_EQ(WEXITSTATUS(status), 2) << rule;
  }
}
