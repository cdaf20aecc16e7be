#pragma once
// A real local HTTP/HTTPS server on 127.0.0.1 for tests: it plays the gateway and the agent.
// Routes answer fixed or computed replies, optionally gzip-coded, slow, stalled or delayed;
// every request is logged with its headers. Also: a test certificate authority made at run
// time, and a raw server that records the exact bytes of each request head.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::testkit {

// A fresh certificate authority and one server certificate it signed, all P-256, all PEM.
// The server certificate names 127.0.0.1 and localhost unless other names are given
// ("IP:..." / "DNS:..." entries of a subjectAltName). Aborts the test program if OpenSSL fails.
struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;

  static TestCertificates make(const std::string& alt_names = "IP:127.0.0.1,DNS:localhost");
};

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // the request target exactly as sent (not decoded)
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header named `name` (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// What a route answers.
struct Reply {
  int status = 200;
  std::string body;
  // Not a type the server compresses by itself: only `gzip` decides the content coding.
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  bool gzip = false;  // send the body gzip-coded, with content-encoding: gzip

  // Pacing, all measured on the bytes sent (the coded bytes when gzip is set).
  std::chrono::milliseconds header_delay{0};  // wait before the status line
  std::size_t chunk_size = 0;                 // 0: the body in one piece
  std::chrono::milliseconds chunk_delay{0};   // pause after each chunk
  std::optional<std::size_t> stall_after;     // send this many body bytes, then hold still
  bool never_answer = false;                  // accept the request and never send anything

  static Reply text(std::string body, int status = 200);
  static Reply redirect(std::string location, int status = 302);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// Listens on 127.0.0.1 on a free port from construction until destruction. Unknown targets get
// 404. Handlers run on the server's threads. Anything held still (stall, never_answer) is let
// go when the server is destroyed.
class TestServer {
 public:
  // Plain HTTP, or HTTPS with `tls`'s server certificate, listening on `bind_address` (an IPv4
  // address of this machine; url() still says 127.0.0.1 unless given the host).
  explicit TestServer(const TestCertificates* tls = nullptr, const std::string& bind_address = "127.0.0.1");
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https); with `host` in place of 127.0.0.1 when given.
  std::string url(std::string_view host = "127.0.0.1") const;

  // Routes match the request target exactly (query included).
  void on(const std::string& target, Reply reply);
  void on(const std::string& target, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t hits(std::string_view target) const;
  void clear_requests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

// Answers every connection with the same raw bytes after reading the request head, and keeps
// each head exactly as received (header name case, spacing and trailing blanks included).
class RawServer {
 public:
  explicit RawServer(std::string response);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() const;

 private:
  void serve();

  std::string response_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

// A listener on 127.0.0.1 owned by another account (uid and gid 65534), in a child process made
// for it, that answers every connection like an agent would ("200", a made-up device key) and
// counts the request bytes that reach it. Needs root to change user; port() is 0 otherwise.
class ForeignListener {
 public:
  ForeignListener();
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_);
  }
  // Request bytes received so far, or SIZE_MAX when the child does not answer.
  std::size_t bytes_received();

 private:
  [[noreturn]] void serve(int ready_fd);

  int child_ = -1;
  int report_[2] = {-1, -1};
  int ask_[2] = {-1, -1};  // a byte asks the child for its count (no signal: sanitizers delay those)
  int port_ = 0;
};

}  // namespace vantrel::testkit
