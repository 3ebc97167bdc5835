// The address the web server listens on, "ADDR:PORT" or "[IPV6]:PORT",
// and whether it is a loopback address (where plain HTTP is allowed).
#pragma once

#include <string>

namespace web {

struct ListenAddress {
  std::string host;  // numeric address, brackets removed
  int port = 0;      // 0: any free port
};

// Reads "ADDR:PORT" with a numeric IPv4 or IPv6 address (or "localhost",
// read as 127.0.0.1) and a port 0 to 65535. True with `*out` set.
[[nodiscard]] bool ParseListenAddress(const std::string& text, ListenAddress* out);

// True for 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
[[nodiscard]] bool IsLoopback(const std::string& host);

}  // namespace web
