// The stand-in's verb encoders and its incremental verb reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "framing.h"

using peer::Bytes;
using peer::FrameStatus;
using peer::Verb;
using peer::VerbReader;

TEST(PeerEncoders, ShortAndExtendedHeaders) {
  EXPECT_EQ(peer::buildShortVerb(24), (Bytes{0x00, 0x04, 0x18, 0xA5}));
  EXPECT_EQ(peer::buildShortVerb(9, {1, 2, 3}), (Bytes{0x00, 0x07, 0x09, 0xA5, 1, 2, 3}));
  EXPECT_EQ(peer::buildExtendedVerb(256, {0xEE}),
            (Bytes{0, 0, 8, 0xA5, 0, 0, 1, 0, 0, 0, 0, 13, 0xEE}));
  EXPECT_EQ(peer::buildExtendedVerb(256).size(), 12u);
}

TEST(PeerEncoders, RefusesWhatTheHeaderCannotCarry) {
  EXPECT_THROW(peer::buildShortVerb(8), std::invalid_argument);
  EXPECT_NO_THROW(peer::buildShortVerb(7, Bytes(0xFFFF - 4)));
  EXPECT_THROW(peer::buildShortVerb(7, Bytes(0xFFFF - 3)), std::length_error);
}

namespace {

// Four verbs of both forms, among them a header-only Ping and an extended
// verb without data, joined into one stream.
struct Stream {
  std::vector<Bytes> verbs = {peer::buildShortVerb(9, {0x10, 0x20, 0x30}), peer::buildShortVerb(24),
                              peer::buildExtendedVerb(256, Bytes(300, 0x5A)),
                              peer::buildExtendedVerb(256)};
  std::vector<uint32_t> codes = {9, 24, 256, 256};
  Bytes joined() const {
    Bytes all;
    for (const Bytes &verb : verbs) all.insert(all.end(), verb.begin(), verb.end());
    return all;
  }
};

std::vector<Verb> drain(VerbReader &reader) {
  std::vector<Verb> verbs;
  Verb verb;
  while (reader.next(verb) == FrameStatus::verb) verbs.push_back(verb);
  return verbs;
}

void expectStream(const Stream &stream, const std::vector<Verb> &verbs) {
  ASSERT_EQ(verbs.size(), stream.verbs.size());
  for (size_t i = 0; i < verbs.size(); ++i) {
    EXPECT_EQ(verbs[i].code, stream.codes[i]) << i;
    EXPECT_EQ(verbs[i].bytes, stream.verbs[i]) << i;
  }
}

}  // namespace

TEST(PeerVerbReader, JoinedVerbsComeOutOneByOne) {
  Stream stream;
  VerbReader reader;
  reader.feed(stream.joined());
  expectStream(stream, drain(reader));
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(PeerVerbReader, StreamSplitAtEveryPoint) {
  Stream stream;
  Bytes all = stream.joined();
  for (size_t split = 0; split <= all.size(); ++split) {
    SCOPED_TRACE(split);
    VerbReader reader;
    reader.feed(all.data(), split);
    std::vector<Verb> verbs = drain(reader);
    reader.feed(all.data() + split, all.size() - split);
    for (Verb &verb : drain(reader)) verbs.push_back(verb);
    expectStream(stream, verbs);
  }
}

TEST(PeerVerbReader, ByteByByte) {
  Stream stream;
  VerbReader reader;
  std::vector<Verb> verbs;
  for (unsigned char byte : stream.joined()) {
    reader.feed(&byte, 1);
    for (Verb &verb : drain(reader)) verbs.push_back(verb);
  }
  expectStream(stream, verbs);
}

TEST(PeerVerbReader, IncompleteUntilTheLastByte) {
  Bytes verb = peer::buildExtendedVerb(256, {1, 2});
  VerbReader reader;
  Verb out;
  reader.feed(verb.data(), verb.size() - 1);
  EXPECT_EQ(reader.next(out), FrameStatus::incomplete);
  reader.feed(verb.data() + verb.size() - 1, 1);
  EXPECT_EQ(reader.next(out), FrameStatus::verb);
  EXPECT_EQ(reader.next(out), FrameStatus::incomplete);
}

// What the reader still lacks is what the connection asks the socket to
// gather before it wakes: never more than the verb needs (a client that
// waits for an answer would wait for ever), never 0.
TEST(PeerVerbReader, MissingBytesOfTheVerbBeingReceived) {
  Bytes shortVerb = peer::buildShortVerb(0x1D, Bytes(96, 7));
  Bytes extended = peer::buildExtendedVerb(0x1A, Bytes(70000, 3));
  struct Case {
    const Bytes *verb;
    size_t fed;
    size_t missing;
  } cases[] = {
      {&shortVerb, 0, 1},     {&shortVerb, 2, 1},       {&shortVerb, 4, 96},
      {&shortVerb, 99, 1},    {&extended, 3, 1},        {&extended, 4, 8},
      {&extended, 11, 1},     {&extended, 12, 70000},   {&extended, 70011, 1},
  };
  for (const Case &c : cases) {
    VerbReader reader;
    reader.feed(c.verb->data(), c.fed);
    Verb out;
    EXPECT_EQ(reader.next(out), FrameStatus::incomplete) << c.fed;
    EXPECT_EQ(reader.missing(), c.missing) << c.verb->size() << " bytes, " << c.fed << " fed";
  }
  // After a whole verb, the next one's header: any byte.
  VerbReader reader;
  reader.feed(shortVerb);
  Verb out;
  EXPECT_EQ(reader.next(out), FrameStatus::verb);
  EXPECT_EQ(reader.missing(), 1u);
  // After an error the reader waits for nothing.
  Bytes bad = {0, 8, 0x1D, 0x00};
  reader.feed(bad);
  EXPECT_EQ(reader.next(out), FrameStatus::error);
  EXPECT_EQ(reader.missing(), 1u);
}

TEST(PeerVerbReader, FramingErrors) {
  struct Case {
    const char *what;
    Bytes bytes;
    size_t maximum;
  } cases[] = {
      {"bad mark", {0x00, 0x04, 0x18, 0xA4}, 100},
      {"short length below 4", {0x00, 0x03, 0x18, 0xA5}, 100},
      {"short length 0", {0x00, 0x00, 0x18, 0xA5}, 100},
      {"extended length below 12", {0, 0, 8, 0xA5, 0, 0, 1, 0, 0, 0, 0, 11}, 100},
      {"short length above the maximum", {0x00, 101, 0x18, 0xA5}, 100},
      {"extended length above the maximum", {0, 0, 8, 0xA5, 0, 0, 1, 0, 0, 0, 0, 101}, 100},
      {"extended length of 4 GiB", {0, 0, 8, 0xA5, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    VerbReader reader(c.maximum);
    reader.feed(c.bytes);
    Verb verb;
    EXPECT_EQ(reader.next(verb), FrameStatus::error);
    EXPECT_FALSE(reader.error().empty());
    // The error holds: later good verbs are not taken.
    reader.feed(peer::buildShortVerb(24));
    EXPECT_EQ(reader.next(verb), FrameStatus::error);
  }
}

TEST(PeerVerbReader, ErrorDetectedFromTheHeaderAlone) {
  // The length is refused before the body arrives, so a peer announcing a
  // huge verb cannot make the reader wait or buffer for it.
  VerbReader reader(100);
  reader.feed(Bytes{0xFF, 0xFF, 0x18, 0xA5});
  Verb verb;
  EXPECT_EQ(reader.next(verb), FrameStatus::error);
}

TEST(PeerVerbReader, VerbOfExactlyTheMaximumIsTaken) {
  VerbReader reader(20);
  reader.feed(peer::buildShortVerb(9, Bytes(16)));
  reader.feed(peer::buildExtendedVerb(256, Bytes(8)));
  Verb verb;
  EXPECT_EQ(reader.next(verb), FrameStatus::verb);
  EXPECT_EQ(verb.bytes.size(), 20u);
  EXPECT_EQ(reader.next(verb), FrameStatus::verb);
  EXPECT_EQ(verb.code, 256u);
}

TEST(PeerVerbReader, ErrorAfterGoodVerbs) {
  VerbReader reader;
  Bytes stream = peer::buildShortVerb(24);
  stream.insert(stream.end(), {0x00, 0x04, 0x18, 0x00});
  reader.feed(stream);
  Verb verb;
  EXPECT_EQ(reader.next(verb), FrameStatus::verb);
  EXPECT_EQ(reader.next(verb), FrameStatus::error);
}

TEST(PeerHeaderCode, BothForms) {
  EXPECT_EQ(peer::headerCode(peer::buildShortVerb(24)), 24u);
  EXPECT_EQ(peer::headerCode(peer::buildExtendedVerb(256)), 256u);
  EXPECT_EQ(peer::headerCode({0x00}), 0u);
}

// Receives straight into the reader, as the connection makes them: large
// verbs and small ones in receives of every size, the reader's storage
// grown for a verb larger than it and an unfinished verb moved to the front
// when the room behind it runs short. Every verb comes out whole, and one
// verb object taken again and again holds each in turn.
TEST(PeerVerbReader, ReceivesIntoTheReaderYieldEveryVerbWhole) {
  std::vector<Bytes> verbs;
  for (size_t i = 0; i < 40; ++i) {
    Bytes body(i % 3 == 0 ? 65531 : i % 3 == 1 ? 17 : 200000 + i, static_cast<unsigned char>(i));
    verbs.push_back(i % 3 == 2 ? peer::buildExtendedVerb(256, body) : peer::buildShortVerb(9, body));
  }
  Bytes all;
  for (const Bytes &verb : verbs) all.insert(all.end(), verb.begin(), verb.end());
  const size_t receiveSizes[] = {1, 4, 1000, 65535, 65536, 262144, 1 << 20};
  for (size_t size : receiveSizes) {
    SCOPED_TRACE(size);
    VerbReader reader;
    Verb verb;
    size_t yielded = 0;
    for (size_t done = 0; done < all.size();) {
      size_t count = std::min(size, all.size() - done);
      unsigned char *into = reader.space(size);
      std::memcpy(into, all.data() + done, count);
      reader.received(count);
      done += count;
      while (reader.next(verb) == FrameStatus::verb) {
        ASSERT_LT(yielded, verbs.size());
        EXPECT_EQ(verb.bytes, verbs[yielded]) << "verb " << yielded;
        ++yielded;
      }
    }
    EXPECT_EQ(yielded, verbs.size());
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

// Bytes received after a framing error count for nothing: the reader stays
// in error and holds nothing.
TEST(PeerVerbReader, ReceivesAfterAnErrorAreDropped) {
  VerbReader reader;
  unsigned char *into = reader.space(8);
  Bytes ping = peer::buildShortVerb(24);
  std::memcpy(into, ping.data(), ping.size());
  reader.received(ping.size());
  Verb out;
  EXPECT_EQ(reader.next(out), FrameStatus::verb);
  Bytes bad = {0, 8, 0x1D, 0x00};
  std::memcpy(reader.space(bad.size()), bad.data(), bad.size());
  reader.received(bad.size());
  EXPECT_EQ(reader.next(out), FrameStatus::error);
  reader.space(ping.size());
  reader.received(ping.size());
  EXPECT_EQ(reader.buffered(), 0u);
  EXPECT_EQ(reader.next(out), FrameStatus::error);
}
