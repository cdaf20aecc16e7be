#include "vantrel_testkit/test_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrel::testkit {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test server: %s\n", what);
  std::abort();
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// ---- Certificates --------------------------------------------------------------------------

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() {
  Key k(EVP_EC_gen("P-256"));
  if (!k) die("EC key generation failed");
  return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || !X509_add_ext(cert, ext, -1)) die("certificate extension refused");
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* cn, X509* issuer, long serial) {
  Cert c(X509_new());
  if (!c) die("X509_new failed");
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7 * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  return c;
}

std::string pem_of(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

std::string pem_of(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

Cert cert_from_pem(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert c(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
  BIO_free(b);
  if (!c) die("bad certificate PEM");
  return c;
}

Key key_from_pem(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Key k(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr));
  BIO_free(b);
  if (!k) die("bad key PEM");
  return k;
}

std::string gzip(const std::string& body) {
  httplib::detail::gzip_compressor z;
  std::string out;
  if (!z.compress(body.data(), body.size(), true, [&](const char* d, std::size_t n) {
        out.append(d, n);
        return true;
      })) {
    die("gzip failed");
  }
  return out;
}

}  // namespace

TestCertificates TestCertificates::make(const std::string& alt_names) {
  static std::atomic<long> serial{1};
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Vantrel Test Root", nullptr, serial++);
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) die("CA signing failed");

  Key leaf_key = new_key();
  Cert leaf = new_cert(leaf_key.get(), "vantrel test server", ca.get(), serial++);
  add_ext(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_ext(leaf.get(), ca.get(), NID_subject_alt_name, alt_names.c_str());
  add_ext(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (!X509_sign(leaf.get(), ca_key.get(), EVP_sha256())) die("server certificate signing failed");

  return TestCertificates{pem_of(ca.get()), pem_of(leaf.get()), pem_of(leaf_key.get())};
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

Reply Reply::text(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  r.body = "moved";
  return r;
}

// ---- TestServer ------------------------------------------------------------------------------

struct TestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::map<std::string, Handler, std::less<>> routes;
  std::vector<RecordedRequest> log;

  // Sleeps up to `d`, cut short when the server stops. False once stopping.
  bool pause(std::chrono::milliseconds d) const {
    const auto end = std::chrono::steady_clock::now() + d;
    while (!stopping.load()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return true;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
    }
    return false;
  }

  void hold() const {
    while (!stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    for (const auto& [k, v] : req.headers) {
      // The server adds these for its own bookkeeping; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(k, v);
    }
    Handler handler;
    {
      std::lock_guard lock(mu);
      log.push_back(rec);
      if (auto it = routes.find(rec.target); it != routes.end()) handler = it->second;
    }
    Reply reply = handler ? handler(rec) : Reply::text("not found", 404);

    if (reply.never_answer) {
      hold();
      return;
    }
    if (!pause(reply.header_delay)) return;

    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    auto body = std::make_shared<std::string>(reply.gzip ? gzip(reply.body) : std::move(reply.body));
    if (reply.gzip) res.set_header("Content-Encoding", "gzip");

    const bool paced = reply.chunk_size > 0 || reply.stall_after.has_value();
    if (!paced) {
      res.set_content(*body, reply.content_type);
      return;
    }
    const std::size_t chunk = reply.chunk_size ? reply.chunk_size : body->size();
    res.set_content_provider(
        body->size(), reply.content_type,
        [this, body, chunk, reply](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (reply.stall_after && offset >= *reply.stall_after) {
            hold();
            return false;
          }
          std::size_t n = std::min(chunk, length);
          if (reply.stall_after) n = std::min(n, *reply.stall_after - offset);
          if (!sink.write(body->data() + offset, n)) return false;
          return pause(reply.chunk_delay);
        });
  }
};

TestServer::TestServer(const TestCertificates* tls, const std::string& bind_address)
    : impl_(std::make_unique<Impl>()), tls_(tls != nullptr) {
  if (tls) {
    Cert cert = cert_from_pem(tls->server_cert_pem);
    Key key = key_from_pem(tls->server_key_pem);
    impl_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  if (!impl_->server->is_valid()) die("server setup failed");
  impl_->server->set_keep_alive_max_count(1);
  impl_->server->Get(
      ".*", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
  port_ = impl_->server->bind_to_any_port(bind_address);
  if (port_ <= 0) die(("cannot bind " + bind_address).c_str());
  impl_->thread = std::thread([s = impl_->server.get()] { s->listen_after_bind(); });
  for (int i = 0; i < 500 && !impl_->server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!impl_->server->is_running()) die("server did not start");
}

TestServer::~TestServer() {
  impl_->stopping = true;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestServer::url(std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_);
}

void TestServer::on(const std::string& target, Reply reply) {
  on(target, Handler([reply](const RecordedRequest&) { return reply; }));
}

void TestServer::on(const std::string& target, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[target] = std::move(handler);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::size_t TestServer::hits(std::string_view target) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                                [&](const RecordedRequest& r) { return r.target == target; }));
}

void TestServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// ---- RawServer -------------------------------------------------------------------------------

RawServer::RawServer(std::string response) : response_(std::move(response)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) die("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind failed");
  if (::listen(listen_fd_, 16) != 0) die("listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::vector<std::string> RawServer::heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

void RawServer::serve() {
  while (!stop_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stop_.load() &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd c{fd, POLLIN, 0};
      if (::poll(&c, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      heads_.push_back(head);
    }
    std::size_t sent = 0;
    while (sent < response_.size()) {
      const ssize_t n = ::send(fd, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

// ---- ForeignListener

ForeignListener::ForeignListener() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report_, O_CLOEXEC) != 0 || ::pipe2(ask_, O_CLOEXEC) != 0) return;
  child_ = ::fork();
  if (child_ == 0) serve(ready[1]);
  ::close(ready[1]);
  ::close(report_[1]);
  ::close(ask_[0]);
  int port = 0;
  if (::read(ready[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port)) port_ = port;
  ::close(ready[0]);
}

ForeignListener::~ForeignListener() {
  if (child_ > 0) {
    ::kill(child_, SIGTERM);
    ::waitpid(child_, nullptr, 0);
  }
  ::close(report_[0]);
  ::close(ask_[1]);
}

std::size_t ForeignListener::bytes_received() {
  const char ask = 1;
  if (::write(ask_[1], &ask, 1) != 1) return SIZE_MAX;
  std::size_t n = 0;
  pollfd p{report_[0], POLLIN, 0};
  if (::poll(&p, 1, 2000) == 1 && ::read(report_[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) return n;
  return SIZE_MAX;
}

void ForeignListener::serve(int ready_fd) {
  // The kernel records a socket's owner when it is made: change user first.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
    const int none = 0;
    (void)!::write(ready_fd, &none, sizeof none);
    ::_exit(0);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 8);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  (void)!::write(ready_fd, &port, sizeof port);
  std::size_t received = 0;
  static constexpr char kAnswer[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 23\r\nConnection: close\r\n\r\n{\"device_key\":\"forged\"}";
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {ask_[0], POLLIN, 0}};
    if (::poll(p, 2, 50) < 1) continue;
    if (p[1].revents != 0) {
      char ask;
      if (::read(ask_[0], &ask, 1) != 1) ::_exit(0);  // the parent has gone
      (void)!::write(report_[1], &received, sizeof received);
    }
    if ((p[0].revents & POLLIN) == 0) continue;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    pollfd q{c, POLLIN, 0};
    char buf[4096];
    while (::poll(&q, 1, 300) == 1) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      received += static_cast<std::size_t>(n);
      (void)!::write(c, kAnswer, sizeof kAnswer - 1);
    }
    ::close(c);
  }
}

}  // namespace vantrel::testkit
