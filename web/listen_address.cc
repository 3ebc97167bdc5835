/*
 * Parses the configured listen address into a numeric host and a port, and tells whether a host is
 * loopback; inet_pton does the parsing, so any host name but localhost is refused.
 */
#include "web/listen_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "web/request_ids.h"

namespace web {

bool ParseListenAddress(const std::string& text, ListenAddress* out) {
  // The last colon splits off the port, so "[::1]:8080" splits after the bracket, while "::1:8080"
  // leaves host "::1" unbracketed, and the IPv4 parse refuses it.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  uint64_t port = 0;
  if (!ParseId(text.substr(colon + 1), &port) || port > 65535) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr v6;
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  } else {
    if (host == "localhost") host = "127.0.0.1";
    in_addr v4;
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return false;
  }
  out->host = host;
  out->port = static_cast<int>(port);
  return true;
}

bool IsLoopback(const std::string& host) {
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace web
