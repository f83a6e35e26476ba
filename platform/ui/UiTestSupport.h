/*
 * Stands in for the keyboard, text measurement, screens, session, workspace, images, sounds, save
 * panel and language names, so that tests can run the model without a desktop. Input doubles
 * return what the test puts in their public fields; recording doubles keep the requests in vectors
 * in the order they came. TestServices owns one of each host service and hands out shared pointers
 * to them, so a test can change a double after the Application is built and the model sees it at
 * its next question.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/WizardServices.h"

// Doubles of the windowing layer's host services, for tests that drive the
// model without a display.
namespace uitest {

using namespace platform::ui;

// The test sets flags directly, with the masks of Services.h joined by "or". They are read at each
// call, so a change counts from the next menu opening.
class FixedModifiers : public ModifierSource {
 public:
  unsigned flags = 0;
  unsigned modifierFlags() const override { return flags; }
};

// Lines of fixed height: a line per "\n"-separated paragraph plus one for
// every further `charactersPerLine` bytes of it.
class FixedTextMeasurer : public TextMeasurer {
 public:
  double lineHeight = 16;
  double characterWidth = 7;
  double heightForWidth(const platform::text::AttributedText& text, const Font&, double width) const override {
    // At least 1, or a width below one character would lead to a division by zero below.
    const size_t perLine = std::max<size_t>(1, static_cast<size_t>(width / characterWidth));
    size_t lines = 0;
    size_t start = 0;
    const std::string& s = text.string();
    while (true) {
      const size_t end = s.find('\n', start);
      const size_t length = (end == std::string::npos ? s.size() : end) - start;
      // Rounds up, and an empty paragraph still takes one line. At width 70 a line holds 70 / 7 =
      // 10 bytes, so 25 bytes need (25 + 9) / 10 = 3 lines, 48 high. A final "\n" opens one more
      // empty paragraph: "ab\n" is 2 lines. Bytes are counted, so "ü" in UTF-8 counts as 2.
      lines += length == 0 ? 1 : (length + perLine - 1) / perLine;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return static_cast<double>(lines) * lineHeight;
  }
};

class FixedScreens : public ScreenSource {
 public:
  // The first entry is the main screen. A test that replaces the list must leave at least one, as
  // ScreenSource promises.
  std::vector<Rect> frames{makeRect(0, 0, 1440, 900)};
  std::vector<Rect> screenFrames() const override { return frames; }
};

// Keeps the one listener the interface allows; becomeActive plays the user switching back, and
// runs the listener at once on the caller's stack.
class ManualSessionActivity : public SessionActivity {
 public:
  void setBecameActiveHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
  void becomeActive() {
    if (handler_) handler_();
  }

 private:
  std::function<void()> handler_;
};

// Records what the program asked of the workspace; "running" executables
// are set by the test.
class RecordingWorkspace : public Workspace {
 public:
  // The application is stored as given, so a test can tell a request for a certain program from
  // one for the default.
  struct Opened {
    std::string path;
    std::string application;
  };
  std::vector<Opened> openedFiles;
  std::vector<std::string> openedUrls;
  std::vector<std::pair<std::string, std::vector<std::string>>> launches;
  std::map<std::string, pid_t> running;
  std::vector<pid_t> activations;
  bool launchSucceeds = true;

  bool openFile(const std::string& path, const std::string& application) override {
    // Follows the rule of absolute paths only. A refused request is not recorded, so openedFiles
    // lists just those that returned true.
    if (path.empty() || path.front() != '/') return false;
    openedFiles.push_back({path, application});
    return true;
  }
  bool openUrl(const std::string& url) override {
    // Uses the real isWebAddress, so a test meets the same refusals as a running program.
    if (!isWebAddress(url)) return false;
    openedUrls.push_back(url);
    return true;
  }
  bool launchApplication(const std::string& path, const std::vector<std::string>& arguments) override {
    // Recorded even when launchSucceeds is false, so a test can check both the attempt and how its
    // failure is handled.
    launches.emplace_back(path, arguments);
    return launchSucceeds;
  }
  // The key must equal the asked path exactly; nothing is resolved or normalised.
  std::optional<pid_t> runningApplication(const std::string& executablePath) const override {
    auto it = running.find(executablePath);
    if (it == running.end()) return std::nullopt;
    return it->second;
  }
  void activateApplication(pid_t pid) override { activations.push_back(pid); }
};

class MemoryImageLibrary : public ImageLibrary {
 public:
  // std::less<> lets find take the string_view without building a string. Keys are full names, so
  // a modern menu-bar image needs its "_dkmd" suffix here.
  std::map<std::string, Image, std::less<>> images;
  std::optional<Image> imageNamed(std::string_view name) const override {
    auto it = images.find(name);
    if (it == images.end()) return std::nullopt;
    return it->second;
  }
};

// Every service a double, reachable by the test.
struct TestServices {
  std::shared_ptr<FixedModifiers> modifiers = std::make_shared<FixedModifiers>();
  std::shared_ptr<FixedTextMeasurer> measurer = std::make_shared<FixedTextMeasurer>();
  std::shared_ptr<FixedScreens> screens = std::make_shared<FixedScreens>();
  std::shared_ptr<MemoryImageLibrary> images = std::make_shared<MemoryImageLibrary>();
  std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
  std::shared_ptr<ManualSessionActivity> session = std::make_shared<ManualSessionActivity>();

  // Copies the pointers, not the doubles: every Services made here shares the same objects with
  // the test.
  Services services() const { return Services{modifiers, measurer, screens, images, workspace, session}; }
};

// Sounds played, in order.
class RecordingSound : public SoundPlayer {
 public:
  std::vector<std::string> played;
  void play(std::string_view name) override { played.emplace_back(name); }
};

// Save panels opened; the test answers the last one.
class ScriptedSavePanel : public SavePanel {
 public:
  struct Opened {
    // Not owned; it may dangle once the test destroys the window.
    Window* window;
    std::string suggestedName;
    std::function<void(std::optional<std::string>)> completion;
  };
  std::vector<Opened> opened;
  void beginSheet(Window& window, std::string suggestedName,
                  std::function<void(std::optional<std::string>)> completion) override {
    opened.push_back({&window, std::move(suggestedName), std::move(completion)});
  }
  void answer(std::optional<std::string> path) {
    // Needs at least one opened panel, as back() on an empty vector is undefined. The function is
    // moved out before the call because it may open another panel, and growing the vector would
    // move the entry it lives in.
    auto completion = std::move(opened.back().completion);
    if (completion) completion(std::move(path));
  }
};

// Language names from a table.
class TableLocaleNames : public LocaleNames {
 public:
  // A name outside the table gives nothing, which lets a test reach the caller's handling of
  // unknown languages.
  std::map<std::string, std::string, std::less<>> names{
      {"en", "english"}, {"de", "Deutsch"}, {"fr", "français"}, {"ja", "日本語"}};
  std::optional<std::string> displayName(std::string_view identifier) const override {
    auto it = names.find(identifier);
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace uitest
