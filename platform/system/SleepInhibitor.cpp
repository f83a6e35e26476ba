#include "platform/system/SleepInhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

namespace platform {

namespace {

// The bus connection and the call's reply, released with their scope.
struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

}  // namespace

std::unique_ptr<SleepInhibitor> SleepInhibitor::create(const std::string& who, const std::string& why) {
  sd_bus* opened = nullptr;
  if (sd_bus_open_system(&opened) < 0) return nullptr;
  std::unique_ptr<sd_bus, BusDeleter> bus(opened);

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* answered = nullptr;
  const int called = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "Inhibit", &error, &answered, "ssss",
                                        "sleep", who.c_str(), why.c_str(), "block");
  sd_bus_error_free(&error);
  if (called < 0) return nullptr;
  std::unique_ptr<sd_bus_message, MessageDeleter> reply(answered);

  int fd = -1;
  if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) return nullptr;
  // The reply owns the descriptor it carries: the lock needs one of its own.
  UniqueFd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!lock) return nullptr;
  return std::unique_ptr<SleepInhibitor>(new SleepInhibitor(std::move(lock)));
}

}  // namespace platform
