// The HTTP layer against a local server whose answers come from the input: status lines, headers,
// bodies (chunked, gzip-coded or cut short) and redirect chains, through the real client and
// libcurl. Input: parts split by kPartSeparator. The first says how the body is read ("text",
// "bytes", "probe"; "bytes" may add a limit such as "bytes 100"); each later part is the raw
// answer to one connection, in order, with "{PORT}" standing for the server's port so that a
// redirect can name the server by address or by "localhost".
//
// Invariants: the authorization goes out on the first request only, never on a redirect; no
// failure text holds the token; a chain never opens more connections than the redirect limit
// allows; a text body is valid UTF-8 within the text limit, a raw body within its limit; a status
// of 400 or above fails with the URL and the code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "vantrel_core_git/text.h"
#include "vantrel_desktop/net/http.h"

namespace {

using namespace vantrel;
using namespace std::chrono_literals;

constexpr char kToken[] = "Bearer fuzz-secret-token";
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Answers each connection with the next scripted reply, records each request head, closes.
class ScriptedServer {
 public:
  ScriptedServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd_ >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    FUZZ_CHECK(::listen(fd_, 16) == 0);
    socklen_t len = sizeof addr;
    FUZZ_CHECK(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
    thread_.detach();  // lives as long as the fuzzing process
  }

  int port() const { return port_; }

  void script(std::vector<std::string> replies) {
    std::lock_guard lock(mu_);
    replies_ = std::move(replies);
    heads_.clear();
  }
  std::vector<std::string> heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const std::string head = read_head(c);
      std::string reply;
      {
        std::lock_guard lock(mu_);
        const std::size_t i = heads_.size();
        heads_.push_back(head);
        reply = i < replies_.size() ? replies_[i] : "HTTP/1.1 599 Unscripted\r\nContent-Length: 0\r\n\r\n";
      }
      for (std::size_t off = 0; off < reply.size();) {
        const ssize_t n = ::send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      // Let the client read everything before the connection goes away.
      char sink[4096];
      pollfd p{c, POLLIN, 0};
      while (::poll(&p, 1, 200) == 1 && ::recv(c, sink, sizeof sink, 0) > 0) {
      }
      ::close(c);
    }
  }

  static std::string read_head(int c) {
    std::string head;
    char buf[4096];
    // The first bytes may take a moment; after them a pause means the client has sent all it
    // will (a TLS hello has no blank line to wait for).
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeadBytes) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, head.empty() ? 2000 : 50) != 1) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> replies_;
  std::vector<std::string> heads_;
};

ScriptedServer& server() {
  static ScriptedServer* s = new ScriptedServer();  // never destroyed: its thread outlives main
  return *s;
}

bool has_authorization(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return lower.find("\nauthorization:") != std::string::npos;
}

std::string with_port(std::string_view part, int port) {
  std::string out(part);
  const std::string p = std::to_string(port);
  for (std::size_t at = 0; (at = out.find("{PORT}", at)) != std::string::npos; at += p.size()) out.replace(at, 6, p);
  return out;
}

}  // namespace

// Hosts other than this machine go to a proxy on a port where nothing listens, so a redirect to
// a name or an outside address fails at once instead of reaching the network (loopback hosts
// never use a proxy).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::setenv(name, "http://127.0.0.1:9", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parts = fuzz::split_parts(input);
  if (parts.size() < 2 || parts.size() > 1 + 1 + desktop::kMaxRedirects + 1) return 0;

  ScriptedServer& srv = server();
  std::vector<std::string> replies;
  for (std::size_t i = 1; i < parts.size(); ++i) replies.push_back(with_port(parts[i], srv.port()));
  srv.script(std::move(replies));

  // Short bounds: the server always closes, so only a bug waits for them.
  static const desktop::HttpClient http(desktop::HttpSettings{
      .stall_limit = std::chrono::seconds(2), .slowest_rate = SIZE_MAX / 2, .deadline_base = 5000ms});
  const std::string url = "http://127.0.0.1:" + std::to_string(srv.port()) + "/v1/repos/r/objects";
  const desktop::HttpRequest req{.url = url, .authorization = std::string(kToken)};

  const std::string_view mode = parts[0];
  std::optional<desktop::HttpFailure> failure;
  if (mode.starts_with("probe")) {
    auto r = http.probe({.url = url, .authorization = std::string(kToken), .total_timeout = 3000ms});
    if (!r) failure = r.error();
  } else if (mode.starts_with("bytes")) {
    std::size_t limit = desktop::kRawBodyLimit;
    if (mode.size() > 6) {
      limit = 0;
      for (const char ch : mode.substr(6, 9)) {
        if (ch < '0' || ch > '9') break;
        limit = limit * 10 + static_cast<std::size_t>(ch - '0');
      }
    }
    auto r = http.get_bytes(req, limit);
    if (r) {
      FUZZ_CHECK(r->size() <= limit);
    } else {
      failure = r.error();
    }
  } else {
    auto r = http.get_text(req);
    if (r) {
      FUZZ_CHECK(r->size() <= 3 * desktop::kTextBodyLimit);  // every bad byte may grow to U+FFFD
      FUZZ_CHECK(git::is_valid_utf8(*r));
    } else {
      failure = r.error();
    }
  }

  const auto heads = srv.heads();
  FUZZ_CHECK(heads.size() <= 1 + static_cast<std::size_t>(desktop::kMaxRedirects));
  for (std::size_t i = 1; i < heads.size(); ++i) FUZZ_CHECK(!has_authorization(heads[i]));
  if (failure) {
    FUZZ_CHECK(!failure->text.empty());
    FUZZ_CHECK(failure->text.find("fuzz-secret-token") == std::string::npos);
    // Every hop's status of 400 or above fails with that hop's URL and its code.
    const auto at = failure->text.find(": status code ");
    if (at != std::string::npos && failure->text.starts_with("http")) {
      const std::string code = failure->text.substr(at + 14);
      FUZZ_CHECK(!code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }));
      FUZZ_CHECK(std::stol(code) >= 400);
    }
  }
  return 0;
}
