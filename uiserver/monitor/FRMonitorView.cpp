/*
 * Turns an update status record into the text and bar of the monitor window, and works out the
 * frame it opens at. monitorViewFor chooses by state: transfers go through transferBar and
 * monitorAmounts, finished or failed runs through monitorTime. The functions keep no state of
 * their own, but their text depends on the localisation and the local time zone.
 */
#include "uiserver/monitor/FRMonitorView.h"

#include "platform/text/Format.h"
#include "platform/text/Localization.h"
#include "uiserver/statustext/FRStatusText.h"

namespace uiserver {

namespace fp = frprotocol;
using platform::text::formatString;
using platform::text::localizedString;

namespace {

constexpr FRMonitorBar kHiddenBar{false, true, 0};

// The cast comes before the division, so 512 of 2048 gives 0.25 and not an integer 0.
FRMonitorBar transferBar(const fp::FRTransferInformation& transfer) {
  // A total of 0 has no fraction: the bar stays determinate at 0.
  const double value = transfer.total == 0 ? 0 : static_cast<double>(transfer.current) / transfer.total;
  return {false, false, value};
}

}  // namespace

// The total alone picks the unit, so both amounts share it: 524288 of 1048577 reads 0.5 of 1.0M.
// The limits are strict, so a total of exactly 1024 stays in bytes and 1048576 stays in K.
std::string monitorAmounts(std::uint64_t total, std::uint64_t current, bool download) {
  if (total == 0) return {};
  double divisor = 1;
  const char* unit = "bytes";
  if (total > 0x100000) {
    divisor = 1048576.0;
    unit = "M";
  } else if (total > 1024) {
    divisor = 1024.0;
    unit = "K";
  }
  // The arguments are numbered so that a translation can put them in another order.
  const char* format = download ? "Downloaded: %1$2.1f of %2$2.1f%3$@" : "Copied: %1$2.1f of %2$2.1f%3$@";
  return formatString(localizedString(format), {static_cast<double>(current) / divisor,
                                                static_cast<double>(total) / divisor, localizedString(unit)});
}

std::string monitorTime(std::time_t time, const std::string& prefix) {
  std::tm local{};
  if (time == 0 || !localtime_r(&time, &local)) return {};
  char month[64];
  if (std::strftime(month, sizeof month, "%B", &local) == 0) return {};
  // tm_year counts from 1900. The minutes are padded to two digits, the hour is not, so four
  // minutes past nine reads 9:04.
  return formatString(localizedString("%1$@: %2$d %3$@ %4$d %5$d:%6$02d"),
                      {prefix, std::int64_t{local.tm_mday}, std::string(month), std::int64_t{local.tm_year} + 1900,
                       std::int64_t{local.tm_hour}, std::int64_t{local.tm_min}});
}

std::optional<FRMonitorView> monitorViewFor(const fp::FRStatusRecord& status) {
  if (status.state == fp::kFRStateRestarting) return std::nullopt;
  FRMonitorView view;
  view.statusLine = FRState2String(&status);
  // Hidden is the starting point, so states that set just the information line need not touch the
  // bar.
  view.bar = kHiddenBar;
  switch (status.state) {
    case 0:
      view.infoLine = monitorTime(status.time, localizedString("Last checked"));
      break;
    case 1:
      view.infoLine = monitorTime(status.time, localizedString("Last updated"));
      break;
    case 2:
    case 16:
    // State 3 shares the transfer fields but is worded as a copy, hence the comparison passed to
    // monitorAmounts.
    case 3: {
      const fp::FRTransferInformation& transfer = status.information.download;
      view.bar = transferBar(transfer);
      view.infoLine = monitorAmounts(transfer.total, transfer.current, status.state != 3);
      break;
    }
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      // The cause takes the place of the label before the date. Without a time the whole line is
      // empty, cause included.
      view.infoLine = monitorTime(status.time, FRCause2String(&status));
      break;
    case 12:
      view.infoLine = monitorTime(status.time, localizedString("Cancelled"));
      break;
    // Listed so that these states keep the hidden bar instead of falling to the default.
    case 14:
    case 15:
      break;
    // A state without a case of its own, including an unknown number, counts as busy and shows the
    // animated bar.
    default:
      view.bar = {true, false, 0};
      break;
  }
  return view;
}

platform::ui::Rect monitorFrame(const platform::ui::Rect& current, const platform::ui::Rect& defaultFrame,
                                const FRMonitorStoredFrame& stored, const std::vector<platform::ui::Rect>& screens) {
  platform::ui::Rect frame = current;
  // The width is applied before the screen check and is kept even when the origin is reset below.
  if (stored.width) frame.size.width = *stored.width;
  if (stored.x && stored.y) frame.origin = {*stored.x, *stored.y};
  for (const platform::ui::Rect& screen : screens) {
    // Overlapping one screen is enough; the frame need not lie fully inside it.
    if (frame.intersects(screen)) return frame;
  }
  // Stored on a screen that has gone: back where the window first opens.
  frame.origin = defaultFrame.origin;
  return frame;
}

}  // namespace uiserver
