/*
 * Pins down the event sequences of the scope guards by comparing the lines a recording advisor
 * collects. The guards are declared from the outside in, download, then file, then block, and C++
 * destroys them in reverse, which gives the nesting of the closing events. The tests cover
 * success, failure, refusal and an advisor that itself throws.
 */
#include "updatelib/bramble/retailer/advisor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"

namespace {

using brambletest::recording_advisor;
using lines = std::vector<std::string>;

TEST(UserBreakTest, IsALibraryException) {
  const bramble::user_break_exception cancelled;
  const bramble::exception& base = cancelled;
  EXPECT_STREQ(base.what(), "Client cancelled operation");
}

TEST(GuardTest, ANullAdvisorIsSilent) {
  unsigned long position = 0;
  EXPECT_NO_THROW({
    download_guard download(nullptr, 0);
    file_advisor copy(nullptr, L"a", 0);
    file_guard decode(nullptr, L"b", 0);
    block_advisor block(nullptr, position);
    std::runtime_error error("x");
    download.handle_download_exception(error);
  });
}

TEST(GuardTest, ACopyIsBracketedByItsEvents) {
  recording_advisor advisor;
  advisor.refuse_download = true;  // looked at by nobody
  {
    download_guard download(&advisor, 10000);
    file_advisor file(&advisor, L"a.dat", 10000);
    unsigned long position = 0;
    // The counter moves inside the block's scope, so the first block opens at 0 and closes at
    // 4096. The last one is short: 10000 - 8192 = 1808 bytes.
    for (unsigned long block_end : {4096ul, 8192ul, 10000ul}) {
      block_advisor block(&advisor, position);
      position = block_end;  // the closing event reads the counter again
    }
    // Without this call the file's closing event would say failed, even on a normal exit.
    file.set_succeeded();
  }
  EXPECT_EQ(advisor.events, (lines{"started 10000", "start_file a.dat 10000", "start_block 0",
                                   "end_block 4096", "start_block 4096", "end_block 8192", "start_block 8192",
                                   "end_block 10000", "end_file a.dat ok", "finished ok"}));
}

TEST(GuardTest, AFailureStillClosesEveryUnitAndFinishesOnce) {
  recording_advisor advisor;
  try {
    download_guard download(&advisor, 5);
    // The inner try makes the block and the file close before the handler reports the error, so
    // finished comes last. The download guard lives outside it and is still usable there; after
    // the report its destructor stays silent during the rethrow.
    try {
      file_advisor file(&advisor, L"a.dat", 5);
      unsigned long position = 0;
      block_advisor block(&advisor, position);
      throw std::runtime_error("read error");
    } catch (std::exception& error) {
      download.handle_download_exception(error);
      throw;
    }
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(advisor.events, (lines{"started 5", "start_file a.dat 5", "start_block 0", "end_block 0",
                                   "end_file a.dat failed", "finished read error"}));
}

TEST(GuardTest, RefusalsCancelWithoutAClosingEvent) {
  // A refused constructor throws, so its destructor never runs and no closing event follows. In
  // the second round the file is already open when the block is refused, so the file still closes,
  // as failed.
  for (bool refuse_file : {true, false}) {
    recording_advisor advisor;
    advisor.refuse_files = refuse_file;
    advisor.refuse_blocks = !refuse_file;
    EXPECT_THROW(
        {
          file_advisor file(&advisor, L"a.dat", 1);
          unsigned long position = 7;
          block_advisor block(&advisor, position);
        },
        bramble::user_break_exception);
    if (refuse_file) {
      EXPECT_EQ(advisor.events, (lines{"start_file a.dat 1"}));
    } else {
      EXPECT_EQ(advisor.events, (lines{"start_file a.dat 1", "start_block 7", "end_file a.dat failed"}));
    }
  }
  recording_advisor decoding;
  decoding.refuse_files = true;
  EXPECT_THROW(file_guard(&decoding, L"/t/a", 3), bramble::user_break_exception);
  EXPECT_EQ(decoding.events, (lines{"start_file /t/a 3"}));
}

// file_guard has no way to mark success, so even a normal scope exit passes false.
TEST(GuardTest, ADecodedFileIsAlwaysReportedAsFailed) {
  recording_advisor advisor;
  { file_guard decode(&advisor, L"/t/a", 0); }
  EXPECT_EQ(advisor.events, (lines{"start_file /t/a 0", "end_file /t/a failed"}));
}

TEST(GuardTest, AnAdvisorFailureOnCloseReachesTheCallerUnlessAnotherIsUnwinding) {
  recording_advisor advisor;
  advisor.throw_on_close = true;
  // No other exception is in flight here, so the one thrown while closing leaves the destructor.
  EXPECT_THROW({ file_advisor file(&advisor, L"a", 0); }, std::runtime_error);
  try {
    file_advisor file(&advisor, L"b", 0);
    // During this unwinding the count of uncaught exceptions is above the one stored at
    // construction, so the advisor's exception is swallowed. Letting it out would call
    // std::terminate.
    throw std::logic_error("the real failure");
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "the real failure");
  }
}

}  // namespace
