/*
 * These tests call both objects the way the engine does, through their function tables. The notify
 * tests run each callback with the abort flag clear and set, then drive the reference count to its
 * limits. The stream tests work on a real 20-byte file and check the position, the error codes and
 * the counting. Some tests write counts, tags or descriptors straight into the records to reach
 * states that normal calls would not easily produce.
 */
#include "scanserver/engine/QaviCallbacks.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/testkit/SandboxRoot.h"

namespace {

// One callback invocation with the answers expected for both flag states. Calls with bad arguments
// expect the same error in both, since the flag must not hide it.
struct NotifyCall {
  const char* what;
  std::function<QAVI_RESULT(CIQaviNotify*)> call;
  QAVI_RESULT goOn;     // flag clear
  QAVI_RESULT stopped;  // flag set
};

TEST(QaviNotify, CallbacksAnswerGoOnOrStopAndCheckTheirArguments) {
  CIQaviNotify* n = new_CIQaviNotify();
  int context = 0;
  // Only the address matters: the callbacks test the object for null and do not read it.
  int object = 0;
  const CIQaviNotifyVtbl& t = *n->lpVtbl;
  const NotifyCall calls[] = {
      {"OnFileFound", [&](CIQaviNotify* o) { return t.OnFileFound(o, &context, "f"); }, QAVI_NOTIFY_CONTINUE,
       QAVI_NOTIFY_STOP},
      {"OnFileFound without name", [&](CIQaviNotify* o) { return t.OnFileFound(o, &context, nullptr); },
       QAVI_E_INVALIDARG, QAVI_E_INVALIDARG},
      {"OnVirusFound",
       [&](CIQaviNotify* o) { return t.OnVirusFound(o, &context, &QUARIX_IID_SWEEPRESULTS, &object); },
       QAVI_NOTIFY_CONTINUE_THREAT, QAVI_NOTIFY_STOP},
      {"OnVirusFound, wrong identifier",
       [&](CIQaviNotify* o) { return t.OnVirusFound(o, &context, &QUARIX_IID_SWEEPERROR, &object); },
       QAVI_E_INVALIDARG, QAVI_E_INVALIDARG},
      {"OnErrorFound",
       [&](CIQaviNotify* o) { return t.OnErrorFound(o, &context, &QUARIX_IID_SWEEPERROR, &object); },
       QAVI_NOTIFY_CONTINUE, QAVI_NOTIFY_STOP},
      {"OnErrorFound without object",
       [&](CIQaviNotify* o) { return t.OnErrorFound(o, &context, &QUARIX_IID_SWEEPERROR, nullptr); },
       QAVI_E_INVALIDARG, QAVI_E_INVALIDARG},
      {"OkToContinue", [&](CIQaviNotify* o) { return t.OkToContinue(o, &context, 0, 0, "f"); },
       QAVI_NOTIFY_CONTINUE, QAVI_NOTIFY_STOP},
      {"OkToContinue without context", [&](CIQaviNotify* o) { return t.OkToContinue(o, nullptr, 0, 0, "f"); },
       QAVI_E_INVALIDARG, QAVI_E_INVALIDARG},
      {"OnClassification", [&](CIQaviNotify* o) { return t.OnClassification(o, nullptr, 0); },
       QAVI_NOTIFY_CONTINUE, QAVI_NOTIFY_STOP},
      {"OnStreamFound", [&](CIQaviNotify* o) { return t.OnStreamFound(o, nullptr, nullptr); },
       QAVI_NOTIFY_CONTINUE, QAVI_NOTIFY_STOP},
  };
  for (const NotifyCall& c : calls) {
    // The flag is set anew for each half of the check because all the calls share one notify
    // object.
    n->abortFlag = 0;
    EXPECT_EQ(c.call(n), c.goOn) << c.what;
    n->abortFlag = 1;
    EXPECT_EQ(c.call(n), c.stopped) << c.what << " with the abort flag";
  }
  // A record whose type tag is another object's changes nothing and answers invalid.
  CIQaviNotify other{&CIQaviNotifyVtbl_Instance, QUARIX_IID_QAVISTREAM2, 1, {1}};
  // The flag in this record is set, so an invalid answer instead of a stop shows that the tag is
  // checked first.
  EXPECT_EQ(t.OnFileFound(&other, &context, "f"), QAVI_E_INVALIDARG);
  EXPECT_EQ(t.AddRef(&other), static_cast<uint32_t>(QAVI_E_INVALIDARG));
  EXPECT_EQ(other.refCount, 1u);
  EXPECT_EQ(t.Release(n), 0u);
}

TEST(QaviNotify, ReferenceCountingAndReleaseAtZero) {
  CIQaviNotify* n = new_CIQaviNotify();
  const CIQaviNotifyVtbl& t = *n->lpVtbl;
  // Pointing out at itself gives a recognisable non-null value, so the next check can tell whether
  // a refused query wrote to it.
  void* out = &out;
  EXPECT_EQ(t.QueryInterface(n, &QUARIX_IID_QAVISTREAM2, &out), QAVI_E_NOINTERFACE);
  EXPECT_EQ(out, &out) << "left untouched";
  EXPECT_EQ(t.QueryInterface(n, &IID_IUnknown, &out), QAVI_S_OK);
  EXPECT_EQ(out, n);
  EXPECT_EQ(n->refCount, 2u);
  EXPECT_EQ(t.QueryInterface(n, &QUARIX_IID_SWEEPNOTIFY3, &out), QAVI_S_OK);
  // The count began at 1 and two successful queries raised it to 3, so the releases answer 2 and
  // then 1.
  EXPECT_EQ(t.Release(n), 2u);
  EXPECT_EQ(t.Release(n), 1u);

  // The limit is written directly, as reaching it by calls would take over two billion of them. At
  // the limit a query must fail, clear out and leave the count alone.
  n->refCount = 0x7FFFFFFF;
  EXPECT_EQ(t.AddRef(n), static_cast<uint32_t>(QAVI_E_UNEXPECTED));
  EXPECT_EQ(t.QueryInterface(n, &IID_IUnknown, &out), QAVI_E_UNEXPECTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n->refCount, 0x7FFFFFFFu);
  // The true count is restored so that the last Release in this test frees the object.
  n->refCount = 1;

  // A count already at 0 frees nothing a second time (the sanitizer build sees a double free).
  CIQaviNotify stray{&CIQaviNotifyVtbl_Instance, QUARIX_IID_SWEEPNOTIFY3, 0, {0}};
  // This record lives on the stack, so a Release that tried to free it would be an error in
  // itself.
  EXPECT_EQ(t.Release(&stray), static_cast<uint32_t>(QAVI_E_UNEXPECTED));
  EXPECT_EQ(stray.refCount, 0u);
  EXPECT_EQ(t.Release(n), 0u);
}

class QaviStreamTest : public ::testing::Test {
 protected:
  testkit::TempDir dir{"qavi-stream"};
  // Twenty different characters, so the text that is read shows the position it came from: "a" is
  // at 10 and "g" at 16.
  std::string content = "0123456789abcdefghij";
  int fd = -1;
  CIQaviStream2* s = nullptr;
  void SetUp() override {
    const auto path = dir.path() / "file";
    std::ofstream(path, std::ios::binary) << content;
    fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    s = new_CIQaviStream();
    // A new stream has no descriptor and a length of 0, so both must be filled in before use.
    s->fd = fd;
    s->length = content.size();
    s->position = 0;
  }
  void TearDown() override {
    // The pointer is null when a test has already released the stream. The descriptor is closed
    // separately because the stream only borrows it.
    if (s) s->lpVtbl->Release(s);
    ::close(fd);
  }
  std::string read(uint32_t size) {
    std::string buffer(size, '\0');
    // The count starts at a value that no read in these tests returns, so a call that failed to
    // set it would show up in the text.
    uint32_t count = 99;
    EXPECT_EQ(s->lpVtbl->ReadStream(s, buffer.data(), size, &count), QAVI_S_OK);
    buffer.resize(count);
    return buffer;
  }
  QAVI_RESULT seek(int64_t offset, uint32_t origin, uint64_t* at = nullptr) {
    uint32_t low = 0, high = 0;
    // Converting to unsigned first keeps the bit pattern of a negative offset, which is then split
    // into the two halves that SeekStream joins again.
    const uint64_t o = static_cast<uint64_t>(offset);
    QAVI_RESULT r = s->lpVtbl->SeekStream(s, static_cast<uint32_t>(o), static_cast<uint32_t>(o >> 32), origin,
                                          &low, &high);
    if (at) *at = uint64_t(high) << 32 | low;
    return r;
  }
};

TEST_F(QaviStreamTest, ReadsMoveTheStreamsPositionAndNeverTheDescriptors) {
  // If reads used the descriptor's own offset, the first one would now return nothing instead of
  // "0123".
  ASSERT_EQ(::lseek(fd, 0, SEEK_END), off_t(content.size()));  // left at its end, as a sender may leave it
  EXPECT_EQ(read(4), "0123");
  EXPECT_EQ(read(4), "4567");
  uint64_t at = 0;
  // From the current origin: after the reads, not after the last seek.
  EXPECT_EQ(seek(2, 1, &at), QAVI_S_OK);
  // Two reads of 4 left the position at 8, and 2 more makes 10.
  EXPECT_EQ(at, 10u);
  EXPECT_EQ(read(3), "abc");
  EXPECT_EQ(seek(-4, 2, &at), QAVI_S_OK);
  // The seek went to 20 - 4 = 16, so only four of the ten bytes asked for remain.
  EXPECT_EQ(read(10), "ghij");
  EXPECT_EQ(read(10), "") << "a read at the end answers 0 bytes";
  EXPECT_EQ(seek(0, 0, &at), QAVI_S_OK);
  EXPECT_EQ(read(2), "01");
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(content.size())) << "the descriptor's offset is never moved";

  // The position is 2 here. Neither the negative target nor the unknown origin may move it, which
  // the following read of "2" confirms.
  EXPECT_EQ(seek(-3, 0), QAVI_E_STREAM_SEEK);
  EXPECT_EQ(seek(1, 7), QAVI_E_INVALIDARG);
  EXPECT_EQ(read(1), "2") << "a failed seek leaves the position";
  // The high half starts at 9 to prove that GetLength really stores the 0.
  uint32_t low = 0, high = 9;
  EXPECT_EQ(s->lpVtbl->GetLength(s, &low, &high), QAVI_S_OK);
  EXPECT_EQ(low, content.size());
  EXPECT_EQ(high, 0u);
}

TEST_F(QaviStreamTest, WritesAndTruncationWorkOnTheFileAndFailuresAnswerTheirCodes) {
  ASSERT_EQ(seek(5, 0), QAVI_S_OK);
  uint32_t count = 0;
  EXPECT_EQ(s->lpVtbl->WriteStream(s, "XY", 2, &count), QAVI_S_OK);
  EXPECT_EQ(count, 2u);
  // The write covered positions 5 and 6, so reading goes on at 7 with the original characters.
  EXPECT_EQ(read(2), "78") << "the write moved the position";
  EXPECT_EQ(s->lpVtbl->Truncate(s, 8, 0), QAVI_S_OK);
  EXPECT_EQ(seek(0, 0), QAVI_S_OK);
  // The file was cut to 8 bytes: five original characters, the two written ones and the "7" after
  // them.
  EXPECT_EQ(read(20), "01234XY7");

  // An invalid descriptor makes the system calls fail, and each operation must answer with its own
  // error code.
  s->fd = -1;
  char byte;
  EXPECT_EQ(s->lpVtbl->ReadStream(s, &byte, 1, &count), QAVI_E_STREAM_READ);
  EXPECT_EQ(s->lpVtbl->WriteStream(s, &byte, 1, &count), QAVI_E_STREAM_WRITE);
  EXPECT_EQ(s->lpVtbl->Truncate(s, 0, 0), QAVI_E_STREAM_TRUNCATE);
  s->fd = fd;
}

TEST_F(QaviStreamTest, ReferenceCountingAndReleaseAtZero) {
  void* out = nullptr;
  EXPECT_EQ(s->lpVtbl->QueryInterface(s, &QUARIX_IID_QAVISTREAM2, &out), QAVI_S_OK);
  EXPECT_EQ(out, s);
  EXPECT_EQ(s->lpVtbl->QueryInterface(s, &QUARIX_IID_SWEEPNOTIFY3, &out), QAVI_E_NOINTERFACE);
  // The successful query made the count 2 and the refused one added nothing, so AddRef answers 3.
  EXPECT_EQ(s->lpVtbl->AddRef(s), 3u);
  EXPECT_EQ(s->lpVtbl->Release(s), 2u);
  EXPECT_EQ(s->lpVtbl->Release(s), 1u);
  s->refCount = 0xFFFFFFFF;
  EXPECT_EQ(s->lpVtbl->AddRef(s), static_cast<uint32_t>(QAVI_E_UNEXPECTED));
  s->refCount = 0;
  EXPECT_EQ(s->lpVtbl->Release(s), static_cast<uint32_t>(QAVI_E_UNEXPECTED)) << "frees nothing";
  s->refCount = 1;
  // The copy differs from the real stream only in its tag, so the tag alone must cause the
  // refusal.
  CIQaviStream2 wrong = *s;
  wrong.iid = QUARIX_IID_SWEEPNOTIFY3;
  EXPECT_EQ(s->lpVtbl->AddRef(&wrong), static_cast<uint32_t>(QAVI_E_INVALIDARG));
  EXPECT_EQ(s->lpVtbl->Release(s), 0u);
  // The stream was freed by the last Release; null keeps TearDown from releasing it again.
  s = nullptr;
}

}  // namespace
