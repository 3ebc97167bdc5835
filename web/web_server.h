// `vesk web`: the HTTP(S) server of the web page. It serves the embedded
// page and the JSON API, over TLS whenever it listens on anything but a
// loopback address.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>

#include "web/api_routes.h"
#include "web/listen_address.h"

namespace web {

struct WebOptions {
  ListenAddress listen{"127.0.0.1", 8080};
  std::string cert_file;  // PEM certificate chain; with key_file, serve HTTPS
  std::string key_file;
  std::chrono::seconds session_idle{1800};
  std::string restore_tool;  // full path of vesk-restore
};

class WebServer {
 public:
  explicit WebServer(WebOptions options);
  ~WebServer();

  // Checks the options, loads the certificate and binds the address.
  // 0, or -1 with `*error` set.
  [[nodiscard]] int Bind(std::string* error);
  // The URL the server answers on, once bound.
  std::string Url() const;
  // Serves until Stop is called. False when serving failed.
  bool Serve();
  // Makes Serve return; safe from any thread.
  void Stop();

 private:
  void Configure();

  WebOptions m_options;
  int m_port = 0;
  std::unique_ptr<httplib::Server> m_server;
  std::unique_ptr<ApiRoutes> m_api;
};

}  // namespace web
