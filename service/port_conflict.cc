/*
 * Decides whether the sync port is taken by trying to bind a throwaway TCP socket to that port on
 * 127.0.0.1. CheckPortConflict reads the configured port and turns the probe's answer into 1 or 0,
 * or -1 when the port cannot be read.
 */
#include "service/port_conflict.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "fsutil/logger.h"
#include "service/service_settings.h"

namespace WebUtils {

bool IsPortConflict(const std::string& service, int port) {
  (void)service;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // If no socket can be created, the port is reported as free.
  if (fd < 0) return false;
  // Address reuse lets connections in TIME_WAIT pass; only a listener
  // makes the bind fail.
  const int on = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The cast keeps only the low 16 bits, so a port of 70000 would probe 4464.
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only EADDRINUSE counts as a conflict; a bind that fails for any other reason reports the port
  // as free. errno is read straight after bind, before close can change it.
  const bool in_use = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 && errno == EADDRINUSE;
  close(fd);
  return in_use;
}

}  // namespace WebUtils

namespace service {

int CheckPortConflict() {
  int port = 0;
  if (GetPort(&port) < 0) {
    TESS_ERROR("service_ctrl_debug", "[ERROR] service-ctrl(%d): Fail to get vesk_port\n");
    return -1;
  }
  if (!WebUtils::IsPortConflict("tessarine", port)) return 0;
  TESS_INFO("service_ctrl_debug", "[INFO] service-ctrl(%d): tessarine port '%d' has been used\n", port);
  return 1;
}

}  // namespace service
