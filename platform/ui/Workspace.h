#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The desktop's workspace: opening files and addresses in their viewers,
// starting and finding the product's main application.
namespace platform::ui {

// The application name the code gives for the system's log viewer.
inline constexpr const char* kLogViewerApplication = "Console";

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens an absolute file path with its default viewer, or with the log
  // viewer when `application` is `kLogViewerApplication`. False when the
  // path is not absolute or the viewer cannot be started.
  virtual bool openFile(const std::string& path, const std::string& application = {}) = 0;
  // Opens an http or https address in the browser; false for any other.
  virtual bool openUrl(const std::string& url) = 0;
  // Starts the application whose executable is `path` with the arguments.
  virtual bool launchApplication(const std::string& path, const std::vector<std::string>& arguments) = 0;
  // A process of this user running that executable, if any.
  virtual std::optional<pid_t> runningApplication(const std::string& executablePath) const = 0;
  // Bringing another application to the front is only recorded.
  virtual void activateApplication(pid_t pid) = 0;
};

// The real workspace. The opener is install setting "uiserver"/"Opener"
// (default "/usr/bin/xdg-open"), the log viewer "uiserver"/"LogViewer"
// (default: the opener). Programs start without a shell, with the one path
// as their only argument, and are reaped in the background.
class SystemWorkspace : public Workspace {
 public:
  bool openFile(const std::string& path, const std::string& application = {}) override;
  bool openUrl(const std::string& url) override;
  bool launchApplication(const std::string& path, const std::vector<std::string>& arguments) override;
  std::optional<pid_t> runningApplication(const std::string& executablePath) const override;
  void activateApplication(pid_t pid) override;
  const std::vector<pid_t>& activations() const { return activations_; }

 private:
  std::vector<pid_t> activations_;
};

// Starts a program (absolute path, no shell) that outlives nobody's wait:
// a background thread reaps it. False when it cannot be started.
bool spawnDetached(const std::string& path, const std::vector<std::string>& arguments);

// Whether the address is http or https (case-insensitive scheme).
bool isWebAddress(const std::string& url);

}  // namespace platform::ui
