#pragma once

#include <memory>
#include <string>

#include "testing/httpserver/Wire.h"

namespace httpserver {

// How the stand-in runs, from its options.
struct Config {
  std::string root;    // a folder to serve; empty: unrouted paths answer 200 with no body
  bool proxy = false;  // forward absolute-form requests and CONNECT to loopback servers
};
Config& config();

// Where a connection came in.
struct ConnectionInfo {
  std::string address;  // the local address it reached
  long id = 0;          // counts the server's connections from 1
};

// Answers the requests of one connection until it closes.
void serve(std::unique_ptr<Stream> stream, const ConnectionInfo& info);

}  // namespace httpserver
