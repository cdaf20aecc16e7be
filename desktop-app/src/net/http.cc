// The one HTTP GET facility, on libcurl. Every call makes its own easy handle (so its own
// connection), follows redirects itself and frees everything before it returns.
#include "vantrel_desktop/net/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "vantrel_core_git/text.h"
#include "vantrel_crypto/wipe.h"
#include "vantrel_desktop/build_config.h"

extern "C" const unsigned char vantrel_mozilla_roots[];
extern "C" const unsigned long vantrel_mozilla_roots_size;

namespace vantrel::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's buffers hold answers (a device key among them) until they are freed; route them
// through operator new/delete, which zero blocks on free, like the program's own.
void* curl_alloc(std::size_t size) { return ::operator new(size ? size : 1, std::nothrow); }
void curl_release(void* p) { ::operator delete(p); }
void* curl_realloc(void* p, std::size_t size) {
  if (!p) return curl_alloc(size);
  if (size == 0) {
    curl_release(p);
    return nullptr;
  }
  void* q = curl_alloc(size);
  if (!q) return nullptr;
  std::memcpy(q, p, std::min(size, ::malloc_usable_size(p)));
  curl_release(p);
  return q;
}
void* curl_calloc(std::size_t n, std::size_t size) {
  if (size && n > SIZE_MAX / size) return nullptr;
  void* p = curl_alloc(n * size);
  if (p) std::memset(p, 0, n * size);
  return p;
}
char* curl_strdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* p = static_cast<char*>(curl_alloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, curl_alloc, curl_release, curl_realloc, curl_strdup, curl_calloc);
  });
}

constexpr char kUserAgent[] = "Vantrel-Desktop/";

std::unexpected<HttpFailure> failure(HttpFailure::Stage stage, std::string text,
                                     HttpFailure::Cause cause = HttpFailure::Cause::Other) {
  return std::unexpected(HttpFailure{stage, std::move(text), cause});
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A header value that could end the line or cut it short would let its text write headers of
// its own; such a value is refused rather than sent.
bool safe_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string describe(CURLcode rc, const char* errbuf) {
  std::string s = curl_easy_strerror(rc);
  if (errbuf[0] != '\0' && s != errbuf) {
    s += ": ";
    s += errbuf;
  }
  return s;
}

// Where the decoded body goes: a text or a byte vector, never more than `limit` bytes.
struct Sink {
  std::string* text = nullptr;
  std::vector<std::uint8_t>* bytes = nullptr;
  std::size_t limit = 0;
  std::size_t size = 0;

  bool append(const char* data, std::size_t len) {
    if (len > limit - size) return false;
    if (text) {
      // Grown by hand so that the block given back is wiped first: the text may be a key reply,
      // and the allocator zeroes only small blocks on free.
      if (text->capacity() - text->size() < len) {
        std::string bigger;
        bigger.reserve(std::max(text->size() + len, 2 * text->capacity()));
        bigger.append(*text);
        wipe_string(*text);
        text->swap(bigger);
      }
      text->append(data, len);
    }
    if (bytes) bytes->insert(bytes->end(), data, data + len);
    size += len;
    return true;
  }
  void clear() {
    if (text) wipe_string(*text);
    if (bytes) bytes->clear();
    size = 0;
  }
  static void wipe_string(std::string& s) {
    crypto::wipe(s.data(), s.capacity());
    s.clear();
  }
};

enum class Mode { HeadersOnly, Body };

// Why a transfer was ended by our own callbacks rather than by libcurl.
enum class Stop { None, HeadersOnly, Status, Redirect, OverLimit, ForeignListener, UnknownListener, Internal };

// ---- Addresses

using Address = std::array<std::uint8_t, 16>;  // IPv6; IPv4 as ::ffff:a.b.c.d

std::optional<Address> parse_address(std::string_view text) {
  std::string s(text);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  if (const auto zone = s.find('%'); zone != std::string::npos) s.resize(zone);
  Address a{};
  std::uint8_t v4[4];
  if (::inet_pton(AF_INET, s.c_str(), v4) == 1) {
    a[10] = a[11] = 0xff;
    std::memcpy(a.data() + 12, v4, 4);
    return a;
  }
  if (::inet_pton(AF_INET6, s.c_str(), a.data()) == 1) return a;
  return std::nullopt;
}

bool is_v4(const Address& a) {
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), kPrefix, 12) == 0;
}

bool is_loopback_address(const Address& a) {
  if (is_v4(a)) return a[12] == 127;
  static constexpr Address kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a == kLoopback6;
}

// How close to this machine an address lies. A redirect may lead outward (to the same zone or a
// more open one) but never inward: the local agent and the private networks around it are not the
// business of a server outside them. The "this host" addresses (0.0.0.0/8, ::) reach the local
// machine, so they count as loopback.
NetZone zone_of(const Address& a) {
  if (is_loopback_address(a)) return NetZone::Loopback;
  if (is_v4(a)) {
    const std::uint8_t b0 = a[12], b1 = a[13];
    if (b0 == 0) return NetZone::Loopback;
    if (b0 == 169 && b1 == 254) return NetZone::LinkLocal;
    if (b0 == 10 || (b0 == 172 && (b1 & 0xF0) == 16) || (b0 == 192 && b1 == 168) || (b0 == 100 && (b1 & 0xC0) == 64))
      return NetZone::Private;
    return NetZone::Public;
  }
  static constexpr Address kAny6{};
  if (a == kAny6) return NetZone::Loopback;
  if (a[0] == 0xfe && (a[1] & 0xC0) == 0x80) return NetZone::LinkLocal;
  if ((a[0] & 0xFE) == 0xfc) return NetZone::Private;
  return NetZone::Public;
}

// ---- Who owns a loopback listener

// One line's address field of /proc/net/tcp{,6}: 32-bit words in the kernel's byte order,
// each printed as %08X, then ":" and the port in hex.
bool parse_proc_endpoint(std::string_view field, Address& addr, unsigned& port) {
  const auto colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex = field.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return false;
  std::uint8_t raw[16];
  for (std::size_t w = 0; w < hex.size() / 8; ++w) {
    const std::string word(hex.substr(8 * w, 8));
    const auto value = static_cast<std::uint32_t>(std::strtoul(word.c_str(), nullptr, 16));
    std::memcpy(raw + 4 * w, &value, 4);
  }
  addr = Address{};
  if (hex.size() == 8) {
    addr[10] = addr[11] = 0xff;
    std::memcpy(addr.data() + 12, raw, 4);
  } else {
    std::memcpy(addr.data(), raw, 16);
  }
  port = static_cast<unsigned>(std::strtoul(std::string(field.substr(colon + 1)).c_str(), nullptr, 16));
  return true;
}

// The uid owning the server side of the connection from `local` to `peer`, as the kernel lists
// it: the accepted socket when it is listed already, else the listener on the peer's port (on
// the peer's address or the wildcard). nullopt when neither is found.
std::optional<uid_t> listener_owner(const std::filesystem::path& tables, const Address& peer, unsigned peer_port,
                                    const Address& local, unsigned local_port) {
  static constexpr Address kAny6{};
  Address any4{};
  any4[10] = any4[11] = 0xff;
  std::optional<uid_t> listener;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(tables / table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local rem st tx:rx tr:when retrnsmt uid ...
      std::string_view rest = line;
      std::string_view fields[8];
      std::size_t n = 0;
      while (n < 8) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find(' ');
        fields[n++] = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      }
      if (n < 8) continue;
      Address l{}, r{};
      unsigned lp = 0, rp = 0;
      if (!parse_proc_endpoint(fields[1], l, lp) || !parse_proc_endpoint(fields[2], r, rp)) continue;
      const auto uid = static_cast<uid_t>(std::strtoul(std::string(fields[7]).c_str(), nullptr, 10));
      if (l == peer && lp == peer_port && r == local && rp == local_port) return uid;
      if (fields[3] == "0A" && lp == peer_port && (l == peer || l == kAny6 || l == any4)) listener = uid;
    }
  }
  return listener;
}

// One request and its answer.
struct Exchange {
  CURL* handle = nullptr;
  Mode mode = Mode::Body;
  Sink* sink = nullptr;
  bool headers_done = false;  // the final answer's header block is complete
  long status = 0;
  std::string location;  // of the answer being received
  Stop stop = Stop::None;
  bool loopback_host = false;  // the URL names this machine: the listener's owner is checked
  const std::filesystem::path* listener_tables = nullptr;
  NetZone floor = NetZone::Loopback;  // the innermost zone this hop may connect to
  std::string peer;                   // the address connected to
  std::optional<NetZone> peer_zone;
};

// Runs once the connection is up, before the request is sent.
int on_connected(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) {
  auto* ex = static_cast<Exchange*>(user);
  const auto peer = parse_address(peer_ip);
  const auto local = parse_address(local_ip);
  ex->peer = std::string(peer_ip) + ":" + std::to_string(peer_port);
  if (!peer || !local) {
    ex->stop = Stop::UnknownListener;
    return CURL_PREREQFUNC_ABORT;
  }
  ex->peer_zone = zone_of(*peer);
  // A name may resolve anywhere, so the redirect's target is checked again on the address itself.
  if (*ex->peer_zone < ex->floor) {
    ex->stop = Stop::Internal;
    return CURL_PREREQFUNC_ABORT;
  }
  // Only where the URL names this machine: the request then goes direct, so the peer is the
  // listener itself and not a proxy run by some other account.
  if (ex->loopback_host) {
    const auto owner = listener_owner(*ex->listener_tables, *peer, static_cast<unsigned>(peer_port), *local,
                                      static_cast<unsigned>(local_port));
    if (!owner) {
      ex->stop = Stop::UnknownListener;
      return CURL_PREREQFUNC_ABORT;
    }
    // Root can read this user's memory anyway (an agent run as a system service, a container's
    // port proxy): only another ordinary account is kept out.
    if (*owner != ::geteuid() && *owner != 0) {
      ex->stop = Stop::ForeignListener;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  return CURL_PREREQFUNC_OK;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * count;
  if (ex->headers_done) return len;  // trailers
  const std::string_view line(data, len);
  if (starts_with_nocase(line, "http/")) {
    ex->location.clear();  // a new answer (after an interim 1xx) starts
    return len;
  }
  if (starts_with_nocase(line, "location:")) {
    ex->location = std::string(trim(line.substr(9)));
    return len;
  }
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return len;  // interim answer; the real one follows
    ex->headers_done = true;
    ex->status = status;
    // Returning short ends the transfer before any body is read.
    if (status >= 400) {
      ex->stop = Stop::Status;
      return 0;
    }
    if (is_redirect(status) && !ex->location.empty()) {
      ex->stop = Stop::Redirect;
      return 0;
    }
    if (ex->mode == Mode::HeadersOnly) {
      ex->stop = Stop::HeadersOnly;
      return 0;
    }
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * count;
  if (ex->mode == Mode::HeadersOnly) {
    ex->stop = Stop::HeadersOnly;
    return 0;
  }
  if (!ex->sink->append(data, len)) {
    ex->stop = Stop::OverLimit;  // ends the transfer as soon as the limit is passed
    return 0;
  }
  return len;
}

// Owns the trust bundle for the lifetime of one handle.
struct TrustBundle {
  std::string combined;  // only when an extra root is added
  curl_blob blob{};
};

void make_bundle(const std::optional<std::string>& extra_root, TrustBundle& b) {
  if (extra_root) {
    b.combined.assign(reinterpret_cast<const char*>(vantrel_mozilla_roots), vantrel_mozilla_roots_size);
    b.combined += '\n';
    b.combined += *extra_root;
    b.blob = curl_blob{b.combined.data(), b.combined.size(), CURL_BLOB_NOCOPY};
  } else {
    b.blob = curl_blob{const_cast<unsigned char*>(vantrel_mozilla_roots), vantrel_mozilla_roots_size, CURL_BLOB_NOCOPY};
  }
}

// Everything every handle gets, requests and the trust report alike.
void configure(CURL* h, const TrustBundle& trust, std::chrono::seconds stall, char* errbuf) {
  static const std::string user_agent = std::string(kUserAgent) + build::kVersion;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, without the authorization
  // libcurl would otherwise fold "/./" and "/../": an id ".." must not move the request elsewhere.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::chrono::milliseconds(kConnectLimit).count());
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, stall.count())));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  // Only the built-in roots: neither the system's CA file nor its CA directory.
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &trust.blob);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, 0L);
}

struct HandleDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;

// The header list, wiped before it is freed: it may carry the bearer token.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* n = list; n; n = n->next) crypto::wipe(n->data, std::char_traits<char>::length(n->data));
    curl_slist_free_all(list);
  }
};

struct Outcome {
  Stop stop = Stop::None;
  bool headers_done = false;
  long status = 0;
  std::string location;
  std::string peer;
  std::optional<NetZone> peer_zone;
  CURLcode rc = CURLE_OK;
  std::string error;  // describe(rc, errbuf)
};

int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type == CURLINFO_TEXT)
    (*static_cast<const std::function<void(std::string_view)>*>(user))(std::string_view(data, size));
  return 0;
}

struct Hop {
  const std::string& url;
  const std::optional<std::string>& authorization;
  std::chrono::milliseconds remaining;
  bool loopback_host;
  NetZone floor;
};

// libcurl calls this often while a transfer runs, also while it waits for a silent peer (at
// least about once a second); a non-zero return aborts the transfer.
int on_transfer_info(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* control = static_cast<TaskControl*>(user);
  control->set_total(static_cast<std::uint64_t>(std::max<curl_off_t>(0, dltotal)));
  control->set_done(static_cast<std::uint64_t>(std::max<curl_off_t>(0, dlnow)));
  return control->cancelled() ? 1 : 0;
}

Outcome perform_one(const HttpSettings& settings, const Hop& hop, Mode mode, Sink& sink, TaskControl* control) {
  global_init();
  Outcome out;
  Handle h(curl_easy_init());
  if (!h) {
    out.rc = CURLE_FAILED_INIT;
    out.error = curl_easy_strerror(out.rc);
    return out;
  }
  TrustBundle trust;
  make_bundle(settings.extra_root_pem, trust);
  char errbuf[CURL_ERROR_SIZE] = {};
  configure(h.get(), trust, settings.stall_limit, errbuf);
  // The agent and anything else on this machine are reached directly: a proxy could answer in
  // their name. Other hosts keep the usual proxy variables.
  if (hop.loopback_host) curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "*");

  HeaderList headers;
  headers.list = curl_slist_append(headers.list, "Accept:");  // drop libcurl's default header
  if (hop.authorization) {
    std::string line = "authorization: " + *hop.authorization;
    headers.list = curl_slist_append(headers.list, line.c_str());
    crypto::wipe(line.data(), line.size());
  }
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h.get(), CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, hop.remaining.count())));

  Exchange ex;
  ex.handle = h.get();
  ex.mode = mode;
  ex.sink = &sink;
  ex.loopback_host = hop.loopback_host;
  ex.listener_tables = &settings.listener_tables;
  ex.floor = hop.floor;
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h.get(), CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(h.get(), CURLOPT_PREREQDATA, &ex);
  if (control != nullptr) {
    curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, control);
    curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  }
  if (settings.info_log) {
    // Only libcurl's informational lines: never the headers, which may hold the token.
    curl_easy_setopt(h.get(), CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(h.get(), CURLOPT_DEBUGDATA, &settings.info_log);
    curl_easy_setopt(h.get(), CURLOPT_VERBOSE, 1L);
  }

  out.rc = curl_easy_perform(h.get());
  out.stop = ex.stop;
  out.headers_done = ex.headers_done;
  out.status = ex.status;
  out.location = std::move(ex.location);
  out.peer = std::move(ex.peer);
  out.peer_zone = ex.peer_zone;
  if (out.rc != CURLE_OK) out.error = describe(out.rc, errbuf);
  return out;
}

struct UrlParts {
  std::string scheme;
  std::string host;  // lower case, IPv6 without brackets
};

// Scheme and host of an http(s) URL as libcurl reads them (numeric IPv4 forms normalised).
std::optional<UrlParts> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS)) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  UrlParts parts;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) parts.scheme = scheme;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) parts.host = host;
  curl_free(scheme);
  curl_free(host);
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  for (char& c : parts.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if ((parts.scheme != "http" && parts.scheme != "https") || parts.host.empty()) return std::nullopt;
  return parts;
}

// Resolves a Location value against the URL that answered with it.
std::expected<std::string, std::string> resolve_redirect(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::unexpected(std::string("out of memory"));
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
  if (auto rc = curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS); rc) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  if (auto rc = curl_url_set(u, CURLUPART_URL, location.c_str(),
                             CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE);
      rc) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (auto rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0); rc)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  const std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https")
    return std::unexpected("redirect to a \"" + s + "\" URL, only http and https are followed");
  char* full = nullptr;
  if (auto rc = curl_url_get(u, CURLUPART_URL, &full, 0); rc)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  std::string result = full;
  curl_free(full);
  return result;
}

// A redirect target the answering URL may not send us to, or nullopt. Checked on the target's
// text here and again on the address actually connected to (a name may resolve anywhere).
std::optional<std::string> refused_redirect(const UrlParts& from, const UrlParts& to, NetZone floor) {
  if (from.scheme == "https" && to.scheme == "http") return std::string("redirect from https to plain http refused");
  if (const auto zone = host_zone(to.host); zone && *zone < floor) {
    return "redirect to the local or private address " + to.host + " refused";
  }
  return std::nullopt;
}

// The zone an answer came from: the URL's own address when it names one, else the address
// connected to. A name never counts as this machine: through a proxy on this machine every
// origin would otherwise look local.
NetZone origin_zone(const UrlParts& from, const std::optional<NetZone>& peer_zone) {
  if (const auto zone = host_zone(from.host)) return *zone;
  return std::max(peer_zone.value_or(NetZone::Public), NetZone::LinkLocal);
}

// Runs the request and its redirects within one deadline. On success the sink holds the final
// answer's body (nothing in HeadersOnly mode).
std::expected<void, HttpFailure> run(const HttpSettings& settings, const HttpRequest& req, Mode mode, Sink& sink) {
  using Stage = HttpFailure::Stage;
  if (!starts_with_nocase(req.url, "http://") && !starts_with_nocase(req.url, "https://")) {
    return failure(Stage::Request, req.url + ": not an http or https URL");
  }
  if (req.authorization && !safe_header_value(*req.authorization)) {
    return failure(Stage::Request, req.url + ": the authorization value holds a line break or NUL and is not sent");
  }
  auto parts = parse_url(req.url);
  if (!parts) return failure(Stage::Request, req.url + ": not a valid http or https URL");

  const auto rate = std::max<std::size_t>(1, settings.slowest_rate);
  auto allowance =
      settings.deadline_base + std::chrono::milliseconds(sink.limit / rate * 1000 + sink.limit % rate * 1000 / rate);
  if (req.total_timeout) allowance = std::min(allowance, *req.total_timeout);
  const auto deadline = Clock::now() + allowance;

  TaskControl* const control = req.control != nullptr ? req.control : current_task();
  std::string url = req.url;
  // Hops only ever lead outward from where the chain has been: a public origin reaches no private
  // or loopback address, a private one no loopback address, each its own zone and the open ones.
  NetZone floor = NetZone::Loopback;
  for (int redirects = 0;; ++redirects) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return failure(Stage::Request, url + ": timed out");
    if (control != nullptr && control->cancelled()) {
      sink.clear();
      return failure(Stage::Request, url + ": cancelled", HttpFailure::Cause::Cancelled);
    }
    sink.clear();
    // The authorization goes to the URL the caller named and never to a redirect target.
    const Hop hop{url, redirects == 0 ? req.authorization : std::nullopt, remaining, is_loopback_host(parts->host),
                  floor};
    const Outcome out = perform_one(settings, hop, mode, sink, control);
    if (out.rc == CURLE_ABORTED_BY_CALLBACK && control != nullptr && control->cancelled()) {
      sink.clear();
      return failure(Stage::Request, url + ": cancelled", HttpFailure::Cause::Cancelled);
    }
    switch (out.stop) {
      case Stop::HeadersOnly: return {};
      case Stop::Status: return failure(Stage::Request, url + ": status code " + std::to_string(out.status));
      case Stop::OverLimit:
        sink.clear();
        return failure(Stage::Read, url + ": the body is longer than " + std::to_string(sink.limit) + " bytes");
      case Stop::ForeignListener:
        return failure(Stage::Request,
                       url + ": the listener at " + out.peer + " belongs to another user; nothing was sent",
                       HttpFailure::Cause::ForeignListener);
      case Stop::UnknownListener:
        return failure(Stage::Request,
                       url + ": cannot tell who owns the listener at " + out.peer + "; nothing was sent",
                       HttpFailure::Cause::UnknownListener);
      case Stop::Internal:
        return failure(Stage::Request, url + ": redirect to the local or private address " + out.peer + " refused");
      case Stop::Redirect: {
        if (redirects == kMaxRedirects) {
          return failure(Stage::Request,
                         url + ": too many redirects (more than " + std::to_string(kMaxRedirects) + ")");
        }
        auto next = resolve_redirect(url, out.location);
        if (!next) return failure(Stage::Request, url + ": bad redirect: " + next.error());
        auto next_parts = parse_url(*next);
        if (!next_parts) return failure(Stage::Request, url + ": bad redirect to " + *next);
        floor = std::max(floor, origin_zone(*parts, out.peer_zone));
        if (auto why = refused_redirect(*parts, *next_parts, floor)) return failure(Stage::Request, url + ": " + *why);
        url = std::move(*next);
        parts = std::move(next_parts);
        continue;
      }
      case Stop::None: break;
    }
    if (out.rc != CURLE_OK) {
      sink.clear();
      // Time bounds fail the request wherever they strike: a drip-fed body is no answer.
      const bool read_failure = out.headers_done && out.rc != CURLE_OPERATION_TIMEDOUT;
      return failure(read_failure ? Stage::Read : Stage::Request, out.error);
    }
    return {};
  }
}

}  // namespace

std::expected<void, HttpFailure> HttpClient::probe(const HttpRequest& req) const {
  Sink none;  // the body is never read
  return run(settings_, req, Mode::HeadersOnly, none);
}

std::expected<std::string, HttpFailure> HttpClient::get_text(const HttpRequest& req) const {
  std::string body;
  Sink sink{.text = &body, .limit = kTextBodyLimit};
  if (auto r = run(settings_, req, Mode::Body, sink); !r) return std::unexpected(std::move(r.error()));
  // The JSON reader reads up to 64 bytes past the end of its input; with that much spare
  // capacity it reads the body where it is instead of copying it (megabytes for an object map).
  constexpr std::size_t kReaderPadding = 64;
  std::string text;
  if (git::is_valid_utf8(body)) {
    if (body.capacity() - body.size() >= kReaderPadding) return body;
    text.reserve(body.size() + kReaderPadding);
    text.append(body);
  } else {
    text = git::utf8_lossy(std::string_view(body));
    if (text.capacity() - text.size() < kReaderPadding) {
      std::string padded;
      padded.reserve(text.size() + kReaderPadding);
      padded.append(text);
      Sink::wipe_string(text);
      text.swap(padded);
    }
  }
  Sink::wipe_string(body);
  return text;
}

std::expected<std::vector<std::uint8_t>, HttpFailure> HttpClient::get_bytes(const HttpRequest& req,
                                                                            std::size_t limit) const {
  std::vector<std::uint8_t> body;
  Sink sink{.bytes = &body, .limit = limit};
  if (auto r = run(settings_, req, Mode::Body, sink); !r) return std::unexpected(std::move(r.error()));
  return body;
}

std::optional<std::string> url_host(std::string_view url) {
  auto parts = parse_url(std::string(url));
  if (!parts) return std::nullopt;
  return parts->host;
}

std::optional<NetZone> host_zone(std::string_view host) {
  if (host == "localhost") return NetZone::Loopback;
  const auto addr = parse_address(host);
  if (!addr) return std::nullopt;
  return zone_of(*addr);
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  const auto addr = parse_address(host);
  return addr && is_loopback_address(*addr);
}

std::string encode_path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace vantrel::desktop
