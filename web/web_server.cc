/*
 * Builds the HTTP or HTTPS server from the options. Bind checks the TLS choice, creates the
 * server, registers the routes through Configure and binds the port; Serve needs a successful Bind
 * and then blocks until Stop. Every response carries fixed security headers, and request sizes and
 * timeouts are capped. Errors the library raises on its own are rewritten into the API's error
 * body.
 */
#include "web/web_server.h"

#include <openssl/ssl.h>

#include "web/http_json.h"
#include "web/static_assets.h"

namespace web {
namespace {

// The page loads only its own files, is never framed and sends no referrer.
const httplib::Headers& SecurityHeaders() {
  // Built once, on the first call, and set as the default headers of every response.
  static const httplib::Headers headers = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
       "base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
  };
  return headers;
}

bool LoadCertificate(SSL_CTX& ctx, const std::string& cert, const std::string& key) {
  // Connections below TLS 1.2 are refused.
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  // The key is checked against the certificate already loaded into the context, so a key that
  // belongs to another certificate fails here.
  return SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) == 1 &&
         SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
}

}  // namespace

WebServer::WebServer(WebOptions options) : m_options(std::move(options)) {}

WebServer::~WebServer() = default;

int WebServer::Bind(std::string* error) {
  // Giving either file turns TLS on; giving only one of them is refused on the next line.
  const bool is_tls = !m_options.cert_file.empty() || !m_options.key_file.empty();
  if (is_tls && (m_options.cert_file.empty() || m_options.key_file.empty())) {
    *error = "--cert and --key go together";
    return -1;
  }
  // Plain HTTP is allowed only on a loopback host.
  if (!is_tls && !IsLoopback(m_options.listen.host)) {
    *error = "listening on " + m_options.listen.host + " needs TLS: give --cert FILE --key FILE";
    return -1;
  }
  if (is_tls) {
    const std::string cert = m_options.cert_file;
    const std::string key = m_options.key_file;
    // The file names are copied into the callback that sets up the SSL context; its result shows
    // in is_valid, checked next.
    m_server = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) { return LoadCertificate(ctx, cert, key); });
    if (!m_server->is_valid()) {
      *error = "cannot use the certificate " + cert + " with the key " + key;
      return -1;
    }
  } else {
    m_server = std::make_unique<httplib::Server>();
  }
  // The routes are created once the server exists, so Configure can register them; they are told
  // whether the page is served over TLS.
  m_api = std::make_unique<ApiRoutes>(m_options.session_idle, is_tls, m_options.restore_tool);
  Configure();
  // Port 0 asks the system for any free port, and the port it picks is kept for Url.
  if (m_options.listen.port == 0) {
    m_port = m_server->bind_to_any_port(m_options.listen.host);
  } else {
    m_port = m_server->bind_to_port(m_options.listen.host, m_options.listen.port) ? m_options.listen.port : -1;
  }
  // bind_to_any_port returns a negative value on failure, and a failed bind_to_port is mapped to
  // -1, so both failures end here.
  if (m_port <= 0) {
    *error = "cannot listen on " + m_options.listen.host + ":" + std::to_string(m_options.listen.port);
    return -1;
  }
  return 0;
}

void WebServer::Configure() {
  httplib::Server& server = *m_server;
  server.set_default_headers(SecurityHeaders());
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  server.set_keep_alive_timeout(5);
  // The API routes are registered before the catch-all static route. The static pattern matches
  // only a single path segment such as "/app.js", never a nested path.
  m_api->Register(server);
  server.Get(R"(/[^/]*)", [](const httplib::Request& req, httplib::Response& res) {
    StaticAsset asset;
    if (!FindStaticAsset(req.path, &asset)) return SendError(res, 404, "not found");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(asset.bytes.data(), asset.bytes.size(), asset.content_type);
  });
  // Failures the library answers itself (unknown paths, bodies over the
  // limit, malformed requests) get the API's error body; a body over the
  // limit is a bad request like any other malformed input.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A response that a handler has already filled is left as it is.
    if (!res.body.empty()) return;
    // The library's 413 for a body over the limit becomes 400, so clients treat it like any other
    // bad request.
    if (res.status == 413) {
      SendError(res, 400, "the body is too large");
    } else if (res.status == 404) {
      SendError(res, 404, "not found");
    } else {
      SendError(res, res.status, "bad request");
    }
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    SendError(res, 500, "internal error");
  });
}

std::string WebServer::Url() const {
  // Only cert_file is checked here, because Bind refuses a cert_file given without key_file.
  const bool is_tls = !m_options.cert_file.empty();
  const std::string& host = m_options.listen.host;
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(is_tls ? "https" : "http") + "://" + shown + ":" + std::to_string(m_port) + "/";
}

bool WebServer::Serve() { return m_server->listen_after_bind(); }

void WebServer::Stop() {
  if (m_server) m_server->stop();
}

}  // namespace web
