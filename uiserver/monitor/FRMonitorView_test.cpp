// The update monitor window's lines, bar and frame for the bodies and stored
// preferences it meets.

#include "uiserver/monitor/FRMonitorView.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fp = frprotocol;
using platform::ui::makeRect;
using uiserver::FRMonitorBar;

class FRMonitorViewTest : public ::testing::Test {
 protected:
  // monitorTime converts to local time, so the zone is fixed to make the expected hours hold on
  // any machine. tzset makes the C library take up the new value.
  FRMonitorViewTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// The totals sit on both sides of each unit limit: 1024 and 1025 for K, 1048576 and 1048577 for M.
// The last row has a current amount but no total, which gives an empty line.
TEST_F(FRMonitorViewTest, AmountUnits) {
  struct Case {
    std::uint64_t total, current;
    bool download;
    const char* line;
  };
  const Case cases[] = {
      {1024, 512, true, "Downloaded: 512.0 of 1024.0bytes"},
      {1025, 512, true, "Downloaded: 0.5 of 1.0K"},
      {1048576, 524288, false, "Copied: 512.0 of 1024.0K"},
      {1048577, 524288, true, "Downloaded: 0.5 of 1.0M"},
      {0, 10, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(uiserver::monitorAmounts(c.total, c.current, c.download), c.line);
  }
}

TEST_F(FRMonitorViewTest, ViewByState) {
  // One record is changed step by step, so its time stays set during the download states, where
  // the information line must show amounts and no date.
  fp::FRStatusRecord r{};
  // 2026-12-27 15:04:05 UTC
  r.time = 1798383845;
  r.state = fp::kFRStateUpToDate;
  auto view = uiserver::monitorViewFor(r);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->statusLine, "Quarix Anti-Virus is up to date");
  EXPECT_EQ(view->infoLine, "Last checked: 27 December 2026 15:04");
  EXPECT_EQ(view->bar, (FRMonitorBar{false, true, 0}));

  r.state = fp::kFRStateDownloading;
  r.information.download.total = 2048;
  r.information.download.current = 512;
  view = uiserver::monitorViewFor(r);
  EXPECT_EQ(view->infoLine, "Downloaded: 0.5 of 2.0K");
  // 512 of 2048 is 0.25, which a double holds exactly, so the bars can be compared with ==.
  EXPECT_EQ(view->bar, (FRMonitorBar{false, false, 0.25}));

  // No total: no amounts, the bar determinate at 0.
  r.information.download.total = 0;
  view = uiserver::monitorViewFor(r);
  EXPECT_EQ(view->infoLine, "");
  EXPECT_EQ(view->bar, (FRMonitorBar{false, false, 0}));

  // An error without a time: the status line alone.
  fp::FRStatusRecord error{};
  error.state = fp::kFRStateDownloadError;
  error.information.downloadError = 2;
  view = uiserver::monitorViewFor(error);
  EXPECT_EQ(view->infoLine, "");
  EXPECT_FALSE(view->statusLine.empty());
  error.time = 1798383845;
  // With a time set, the text for error 2 becomes the prefix of the date line.
  EXPECT_EQ(uiserver::monitorViewFor(error)->infoLine, "Timeout Error: 27 December 2026 15:04");

  // States without a case of their own, with 42 as a number far from the others, must all give the
  // animated bar.
  for (const std::int32_t state : {4, 5, 11, 17, 18, 19, 42}) {
    SCOPED_TRACE(state);
    fp::FRStatusRecord busy{};
    busy.state = state;
    EXPECT_EQ(uiserver::monitorViewFor(busy)->bar, (FRMonitorBar{true, false, 0}));
  }
  fp::FRStatusRecord restarting{};
  restarting.state = fp::kFRStateRestarting;
  // A restart gives no view at all, which is different from a view with empty lines.
  EXPECT_FALSE(uiserver::monitorViewFor(restarting));
}

// The same rectangle serves as the current and the default frame, so a result at 100, 200 means
// that no stored origin was used.
TEST_F(FRMonitorViewTest, FrameFromStoredPreferences) {
  const auto current = makeRect(100, 200, 400, 120);
  const std::vector<platform::ui::Rect> screens{makeRect(0, 0, 1440, 900)};
  struct Case {
    const char* name;
    uiserver::FRMonitorStoredFrame stored;
    platform::ui::Rect expected;
  };
  // A lone x is ignored, but a lone width is used. In the last row x 5000 lies beyond the 1440
  // wide screen: the origin goes back while the stored width of 300 stays.
  const Case cases[] = {
      {"Nothing", {}, current},
      {"WidthOnly", {std::nullopt, std::nullopt, 520.5f}, makeRect(100, 200, 520.5, 120)},
      {"XOnly", {30.f, std::nullopt, std::nullopt}, current},
      {"Everything", {30.f, 40.f, 300.f}, makeRect(30, 40, 300, 120)},
      {"OffEveryScreen", {5000.f, 40.f, 300.f}, makeRect(100, 200, 300, 120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uiserver::monitorFrame(current, current, c.stored, screens), c.expected);
  }
}

}  // namespace
