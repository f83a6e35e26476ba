// A distributed-objects server process for the transport's tests.
//
//   ipc_test_server NAME [--handshake-timeout S] [--frame-timeout S]
//                        [--reply-timeout S] [--max-queued BYTES]
//
// Serves under NAME (clients send the handshake data {1, 1, 1}; it answers
// {2, 2, 2}): "echo:" answers its argument, "data:" answers that many bytes,
// "note:" counts its calls (one-way ones too), "noted" answers the count,
// "pause:" answers after that many milliseconds, "noteLive:" counts its calls
// whose sender still runs a little later (as a check of the caller's
// executable finds it), "notedLive" answers that count.
// Prints "ready" once it serves; "quit" or the end of standard input ends it.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ipc/Server.h"
#include "platform/runloop/RunLoop.h"
#include "testing/standin/CommandInput.h"

using platform::Value;
namespace ipc = platform::ipc;

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return 2;
  ipc::ServerOptions options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (option == "--handshake-timeout") options.handshakeTimeout = std::chrono::duration<double>(value);
    if (option == "--frame-timeout") options.frameTimeout = std::chrono::duration<double>(value);
    if (option == "--reply-timeout") options.replyTimeout = std::chrono::duration<double>(value);
    if (option == "--max-queued") options.maxQueuedBytes = static_cast<std::size_t>(value);
  }
  options.authentication = {{2, 2, 2}, [](const std::vector<std::uint8_t>& peer) {
                              return peer == std::vector<std::uint8_t>{1, 1, 1};
                            }};
  ipc::SelectorTable table;
  table.add("echo:", [](const std::vector<Value>& args, const ipc::CallContext&) { return args.at(0); });
  table.add("data:", [](const std::vector<Value>& args, const ipc::CallContext&) {
    return Value(platform::Data(static_cast<std::size_t>(args.at(0).int64Value()), 0x5a));
  });
  std::int64_t noted = 0;
  table.add("note:", [&noted](const std::vector<Value>&, const ipc::CallContext&) {
    ++noted;
    return Value();
  });
  table.add("noted", [&noted](const std::vector<Value>&, const ipc::CallContext&) { return Value(noted); });
  std::int64_t notedLive = 0;
  table.add("noteLive:", [&notedLive](const std::vector<Value>&, const ipc::CallContext& context) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(context.peer.pid) + "/exe", error);
    if (!error && !executable.empty()) ++notedLive;
    return Value();
  });
  table.add("notedLive", [&notedLive](const std::vector<Value>&, const ipc::CallContext&) { return Value(notedLive); });
  table.add("pause:", [](const std::vector<Value>& args, const ipc::CallContext&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(args.at(0).int64Value()));
    return Value(true);
  });
  auto& loop = platform::RunLoop::main();
  ipc::Server server(loop, std::move(table), options);
  if (!server.registerName(argv[1])) {
    std::cout << "unavailable" << std::endl;
    return 1;
  }
  testkit::CommandInput input(
      loop,
      [&](const std::string& line) {
        if (line == "quit") loop.stop();
      },
      [&] { loop.stop(); });
  std::cout << "ready" << std::endl;
  loop.run();
  return 0;
}
