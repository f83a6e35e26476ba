// A login manager for the tests of the sleep inhibitor and of session
// activity: owns "org.freedesktop.login1" on the bus DBUS_SYSTEM_BUS_ADDRESS
// names, answers Inhibit with one end of a pipe, as logind does with its
// lock, and GetSessionByPID with one session whose "Active" property starts
// true and changes on command.
//
// Standard input: "active 0" or "active 1" (the change is announced),
// "quit".
// Standard output: "ready"; "inhibit WHAT MODE WHO" for each lock taken;
// "released" once the holder has closed its end; "active N" per command.
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>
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

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
int active = 1;

int sessionByPid(sd_bus_message* call, void*, sd_bus_error*) {
  std::uint32_t pid = 0;
  if (sd_bus_message_read(call, "u", &pid) < 0) return -EINVAL;
  return sd_bus_reply_method_return(call, "o", kSessionPath);
}

int activeProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", active);
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", sessionByPid, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kSession[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Active", "b", activeProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

void command(sd_bus* bus, const std::string& line) {
  if (line != "active 0" && line != "active 1") return;
  active = line == "active 1";
  sd_bus_emit_properties_changed(bus, kSessionPath, kSessionInterface, "Active", nullptr);
  sd_bus_flush(bus);
  std::cout << line << std::endl;
}

}  // namespace

int main() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return 1;
  if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager,
                               nullptr) < 0)
    return 1;
  if (sd_bus_add_object_vtable(bus, nullptr, kSessionPath, kSessionInterface, kSession, nullptr) < 0) return 1;
  if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) return 1;
  std::string line;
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
    bool closed = false;
    while (::poll(&input, 1, 0) == 1) {
      char byte;
      if (::read(0, &byte, 1) <= 0) {
        closed = true;  // input closed: the test is done
        break;
      }
      if (byte != '\n') {
        line += byte;
        continue;
      }
      if (line == "quit") {
        closed = true;
        break;
      }
      command(bus, line);
      line.clear();
    }
    if (closed) break;
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
