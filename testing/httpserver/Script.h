#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Mutex.h"

namespace httpserver {

// What the script says about one path: a fixed answer, credentials to ask
// for, a redirection, and numbers (stalls, cuts, filler).
struct Route {
  int status = 200;
  std::string body;
};

struct Credentials {
  std::string scheme;  // "basic" or "digest"
  std::string user;
  std::string password;
};

struct Redirect {
  int status = 302;
  std::string location;
};

// A PATTERN is a path ("/store/a.json") or a shell pattern of one ("/store/*",
// "/shop/*.dat"; "*" also matches "/"); the last matching rule of a kind counts.
bool matches(const std::string& pattern, const std::string& path);

// The script, changed by commands while connections read it.
class Script {
 public:
  // Applies one command or option given as words ("route /a 404 gone");
  // false for one it does not know.
  bool apply(const std::vector<std::string>& words);

  std::optional<Route> route(const std::string& path);
  std::optional<Credentials> auth(const std::string& path);
  std::optional<Credentials> proxyAuth();
  std::optional<Redirect> redirect(const std::string& path);
  // The last matching rule's value of that kind, 0 without one.
  double number(const std::string& kind, const std::string& path);

 private:
  template <class T>
  struct Rule {
    std::string pattern;
    T value;
  };
  template <class T>
  static std::optional<T> last(const std::vector<Rule<T>>& rules, const std::string& path);

  platform::Mutex mutex_;
  std::vector<Rule<Route>> routes_ QX_GUARDED_BY(mutex_);
  std::vector<Rule<Credentials>> auths_ QX_GUARDED_BY(mutex_);
  std::optional<Credentials> proxyAuth_ QX_GUARDED_BY(mutex_);
  std::vector<Rule<Redirect>> redirects_ QX_GUARDED_BY(mutex_);
  std::map<std::string, std::vector<Rule<double>>> numbers_ QX_GUARDED_BY(mutex_);
};

Script& script();

}  // namespace httpserver
