/*
 * Checks the alerts through their model objects, with service doubles and no Qt backend: the
 * wording, the link ranges, the fitted height, the composed picture and what each alert remembers
 * between calls. Small builders make the event dictionaries, and the Desktop fixture supplies the
 * loop, a clock the tests move by hand, and the pictures. Panel and C3 derive from it, add the
 * alert under test and record what it calls back. Whatever waits on the loop shows its effect
 * after settle.
 */
#include <gtest/gtest.h>

#include <array>

#include "foundation/vvf/QuarixVVF.h"
#include "platform/runloop/ManualClock.h"
#include "platform/text/Localization.h"
#include "platform/ui/UiTestSupport.h"
#include "testing/testkit/SandboxRoot.h"
#include "uiserver/alerts/AlertRouter.h"
#include "uiserver/hyperlink/QMEHyperLink.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using platform::text::AttributedText;
using platform::text::kLinkAttribute;
using platform::text::Range;
using uiserver::OnAccessAlertPanel;

Value record(const std::vector<std::pair<std::string, Value>>& entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return Value(d);
}

// The id is a Value so that a test can pass a number or a string. The defaults, action 0 and class
// 0, give the "'Virus/Spyware' … moved to quarantine" wording.
Value threat(Value id, const std::string& name, int action = 0, int threatClass = 0) {
  return record({{"ThreatId", id}, {"ThreatName", Value(name)}, {"Actions", Value(Array{Value(action)})},
                 {"ThreatClass", Value(threatClass)}});
}

// The link runs of a text: their ranges and addresses.
std::vector<std::pair<Range, std::string>> links(const AttributedText& text) {
  // One entry for each run that carries a link, so a count of 1 also shows that the link was not
  // split over several runs.
  std::vector<std::pair<Range, std::string>> found;
  for (const auto& run : text.runs())
    if (auto it = run.attributes.find(kLinkAttribute); it != run.attributes.end()) found.push_back({run.range, it->second});
  return found;
}

// As a base it is built before the alert in a derived fixture and destroyed after it, which
// matters because those alerts are handed the application, and the panel also vvf.
struct Desktop {
  testkit::SandboxRoot root;
  std::shared_ptr<runlooptest::ManualClock> clock = std::make_shared<runlooptest::ManualClock>();
  // Shares the clock with the tests, so advancing it moves the loop's time without waiting.
  platform::RunLoop loop{clock};
  uitest::TestServices services;
  platform::ui::Application application{loop, services.services()};
  foundation::QuarixVVF vvf;

  Desktop() {
    services.images->images["warning-virus"] = platform::ui::Image::blank(128, 128);
    services.images->images["Quarix Anti-Virus"] = platform::ui::Image::blank(64, 64);
    vvf.initWithPath(QUARIX_ALERTS_TESTDATA "/vvf.xml");
    // French is what brings "Pirate de navigateur" into the expected body of the class 4 case.
    platform::text::setLocalizedStrings({{"kPreferredVvfLanguage", "fr"}});
  }
  // The localized strings are global to the process, so they are emptied again for the next test.
  ~Desktop() { platform::text::setLocalizedStrings({}); }
  void settle() { loop.runFor(std::chrono::milliseconds(20)); }
};

// The set of unreadable paths is looked up when the panel asks, so a test may fill it after
// construction. The counters are declared after the panel, but the callbacks that use them are
// installed in the constructor body, when they already exist.
struct Panel : Desktop {
  std::set<std::string> unreadable;
  OnAccessAlertPanel panel{application, vvf, [this](const std::string& p) { return unreadable.count(p) != 0; }};
  int resets = 0;
  int quarantines = 0;
  Panel() {
    panel.setResetIconInvocation([this] { ++resets; });
    panel.setQuarantineInvocation([this] { ++quarantines; });
  }
  const platform::ui::Label& body() { return panel.alertWindow().messageBody(); }
  bool visible() { return panel.alertWindow().window().isVisible(); }
};

TEST(OnAccessAlert, SeriesSeenSetAndTimer) {
  Panel p;
  p.panel.displayAlertForThreat(threat(Value(17), "EICAR"), std::nullopt);
  ASSERT_TRUE(p.visible());
  EXPECT_TRUE(p.panel.alertWindow().window().isFloating());
  EXPECT_EQ(p.panel.alertWindow().window().title(), "Quarix Anti-Virus");
  EXPECT_EQ(p.panel.alertWindow().messageTitle().stringValue(), "Threat detected by Quarix");
  EXPECT_EQ(p.panel.bodyString(), "'Virus/Spyware' EICAR has been detected and moved to quarantine");
  // The same threat (the scan daemon's number, compared by its text): only the icon resets.
  p.panel.displayAlertForThreat(threat(Value("17"), "EICAR"), std::nullopt);
  EXPECT_EQ(p.resets, 1);
  EXPECT_EQ(p.panel.threatCount(), 1u);
  // A second threat turns the text into the count and drops the link.
  p.panel.displayAlertForThreat(threat(Value(18), "Other", 2), std::nullopt);
  EXPECT_EQ(p.panel.bodyString(), "2 threats have been detected");
  EXPECT_TRUE(links(p.body().attributedStringValue()).empty());
  // The timer forgets what was seen; the window stays.
  p.clock->advance(OnAccessAlertPanel::kCleanupInterval);
  p.settle();
  EXPECT_TRUE(p.panel.threatsSeen().empty());
  EXPECT_EQ(p.panel.threatCount(), 0u);
  EXPECT_TRUE(p.visible());
  // Id 17 was shown earlier in this same open window. As it was forgotten, it counts as a first
  // threat again, and the text returns from the count to the single name.
  p.panel.displayAlertForThreat(threat(Value(17), "EICAR"), std::nullopt);
  EXPECT_EQ(p.panel.threatCount(), 1u);
  EXPECT_EQ(p.panel.bodyString(), "'Virus/Spyware' EICAR has been detected and moved to quarantine");
  // Either button ends the series.
  p.panel.quarantineButton().click();
  EXPECT_FALSE(p.visible());
  EXPECT_EQ(p.quarantines, 1);
  EXPECT_EQ(p.resets, 2);
  EXPECT_EQ(p.panel.threatCount(), 0u);
}

TEST(OnAccessAlert, QuarantineButtonFollowsTheLaterActions) {
  // Each pair is the action of the second threat and whether the button is enabled after it.
  // Actions 1, 3 and 8 disable it; 2 and the values -1 and 9 leave it enabled. The first threat
  // has action 0 throughout.
  const std::vector<std::pair<int, bool>> cases = {{1, false}, {3, false}, {8, false}, {2, true}, {-1, true}, {9, true}};
  for (const auto& [action, enabled] : cases) {
    // A new panel for each case, so that no count or seen id carries over.
    Panel p;
    p.panel.displayAlertForThreat(threat(Value(1), "A"), std::nullopt);
    p.panel.displayAlertForThreat(threat(Value(2), "B", action), std::nullopt);
    EXPECT_EQ(p.panel.quarantineButton().isEnabled(), enabled) << action;
    EXPECT_EQ(p.panel.quarantineButton().title(), "Open Quarantine Manager…");
  }
}

TEST(OnAccessAlert, BodiesByClassActionAndCleanup) {
  struct Case {
    int threatClass;
    int action;
    bool cleanup;
    std::string body;
  };
  // The cleanup sentence needs both action 0 and the started flag: the third row has the flag but
  // action 2, and gets neither that sentence nor the one about quarantine.
  const std::vector<Case> cases = {
      {0, 0, true, "'Virus/Spyware' V has been detected.\nCleanup will be performed automatically."},
      {0, 0, false, "'Virus/Spyware' V has been detected and moved to quarantine"},
      {0, 2, true, "'Virus/Spyware' V has been detected"},
      {4, 0, false, "Adware or PUA V (Pirate de navigateur) has been blocked and listed in Quarantine Manager"},
  };
  for (const auto& c : cases) {
    Panel p;
    auto t = threat(Value("id"), "V", c.action, c.threatClass);
    auto d = t.dictionaryValue();
    d.set("OnAccessCleanupStarted", Value(c.cleanup));
    // Set for every row, but it shows in the class 4 wording alone, as the name in brackets.
    d.set("ThreatSubTypeNum", Value(7));
    p.panel.displayAlertForThreat(Value(d), std::nullopt);
    EXPECT_EQ(p.panel.bodyString(), c.body);
    if (c.threatClass == 4) {
      EXPECT_EQ(p.panel.titleString(), "Adware or PUA detected by Quarix Anti-Virus");
    }
  }
}

TEST(OnAccessAlert, UnreadableFilesAndRecordsWithoutIdentity) {
  Panel p;
  auto t = threat(Value(5), "Hidden").dictionaryValue();
  t.set("ThreatComponents", Value(Array{record({{"FilePath", Value("/home/other/secret")}})}));
  // Has to be in the set before the threat is displayed, because that is when the panel asks about
  // the path.
  p.unreadable.insert("/home/other/secret");
  p.panel.displayAlertForThreat(Value(t), std::nullopt);
  EXPECT_FALSE(p.visible());
  // A threat that is held back is not remembered either, so it does not count as already seen.
  EXPECT_TRUE(p.panel.threatsSeen().empty());
  EXPECT_EQ(p.resets, 0);
  // Without an identity: alerted each time, never remembered.
  auto anonymous = record({{"ThreatName", Value("X")}});
  p.panel.displayAlertForThreat(anonymous, std::nullopt);
  p.panel.displayAlertForThreat(anonymous, std::nullopt);
  // The count of the series is not the size of the seen set: here it is 2 while the set is empty.
  EXPECT_EQ(p.panel.threatCount(), 2u);
  EXPECT_TRUE(p.panel.threatsSeen().empty());
}

TEST(OnAccessAlert, TheLinkCoversTheInsertedName) {
  // "Spy" is also found inside 'Virus/Spyware' and "PUA" inside "Adware or PUA", so a search from
  // the start of the text would link the wrong words. The last name holds markup characters, which
  // must stay as they are in the text.
  for (const std::string name : {"Spy", "PUA", "a b", "x<y&z"}) {
    for (int threatClass : {0, 4}) {
      Panel p;
      p.panel.displayAlertForThreat(threat(Value(1), name, 2, threatClass), std::nullopt);
      const auto& text = p.body().attributedStringValue();
      const auto found = links(text);
      ASSERT_EQ(found.size(), 1u) << name;
      const auto& [range, address] = found.front();
      EXPECT_EQ(text.string().substr(range.location, range.length), name);
      EXPECT_EQ(address, QMEHyperLink::threatDescriptionLink(name));
      // After the kind's own words, which may hold the name too.
      const size_t kindEnd = threatClass == 4 ? std::string("Adware or PUA ").size() : std::string("'Virus/Spyware' ").size();
      // For "PUA" with class 4 the first match is at 10, inside the kind, but the link must start
      // at 14. For "Spy" with class 0 the first match is at 7 and the link starts at 16.
      EXPECT_EQ(range.location, kindEnd) << name;
    }
  }
}

// Every display uses a new id and follows a closeAlert, so each one starts a series and shows the
// body for a single threat instead of a repeat or a count.
TEST(OnAccessAlert, CustomTextAndHeight) {
  Panel p;
  auto& window = p.panel.alertWindow();
  const auto origin = window.window().frame().origin;
  p.panel.displayAlertForThreat(threat(Value(1), "A"), std::nullopt);
  const std::string plain = p.body().stringValue();
  EXPECT_EQ(plain.find("\n\n"), std::string::npos);
  const double base = window.window().frame().size.height;
  p.panel.closeAlert();
  p.panel.displayAlertForThreat(threat(Value(2), "A"), std::string());
  // An empty custom text is not the same as none: the blank line is there with nothing after it.
  EXPECT_EQ(p.body().stringValue(), plain + "\n\n");
  p.panel.closeAlert();
  const std::string longText(400, 'w');
  p.panel.displayAlertForThreat(threat(Value(3), "A"), longText);
  const double tall = window.window().frame().size.height;
  EXPECT_GT(tall, base);
  const double needed = p.services.measurer->heightForWidth(p.body().attributedStringValue(), p.body().font(),
                                                            p.body().frame().size.width);
  // The formula of resizeWindow, recomputed from the same measurer, text, font and width. A
  // message needing 200 would give 170 + 200 - 80 = 290.
  EXPECT_EQ(tall, window.windowOrigHeight() + needed - window.textFieldOrigHeight());
  // The origin is the bottom-left corner, so a taller window grows upwards.
  EXPECT_EQ(window.window().frame().origin, origin);
  p.panel.closeAlert();
  p.panel.displayAlertForThreat(threat(Value(4), "A"), std::string("short"));
  // Shows that the window shrinks again after a long text, as the height is not built on the
  // previous one.
  EXPECT_LT(window.window().frame().size.height, tall);
  EXPECT_EQ(window.window().frame().origin, origin);
}

// One solid, opaque colour. With alpha at 255, drawing such a picture over another replaces what
// is under it, so the colours can be compared exactly.
platform::ui::Image filled(int size, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto image = platform::ui::Image::blank(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      auto* p = image.pixel(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  return image;
}

// The warning sign at 64 x 64, the application icon in its lower right quadrant.
TEST(AlertWindow, AlertImage) {
  uitest::MemoryImageLibrary images;
  // The library is still empty: without the warning picture there is no image at all.
  EXPECT_FALSE(uiserver::AlertWindow::alertImage(images));
  // Both sizes differ from the result on purpose: the warning shrinks from 128 to 64, and the icon
  // grows from 16 to the 32 of its quadrant.
  images.images["warning-virus"] = filled(128, 255, 0, 0);
  images.images["Quarix Anti-Virus"] = filled(16, 0, 0, 255);
  const auto image = uiserver::AlertWindow::alertImage(images);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth, 64);
  EXPECT_EQ(image->pixelHeight, 64);
  const auto colour = [&](int x, int y) {
    const auto* p = image->pixel(x, y);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Rows count from the top: the lower right quadrant is x >= 32, y >= 32.
  EXPECT_EQ(colour(48, 48), (std::array<int, 3>{0, 0, 255}));
  // The lower left and the upper right keep the warning's red, so the icon covers neither the
  // bottom half nor the right half.
  EXPECT_EQ(colour(16, 48), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(colour(48, 16), (std::array<int, 3>{255, 0, 0}));
}

Value device(int type, int right) {
  return record({{uiserver::kDeviceTypeKey, Value(type)}, {uiserver::kDeviceRightKey, Value(right)}});
}

const char* kBlockedIntro =
    "Your Mac has attempted to use devices of the following types in ways that are not consistent with your "
    "organization's security policy:\n";

TEST(DeviceControlAlert, BatchesListAndTitleFollowsEveryListedRight) {
  Desktop d;
  uiserver::QAVDeviceControlAlertController alert(d.application);
  alert.setCustomMessage(std::string("Ask IT"));
  // Two events of the same type and right become one entry with a count of 2, so three events give
  // two entries and two bullets.
  alert.displayAlertForEvents({device(1, 2), device(1, 2), device(6, 2)});
  EXPECT_EQ(alert.titleString(), "Devices blocked");
  EXPECT_EQ(alert.bodyString(), std::string(kBlockedIntro) +
                                    "\n\t• Device control type removable storage\n\t• Device control type optical storage");
  ASSERT_EQ(alert.alertedDevices().size(), 2u);
  EXPECT_EQ(alert.alertedDevices()[0].deviceCount, 2);
  // The body string leaves out the custom text; the label shows it after a blank line.
  EXPECT_EQ(alert.alertWindow().messageBody().stringValue(), alert.bodyString() + "\n\nAsk IT");
  // A read-only batch while open: the blocked devices stay blocked.
  alert.displayAlertForEvents({device(10, 4)});
  // Right 4 alone would give "Write access blocked", as it does further down. The two entries with
  // right 2 still listed decide the title.
  EXPECT_EQ(alert.titleString(), "Devices blocked");
  EXPECT_EQ(alert.alertedDevices().size(), 3u);
  alert.closeAlert();
  // After closing only the new batch counts; type 3 has no name of its own.
  alert.displayAlertForEvents({device(3, 4)});
  EXPECT_EQ(alert.titleString(), "Write access blocked");
  EXPECT_NE(alert.bodyString().find("\n\t• Device control type unknown"), std::string::npos);
  EXPECT_EQ(alert.alertedDevices().size(), 1u);
  alert.closeAlert();
  alert.displayAlertForEvents({device(4, 8)});
  EXPECT_EQ(alert.titleString(), "Wireless Bridge access blocked");
  // A list holding nothing but right 8 has its own wording, without bullets.
  EXPECT_EQ(alert.bodyString().find("•"), std::string::npos);
  alert.displayAlertForEvents({device(1, 4)});
  // The window was not closed, so rights 8 and 4 are now listed together. The mix gets the general
  // title although no entry has right 2.
  EXPECT_EQ(alert.titleString(), "Devices blocked");
}

// What passes depends on type and right together: right 4 is kept for type 1 but dropped for type
// 6, while type 6 passes with 2 and 8. Rights 0 and 6 are dropped for type 1, as is a value that
// is not a dictionary. Those kept stay in the order they came.
TEST(DeviceControlAlert, EventsKeptForTheAlert) {
  const Array kept = uiserver::AlertRouter::alertedDeviceEvents(
      {device(6, 4), device(1, 4), device(6, 2), device(6, 8), device(1, 0), device(1, 6), Value("junk")});
  EXPECT_EQ(kept, (Array{device(1, 4), device(6, 2), device(6, 8)}));
}

// The log lines are declared before the alert that writes to them, so they exist for as long as it
// can call back.
struct C3 : Desktop {
  std::vector<std::string> lines;
  uiserver::C3EventAlertController alert{application, [this](std::string_view, const std::string& line) {
                                           lines.push_back(line);
                                         }};
  void show(Array events) {
    alert.displayAlertForEvents(std::move(events));
    // Every check on this alert comes after the loop has run, so each batch is settled before the
    // test goes on.
    settle();
  }
};

// Both ends are included: paths(1, 5) makes p1 to p5, and paths(5, 5) a single event.
Array paths(int from, int to) {
  Array events;
  for (int i = from; i <= to; ++i) events.push_back(record({{"path", Value("/Applications/p" + std::to_string(i))}}));
  return events;
}

TEST(C3EventAlert, ListsTheOldestThreeAndCounts) {
  C3 c;
  c.show(paths(1, 1));
  EXPECT_NE(c.alert.bodyString().find("from the following process:\n\n\t• /Applications/p1\n"), std::string::npos);
  c.alert.closeAlert();
  // Cleared so that the first line read below belongs to the batch of five.
  c.lines.clear();
  c.show(paths(1, 5));
  EXPECT_NE(c.alert.bodyString().find("processes:\n\n\t• /Applications/p1\n\t• /Applications/p2\n\t• /Applications/p3\n\n"),
            std::string::npos);
  ASSERT_FALSE(c.lines.empty());
  EXPECT_EQ(c.lines.front(), "Displaying alert for 3 out of 5 C3 events");
  c.show(paths(5, 5));
  // The path p5 was listed already, though not shown in the text, so the repeat adds nothing.
  EXPECT_EQ(c.alert.alertList().size(), 5u);
  c.alert.closeAlert();
  c.show(paths(1, 2));
  c.show(paths(3, 4));
  EXPECT_EQ(c.alert.alertList().size(), 4u);
  // Batches add up while the window is open. Of the four paths, p4 is kept in the list but left
  // out of the text, which stops at three.
  EXPECT_EQ(c.alert.bodyString().find("/Applications/p4"), std::string::npos);
  c.alert.closeAlert();
  c.show(paths(7, 7));
  // Closing emptied the list, otherwise p7 would have been the fifth entry.
  EXPECT_EQ(c.alert.alertList().size(), 1u);
  EXPECT_EQ(c.alert.alertWindow().window().title(), "Suspicious Network Activity");
}

TEST(C3EventAlert, LinksStayInTheMessagesOwnWords) {
  C3 c;
  const std::string article = uiserver::c2ArticleIdentifier();
  // The path contains both phrases that the message links in its own wording, so a plain search
  // over the whole text could link a part of the path.
  c.show({record({{"path", Value("/tmp/" + article + "/C2/Generic-C")}})});
  const auto& text = c.alert.alertWindow().messageBody().attributedStringValue();
  const auto found = links(text);
  // One link for the article and one for the threat name; the two occurrences inside the path stay
  // plain.
  ASSERT_EQ(found.size(), 2u);
  // The end of the process list. If these words were not found, the position would be the largest
  // possible value, and the check that the article comes after it would fail.
  const size_t listEnd = text.string().find("\n\nYou may");
  for (const auto& [range, address] : found) {
    const std::string words = text.string().substr(range.location, range.length);
    if (words == article) {
      EXPECT_EQ(address, uiserver::c2ArticleLink());
      EXPECT_GT(range.location, listEnd);
    } else {
      EXPECT_EQ(words, "C2/Generic-C");
      EXPECT_EQ(address, QMEHyperLink::threatDescriptionLink("C2/Generic-C"));
      // The threat name is linked in the sentence ahead of the first bullet, so its link cannot
      // lie in the listed path.
      EXPECT_LT(range.location, text.string().find("\n\t•"));
    }
  }
}

}  // namespace
