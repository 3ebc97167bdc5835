// IPCSender: the client side of the package's local messaging. It owns one
// Channel and exchanges PStream values over it.
#pragma once

#include <string>

#include "messaging/channel.h"
#include "messaging/pobject.h"

class IPCSender {
 public:
  // Seconds a peer may stay silent, and a connect may wait, unless
  // SetTimeout says otherwise.
  static constexpr int kDefaultTimeoutSeconds = 30;

  IPCSender() : m_channel(Channel::kDefaultBufferSize) { m_channel.SetTimeout(kDefaultTimeoutSeconds); }
  // Closes the channel (flushing under SigpipeGuard).
  virtual ~IPCSender();
  IPCSender(const IPCSender&) = delete;
  IPCSender& operator=(const IPCSender&) = delete;

  // Connects to a Unix-domain socket path, to 127.0.0.1:`port`, or adopts an
  // accepted descriptor (linger and non-blocking set up). Channel codes.
  [[nodiscard]] int Connect(const std::string& path) { return m_channel.OpenUnix(path, m_timeout); }
  [[nodiscard]] int ConnectPort(int port) { return m_channel.OpenTcp("127.0.0.1", port); }
  [[nodiscard]] int Adopt(int fd) { return m_channel.OpenDescriptor(fd, true); }
  void SetTimeout(int seconds) {
    m_timeout = seconds;
    m_channel.SetTimeout(seconds);
  }
  void Close();
  Channel* channel() { return &m_channel; }

  // Sends `request` and, when `reply` is given, receives the answer into it.
  // 0 or -1.
  [[nodiscard]] virtual int SendRecv(const PObject& request, PObject* reply);
  [[nodiscard]] virtual int Send(const PObject& request);
  [[nodiscard]] virtual int Recv(PObject* reply);

 private:
  Channel m_channel;
  int m_timeout = kDefaultTimeoutSeconds;
};
