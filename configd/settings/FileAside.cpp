/*
 * Renames a file within its own folder to a time-stamped name that nothing there uses yet.
 */
#include "configd/settings/FileAside.h"

#include <ctime>
#include <string>

namespace configd {

std::filesystem::path moveFileAside(const std::filesystem::path& path, std::string_view why,
                                    std::error_code* error) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path.string() + "." + std::string(why) + "-" + stamp;
  std::filesystem::path aside = base;
  // rename would replace an existing file, so a free name is sought first; symlink_status counts a
  // dangling link as a taken name too.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside)); ++n) {
    aside = base + "-" + std::to_string(n);
  }
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (error) *error = ec;
  return ec ? std::filesystem::path() : aside;
}

}  // namespace configd
