/*
 * Keeps the scripted rules and answers lookups by path. Commands arrive in apply as words and are
 * appended to a list per kind; the lookups by path run the same search, last, over the list they
 * need. Path rules are not removed, so a later one overrides an earlier one, and lifting is itself
 * a rule with an empty or zero value. One mutex covers both sides, and results are handed out as
 * copies, so callers hold nothing that a later command could change.
 */
#include "testing/httpserver/Script.h"

#include <fnmatch.h>

#include <cstdlib>
#include <set>

namespace httpserver {

bool matches(const std::string& pattern, const std::string& path) {
  // Without FNM_PATHNAME in the flags, "*" runs across "/"; an fnmatch error is nonzero too and
  // counts as no match.
  return ::fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
}

template <class T>
std::optional<T> Script::last(const std::vector<Rule<T>>& rules, const std::string& path) {
  std::optional<T> found;
  for (const auto& rule : rules)
    if (matches(rule.pattern, path)) found = rule.value;
  return found;
}

bool Script::apply(const std::vector<std::string>& words) {
  static const std::set<std::string> numberKinds{"stall",        "stall-body", "pad-head", "cut",
                                                "extra-length", "trickle",    "endless"};
  platform::MutexLock lock(mutex_);
  if (words.size() >= 3 && words[0] == "route") {
    std::string body;
    for (std::size_t i = 3; i < words.size(); ++i) body += (i > 3 ? " " : "") + words[i];
    routes_.push_back({words[1], Route{std::atoi(words[2].c_str()), body}});
    return true;
  }
  if (words.size() == 5 && words[0] == "auth" && (words[2] == "basic" || words[2] == "digest")) {
    auths_.push_back({words[1], Credentials{words[2], words[3], words[4]}});
    return true;
  }
  if (words.size() == 3 && words[0] == "auth" && words[2] == "none") {
    auths_.push_back({words[1], Credentials{}});
    return true;
  }
  if (words.size() == 4 && words[0] == "proxy-auth" && (words[1] == "basic" || words[1] == "digest")) {
    proxyAuth_ = Credentials{words[1], words[2], words[3]};
    return true;
  }
  if (words.size() == 2 && words[0] == "proxy-auth" && words[1] == "none") {
    proxyAuth_.reset();
    return true;
  }
  if (words.size() == 4 && words[0] == "redirect") {
    redirects_.push_back({words[1], Redirect{std::atoi(words[2].c_str()), words[3]}});
    return true;
  }
  if (words.size() == 2 && words[0] == "endless") {
    // The 1 merely switches the kind on; the three-word form below can append 0 to switch it off.
    numbers_["endless"].push_back({words[1], 1});
    return true;
  }
  if (words.size() == 3 && numberKinds.count(words[0]) != 0) {
    numbers_[words[0]].push_back({words[1], std::atof(words[2].c_str())});
    return true;
  }
  return false;
}

std::optional<Route> Script::route(const std::string& path) {
  platform::MutexLock lock(mutex_);
  return last(routes_, path);
}

std::optional<Credentials> Script::auth(const std::string& path) {
  platform::MutexLock lock(mutex_);
  auto found = last(auths_, path);
  if (found && found->scheme.empty()) return std::nullopt;  // "auth PATTERN none"
  return found;
}

std::optional<Credentials> Script::proxyAuth() {
  platform::MutexLock lock(mutex_);
  return proxyAuth_;
}

std::optional<Redirect> Script::redirect(const std::string& path) {
  platform::MutexLock lock(mutex_);
  return last(redirects_, path);
}

double Script::number(const std::string& kind, const std::string& path) {
  platform::MutexLock lock(mutex_);
  // operator[] adds an empty list for a kind without rules, so even this lookup can write to the
  // map and needs the lock.
  return last(numbers_[kind], path).value_or(0);
}

Script& script() {
  static Script instance;
  return instance;
}

}  // namespace httpserver
