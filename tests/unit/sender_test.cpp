// The object sender against the stand-in: the data verbs on the
// transcript (plain, large buffers, links), the size estimates, the
// compressed sends with their growth check, objects that change while they
// are sent, and the confirm intervals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sender.h"
#include "trace.h"
#include "txnlist_support.h"

namespace {

using peer::Bytes;
using txntest::TxnFixture;

// The count is capped at the size, so a verb shorter than count comes back whole instead of being
// read past its end.
Bytes head(const Bytes &bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(count, bytes.size()))); }

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

class Sender : public TxnFixture {};

TEST_F(Sender, FirstDataVerbOfASmallFile) {
  start();
  ASSERT_EQ(queueFile("hello", text("hello")), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  std::vector<Bytes> data = received(7);
  ASSERT_EQ(data.size(), 1u);
  // The length 0x0014 is 20 and counts the whole verb: a 4-byte header, 11 bytes ahead of the
  // content (the 1 + 1 + 9 summed in the next test) and the 5 bytes of "hello".
  Bytes expected = {0x00, 0x14, 0x07, 0xA5, 0x00, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x05, 'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(data[0], expected);
  ASSERT_EQ(versions().size(), 1u);
  EXPECT_EQ(callsOf(BA_CB_COMMITTED).size(), 1u);
}

TEST_F(Sender, LargeBuffersSendExtendedDataOfAtMost65536Bytes) {
  start(dialogue::standardOptions(), {}, true);
  // With the 11 bytes ahead of the content, 150011 bytes have to be sent. Two verbs carry at most
  // 131072, so a third is needed.
  ASSERT_EQ(queueFile("big", txntest::randomBytes(150000)), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  EXPECT_TRUE(received(7).empty());
  std::vector<Bytes> data = received(256);  // the code an extended header carries
  ASSERT_EQ(data.size(), 3u);
  uint64_t total = 0;
  for (const Bytes &verb : data) {
    ASSERT_GE(verb.size(), 12u);
    // An extended header leaves the two short length bytes at zero. Its code is in bytes 4-7,
    // where 0x00000100 is the 256 asked for above, and its real length is in bytes 8-11.
    EXPECT_EQ(head(verb, 8), Bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00}));
    // The length is stored high byte first and includes the 12-byte header, which is why 12 is
    // taken off wherever data bytes are counted.
    uint32_t length = (verb[8] << 24) | (verb[9] << 16) | (verb[10] << 8) | verb[11];
    EXPECT_EQ(length, verb.size());
    EXPECT_LE(verb.size() - 12, 65536u);
    total += verb.size() - 12;
  }
  EXPECT_EQ(data[0].size() - 12, 65536u);
  EXPECT_EQ(data[0][12], 0x00);  // the marker
  EXPECT_EQ(total, 1u + 1 + 9 + 150000);
}

TEST_F(Sender, SymbolicLinksSendTheirTextWithoutMarker) {
  start(dialogue::standardOptions(), {}, true);
  struct Case {
    const char *name;
    std::string target;
  } cases[] = {{"short", "hello"}, {"longest", std::string(4095, 'x')}, {"empty", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one session and received() also returns the verbs of earlier cases, so each
    // case is judged by what it adds to this count.
    size_t before = received(7).size();
    fileSpec_t *object = spec(c.name);
    Attrib attrib{};
    if (c.target.empty()) {
      // Linux makes no link with an empty text: the record says size 0.
      writeFile(c.name, {});
      // The record is first taken from the empty regular file, then its type and size are
      // overwritten so that it describes a link with no text.
      attrib = bound(object);
      attrib.type = FIO_POSITION_SYMLINK | FIO_KIND_FILE;
      attrib.size = zero64Const;
    } else {
      ASSERT_EQ(symlink(c.target.c_str(), path(c.name).c_str()), 0);
      attrib = bound(object);
    }
    ASSERT_EQ(tlBackObj(list_, TXN_KIND_SYMLINK, object, &attrib), 0);
    // A flush sends what is queued but leaves the list open, because the next case queues its link
    // on the same list.
    ASSERT_EQ(tlFlush(list_), 0);
    std::vector<Bytes> data = received(7);
    if (c.target.empty()) {
      // A size of 0 adds no Data verb. The loop must go on here, since data.back() below would be
      // the verb of an earlier case.
      EXPECT_EQ(data.size(), before);
      continue;
    }
    ASSERT_EQ(data.size(), before + 1);
    const Bytes &verb = data.back();
    // Only the 4-byte header is added to the text. The 11 bytes that precede a file's content are
    // absent, so even the longest target, 4095 bytes, makes a verb of 4099 and fits the short
    // form.
    EXPECT_EQ(verb.size(), c.target.size() + 4);
    EXPECT_EQ(Bytes(verb.begin() + 4, verb.end()), text(c.target));
  }
  EXPECT_TRUE(received(256).empty());
}

TEST(SenderEstimate, RoundedUpPastTheNextKilobyte) {
  // Rounding starts before the size itself reaches a kilobyte: 1004 still gives 1024, while 1014
  // already gives 2048. A bump of 1 adds 102400 on top of the rounded value, but an empty object
  // stays at 0 with or without it.
  struct Case {
    uint32_t size;
    uint32_t bump;
    uint32_t estimate;
  } cases[] = {{1024, 0, 2048}, {1004, 0, 1024}, {1014, 0, 2048}, {0, 0, 0}, {0, 1, 0}, {1024, 1, 2048 + 102400}};
  for (const Case &c : cases) {
    Attrib attrib{};
    attrib.type = FIO_POSITION_ORDINARY | FIO_KIND_FILE;
    attrib.size = pkMake64(c.size);
    kvUint64_t estimate = sdEstimate(&attrib, c.bump);
    EXPECT_EQ(estimate.lo, c.estimate) << c.size << " bump " << c.bump;
    EXPECT_EQ(estimate.hi, 0u);
  }
}

// The insert's estimate: bytes 33-40 of BackIns hold it, high word first.
uint32_t insertEstimate(const Bytes &verb) { return (verb[37] << 24) | (verb[38] << 16) | (verb[39] << 8) | verb[40]; }

TEST_F(Sender, EmptyFileSendsTheInsertAlone) {
  start();
  ASSERT_EQ(queueFile("empty", {}), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  ASSERT_EQ(received(141).size(), 1u);
  // An empty file still becomes a stored version. Its estimate is 0 and the insert has no Data
  // verb after it.
  EXPECT_EQ(insertEstimate(received(141)[0]), 0u);
  EXPECT_TRUE(received(7).empty());
  EXPECT_EQ(versions().size(), 1u);
}

TEST_F(Sender, AbortWithReasonThirteenRaisesTheNextEstimate) {
  start(dialogue::standardOptions(), {"1:19:abort=13"});
  ASSERT_EQ(queueFile("f", Bytes(1024, 'a')), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  std::vector<Bytes> inserts = received(141);
  ASSERT_EQ(inserts.size(), 2u);
  EXPECT_EQ(insertEstimate(inserts[0]), 2048u);
  // This is the bumped row of the estimate table: 1024 bytes round up to 2048, and the retry adds
  // 102400.
  EXPECT_EQ(insertEstimate(inserts[1]), 2048u + 102400);
  EXPECT_EQ(versions().size(), 1u);
}

// ---- Compression ----

class Compression : public TxnFixture {
 protected:
  // With always set, compressal is on as well and data that grow are still sent compressed.
  // Without it, growth makes the sender fall back to plain data.
  void startCompressing(bool always = false) {
    options()->compression = bTrue;
    options()->compressal = always ? bTrue : bFalse;
    std::vector<std::string> rules;
    start(dialogue::standardOptions(), rules);
    tlSetCompressStates(list_, 1, options()->compressal ? 1 : 0);
  }
  // The first data byte of every Data verb that begins an object.
  std::vector<Bytes> firstVerbs() const {
    std::vector<Bytes> out;
    // An insert (141) sets the flag and the first Data verb after it clears it, so further Data
    // verbs of the same object are skipped. Extended verbs (256) are not looked at, so the tests
    // using this start without large buffers.
    bool next = false;
    for (const peer::TranscriptEntry &entry : server_->transcript().entries()) {
      if (entry.direction != peer::Direction::received) continue;
      if (entry.code == 141) next = true;
      else if (entry.code == 7 && next) {
        // The 4-byte header is dropped and up to four bytes are kept: the marker, 0x00 for plain
        // and 0x02 for compressed data, and what follows it.
        out.push_back(head(Bytes(entry.bytes.begin() + 4, entry.bytes.end()), 4));
        next = false;
      }
    }
    return out;
  }
};

TEST_F(Compression, RandomDataGoesUncompressedInTheSameInsert) {
  startCompressing();
  ASSERT_EQ(queueFile("random", txntest::randomBytes(10000)), 0);
  // The item is still queued for compression, since nothing is known of its content yet. The
  // growth is noticed before any data leave, so one insert and one transaction are enough.
  EXPECT_EQ(list_->items[0].compress, 2);
  ASSERT_EQ(tlEnd(list_), 0);
  ASSERT_EQ(received(141).size(), 1u);
  std::vector<Bytes> first = firstVerbs();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0][0], 0x00);
  EXPECT_EQ(transactions(), 1u);
}

TEST_F(Compression, CompressibleDataCarryTheHeader) {
  startCompressing();
  ASSERT_EQ(queueFile("zeros", Bytes(100000, 0)), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  std::vector<Bytes> first = firstVerbs();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], Bytes({0x02, 0xF1, 0xD9, 0xCC}));
  ASSERT_EQ(versions().size(), 1u);
  EXPECT_LT(versions()[0].data.length, 10000u);
}

TEST_F(Compression, DataThatGrowLaterGoUncompressedInALaterTransaction) {
  startCompressing();
  // The 40000 zeros shrink well, so compressed data are already on their way when the 200000
  // random bytes make them grow. That attempt cannot be kept, and a second transaction sends the
  // object again from its start, uncompressed.
  Bytes content(40000, 0);
  Bytes tail = txntest::randomBytes(200000);
  content.insert(content.end(), tail.begin(), tail.end());
  ASSERT_EQ(queueFile("mixed", content), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  EXPECT_EQ(transactions(), 2u);
  std::vector<Bytes> first = firstVerbs();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0][0], 0x02);
  EXPECT_EQ(first[1][0], 0x00);
  ASSERT_EQ(versions().size(), 1u);
  // The stored length is that of the plain form: 11 bytes ahead of 240000 bytes of content, 240011
  // in all.
  EXPECT_EQ(versions()[0].data.length, 1u + 1 + 9 + content.size());
}

TEST_F(Compression, CompressAlwaysKeepsGrowingDataCompressed) {
  startCompressing(true);
  ASSERT_EQ(queueFile("random", txntest::randomBytes(100000)), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  EXPECT_EQ(transactions(), 1u);
  std::vector<Bytes> first = firstVerbs();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0][0], 0x02);
}

TEST_F(Compression, OnlyEstimatesAboveOneKilobyteAreCompressed) {
  startCompressing();
  ASSERT_EQ(queueFile("a", Bytes(1014, 'a')), 0);
  ASSERT_EQ(queueFile("b", Bytes(1015, 'b')), 0);
  // The limit lies between 1014 and 1015 bytes. It is not the rounded estimate that decides,
  // because sdEstimate already gives 2048 for 1014.
  EXPECT_EQ(list_->items[0].compress, 0);
  EXPECT_EQ(list_->items[1].compress, 2);
  Attrib attrib = bound(spec("b"));
  ASSERT_EQ(tlBackRebind(list_, spec("b"), &attrib, 2), 0);
  // The same file got 2 as a backup, so size alone does not decide: a rebind is never marked for
  // compression here.
  EXPECT_EQ(list_->items[2].compress, 0);
  ASSERT_EQ(tlEnd(list_), 0);
}

// ---- Objects that change while they are sent ----

class Changing : public TxnFixture {};

TEST_F(Changing, AppendedDuringTheSendGives153) {
  // The file grows during every attempt, so no retry can succeed by waiting. Shared static makes
  // retries + 1 inserts and then fails, static fails after one insert whatever the retries,
  // dynamic accepts the change at once, and shared dynamic accepts it on its last attempt.
  struct Case {
    uint8_t serialization;
    int32_t retries;
    size_t inserts;
    int failedRc;  // 0: committed
  } cases[] = {{TXN_SERIAL_SHARED_STATIC, 0, 1, 153}, {TXN_SERIAL_SHARED_STATIC, 1, 2, 153},
               {TXN_SERIAL_STATIC, 4, 1, 153},        {TXN_SERIAL_DYNAMIC, 4, 1, 0},
               {TXN_SERIAL_SHARED_DYNAMIC, 1, 2, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.serialization));
    options()->maxRetries = c.retries;
    start();
    group_.serialization = c.serialization;
    std::string file = path("grows");
    answer_ = [&file](int code, void *record) {
      // The code is tested first because the record may be read as a baProgressRecord only for a
      // progress call.
      if (code == BA_CB_PROGRESS && static_cast<baProgressRecord *>(record)->kind == BA_PROGRESS_VERB) {
        FILE *f = std::fopen(file.c_str(), "ab");
        std::fputs("more", f);
        std::fclose(f);
      }
      return static_cast<int>(RC_CALLBACK_CONTINUE);
    };
    ASSERT_EQ(queueFile("grows", Bytes(5000, 'g')), 0);
    ASSERT_EQ(tlEnd(list_), 0);
    EXPECT_EQ(received(141).size(), c.inserts);
    std::vector<txntest::Call> failed = callsOf(BA_CB_FAILED);
    if (c.failedRc != 0) {
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].rc, c.failedRc);
      EXPECT_TRUE(versions().empty());
    } else {
      EXPECT_TRUE(failed.empty());
      EXPECT_EQ(versions().size(), 1u);
    }
    // The framework sets the fixture up once per test, so each case renews it by hand. The last
    // SetUp is matched by the framework's own TearDown.
    TearDown();
    SetUp();
  }
}

TEST_F(Changing, TruncatedUnderSharedStaticIsLogged) {
  MessageRepository messages;
  options()->maxRetries = 0;
  start();
  group_.serialization = TXN_SERIAL_SHARED_STATIC;
  std::string file = path("shrinks");
  answer_ = [&file](int code, void *) {
    if (code == BA_CB_PROGRESS) {
      // EXPECT is needed here, as a failed ASSERT returns without a value and so cannot be used in
      // a lambda that returns int.
      EXPECT_EQ(truncate(file.c_str(), 10), 0);
    }
    return static_cast<int>(RC_CALLBACK_CONTINUE);
  };
  ASSERT_EQ(queueFile("shrinks", Bytes(5000, 's')), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  EXPECT_NE(log_.text().find("shrinks"), std::string::npos) << log_.text();
}

// Between the scan and the send the name is given to another object: a
// link to a file the owner could not read, a FIFO, or a new file written
// under the same name (as editors save). The queued file's data must never
// be taken from what a link points to, and no special file is read as a
// file's data; a plain new file is still sent.
TEST_F(Changing, ReplacedBeforeItsSend) {
  struct Case {
    const char *name;
    // These functions return void so that ASSERT can be used inside them. A failed ASSERT leaves
    // only the function, not the test.
    std::function<void(const std::string &, const std::string &)> replace;
    bool committed;
  } cases[] = {
      {"symbolic link",
       [](const std::string &file, const std::string &secret) {
         ASSERT_EQ(unlink(file.c_str()), 0);
         ASSERT_EQ(symlink(secret.c_str(), file.c_str()), 0);
       },
       false},
      {"fifo",
       [](const std::string &file, const std::string &) {
         ASSERT_EQ(unlink(file.c_str()), 0);
         ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
       },
       false},
      {"new regular file",
       [](const std::string &file, const std::string &) {
         // The content is written beside the file and renamed over it, so the name leads to a
         // different file rather than to the old one rewritten.
         std::string fresh = file + ".new";
         FILE *f = std::fopen(fresh.c_str(), "wb");
         std::fputs("fresh content", f);
         std::fclose(f);
         ASSERT_EQ(rename(fresh.c_str(), file.c_str()), 0);
       },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // The secret has 20 bytes, as many as the queued file, so a matching size cannot hide or
    // reveal the swap.
    writeFile("secret", text("SECRET-SECRET-SECRET"));
    std::string file = path("victim"), secret = path("secret");
    bool replaced = false;
    answer_ = [&](int code, void *) {
      // The swap waits until the object is about to be sent, after its record was taken, and the
      // flag keeps it from being repeated if the callback comes again.
      if (code == BA_CB_SEND_OBJECT && !replaced) {
        replaced = true;
        c.replace(file, secret);
      }
      return static_cast<int>(RC_CALLBACK_CONTINUE);
    };
    ASSERT_EQ(queueFile("victim", Bytes(20, 'v')), 0);
    ASSERT_EQ(tlEnd(list_), 0);
    for (const Bytes &verb : received(7)) {
      std::string sent(verb.begin(), verb.end());
      EXPECT_EQ(sent.find("SECRET"), std::string::npos);
    }
    std::vector<txntest::Call> failed = callsOf(BA_CB_FAILED);
    if (c.committed) {
      EXPECT_TRUE(failed.empty());
      EXPECT_EQ(versions().size(), 1u);
    } else {
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].rc, RC_NOT_FOUND);
      EXPECT_TRUE(versions().empty());
    }
    TearDown();
    SetUp();
  }
}

// An archive follows a symbolic link on purpose: the file behind it is
// read, the one its record was taken from.
TEST_F(Changing, ArchiveThroughALinkReadsTheFileBehindIt) {
  start();
  writeFile("target", text("TARGET-DATA"));
  ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
  fileSpec_t *object = spec("link");
  Attrib attrib = bound(object, 1);
  attrib.copyGroupId = archiveGroup_.id;
  // The link was there before the record was taken, unlike the link swapped in above, so this send
  // has to succeed.
  ASSERT_EQ(tlArchFile(list_, TXN_KIND_ARCHIVE, object, &attrib, "through a link"), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  std::vector<Bytes> data = received(7);
  ASSERT_EQ(data.size(), 1u);
  std::string sent(data[0].begin(), data[0].end());
  EXPECT_NE(sent.find("TARGET-DATA"), std::string::npos);
  EXPECT_TRUE(callsOf(BA_CB_FAILED).empty());
  EXPECT_EQ(server_->store().archives("ALPHA").size(), 1u);
}

// ---- Confirm intervals ----

TEST(ConfirmThresholds, FollowTheServersTimeout) {
  // The interval is the timeout less 10, but at most 45: 30 gives 20, 54 gives 44, and 55 and 60
  // both give 45. A timeout of 10 therefore leaves 0, the 5 below it gives 1, and a timeout of 0
  // gives the full 45.
  struct Case {
    uint32_t timeout;
    uint32_t interval;
  } cases[] = {{30, 20}, {60, 45}, {10, 0}, {5, 1}, {0, 45}, {54, 44}, {55, 45}};
  for (const Case &c : cases) {
    ConfirmSettings *settings = kvCreateConfirmSettings(0, c.timeout, 0);
    ASSERT_NE(settings, nullptr);
    kvSetupConfirmThresholds(settings);
    EXPECT_EQ(settings->txnInterval, c.interval) << c.timeout;
    // The initial delay is 10 for every timeout in the table, even where the interval is shorter
    // or 0.
    EXPECT_EQ(settings->initialDelay, 10u);
    kvStartTxnConfirmTimer(settings);
    // No interval: the timer never runs, so no Confirm is ever sent.
    if (c.interval == 0) {
      EXPECT_FALSE(settings->txnTimer->running);
    }
    kvDestroyConfirmSettings(settings);
  }
}

}  // namespace
