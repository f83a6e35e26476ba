// A login manager for the sleep inhibitor's test: owns
// "org.freedesktop.login1" on the bus DBUS_SYSTEM_BUS_ADDRESS names and
// answers Inhibit with one end of a pipe, as logind does with its lock.
//
// Standard output: "ready"; "inhibit WHAT MODE WHO" for each lock taken;
// "released" once the holder has closed its end.
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <iostream>
#include <vector>

namespace {

std::vector<int> held;  // our ends of the locks handed out

int inhibit(sd_bus_message* call, void*, sd_bus_error*) {
  const char* what = nullptr;
  const char* who = nullptr;
  const char* why = nullptr;
  const char* mode = nullptr;
  if (sd_bus_message_read(call, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
  int ends[2];
  if (::pipe(ends) != 0) return -errno;
  std::cout << "inhibit " << what << " " << mode << " " << who << std::endl;
  const int replied = sd_bus_reply_method_return(call, "h", ends[1]);
  ::close(ends[1]);  // the reply carries a duplicate
  held.push_back(ends[0]);
  return replied;
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return 1;
  if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager,
                               nullptr) < 0)
    return 1;
  if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) return 1;
  std::cout << "ready" << std::endl;
  for (;;) {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    sd_bus_wait(bus, 100000);
    for (auto it = held.begin(); it != held.end();) {
      pollfd end{*it, POLLIN, 0};
      if (::poll(&end, 1, 0) == 1 && (end.revents & (POLLHUP | POLLIN))) {
        std::cout << "released" << std::endl;
        ::close(*it);
        it = held.erase(it);
      } else {
        ++it;
      }
    }
    pollfd input{0, POLLIN, 0};
    if (::poll(&input, 1, 0) == 1) {
      char byte;
      if (::read(0, &byte, 1) <= 0) break;  // input closed: the test is done
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
