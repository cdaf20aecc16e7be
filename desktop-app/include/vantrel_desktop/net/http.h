#pragma once
// The one HTTP GET facility every request of the application goes through.
// Each call sets up its own connection; nothing is pooled or kept between requests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_desktop/core/task_control.h"

namespace vantrel::desktop {

inline constexpr std::size_t kTextBodyLimit = 10 * 1024 * 1024;  // decoded bytes
// The agent download: a few times the size of any agent build, so an endless answer ends.
inline constexpr std::size_t kRawBodyLimit = 64 * 1024 * 1024;

struct [[nodiscard]] HttpFailure {
  enum class Stage {
    Request,  // the request failed: transport, status >= 400, redirect, a time bound, a refused peer
    Read,     // the answer came but its body could not be read (over the size limit, bad coding, cut short)
  };
  // What sets a failure apart where the caller words it differently.
  enum class Cause {
    Other,
    // The loopback listener belongs to another local user: nothing was sent to it.
    ForeignListener,
    // The task the request belonged to asked for a stop (HttpRequest::control).
    Cancelled,
    // The loopback listener's owner could not be found (no /proc/net, or the listener lives in
    // another network namespace): nothing was sent to it.
    UnknownListener,
  };
  Stage stage = Stage::Request;
  // Readable description. For a status failure: url + ": status code " + number.
  std::string text;
  Cause cause = Cause::Other;
};

struct HttpRequest {
  std::string url;                                         // used exactly as given
  std::optional<std::string> authorization;                // value of the `authorization` header
  std::optional<std::chrono::milliseconds> total_timeout;  // overall limit tighter than the default (the probe's 2 s)
  // The task the request runs for (not owned; must outlive the call); when null, the calling
  // thread's current task (current_task()), if any. Its stop flag
  // aborts the transfer at once (Stage::Request, Cause::Cancelled); its counters get the bytes
  // received of the announced length (0 when none is announced) as the body arrives.
  TaskControl* control = nullptr;
};

inline constexpr std::chrono::seconds kConnectLimit{30};
// A body that stops moving for this long ends the request, so a silent server cannot hold the
// window (also covers a server that accepts and never answers).
inline constexpr std::chrono::seconds kStallLimit{60};
// Every request also ends at a deadline sized from its body limit: an honest answer on a link
// as slow as this still finishes (10 MiB of text: 160 s; the 64 MiB download limit: 1024 s),
// plus the connect limit. A server dripping a few bytes a second is cut off there.
inline constexpr std::size_t kSlowestHonestRate = 64 * 1024;  // bytes per second
inline constexpr int kMaxRedirects = 5;                       // followed in a row; one more is a failure

// How a client is set up. The product uses the defaults; tests add their own root and shorten
// the time bounds so they run in seconds.
struct HttpSettings {
  // A PEM root trusted besides the Mozilla roots built into the binary.
  std::optional<std::string> extra_root_pem;
  std::chrono::seconds stall_limit = kStallLimit;  // whole seconds, >= 1
  // Deadline of a request = deadline_base + body limit / slowest_rate.
  std::size_t slowest_rate = kSlowestHonestRate;
  std::chrono::milliseconds deadline_base = kConnectLimit;
  // When set, receives libcurl's informational lines (never headers or bodies).
  std::function<void(std::string_view)> info_log;
  // Where the kernel's TCP tables ("tcp", "tcp6") are read to find a loopback listener's owner.
  std::filesystem::path listener_tables = "/proc/net";
};

// Stateless apart from its settings: copyable, usable from one thread at a time per call (each
// call makes and frees its own handle and connection).
//
// Rules every request follows:
// - A request to a loopback or "localhost" host never goes through a proxy; other hosts honour
//   the usual proxy variables (an https request is tunnelled, TLS stays end to end).
// - Every connection made to a loopback address is checked, before anything is sent, to belong
//   to a listener of this process's user or of root; another user's listener fails the request
//   with Cause::ForeignListener, one whose owner cannot be found with Cause::UnknownListener.
// - Redirects from https to http are refused, and so is every hop into a zone closer to this
//   machine than one the chain has already been answered from (NetZone): same host and same
//   zone are fine, a public origin reaches no private or loopback address, a private origin no
//   loopback one. The target's text is checked before connecting and its address on connecting.
//
// Failures: Stage::Request for anything before the final answer's headers are complete, and for
// every time bound (stall, deadline, the caller's total_timeout) wherever it strikes;
// Stage::Read for a body over its limit, an undecodable content coding or a connection lost
// mid-body. Texts never contain the authorization value.
class HttpClient {
 public:
  // Trusts only the Mozilla roots built into the binary, with the product's time bounds.
  HttpClient() = default;
  explicit HttpClient(HttpSettings settings) : settings_(std::move(settings)) {}

  // Status below 400 succeeds; the body is not read (the transfer ends after the headers).
  [[nodiscard]] std::expected<void, HttpFailure> probe(const HttpRequest& req) const;
  // Body as text: gzip decoded, at most kTextBodyLimit decoded bytes (one more ends the transfer
  // at once), invalid UTF-8 replaced with U+FFFD. Every buffer the body passed through on the way
  // is wiped before it is freed, so the text may be a secret.
  [[nodiscard]] std::expected<std::string, HttpFailure> get_text(const HttpRequest& req) const;
  // Body as raw bytes (content coding decoded), at most `limit` bytes.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, HttpFailure> get_bytes(
      const HttpRequest& req, std::size_t limit = kRawBodyLimit) const;

  const HttpSettings& settings() const { return settings_; }

 private:
  HttpSettings settings_;
};

// `{id}` as one path segment: everything but letters, digits, "-", ".", "_", "~" percent-encoded.
[[nodiscard]] std::string encode_path_segment(std::string_view id);

// The host of `url` when it parses as an http or https URL, lower-cased, IPv6 without brackets.
[[nodiscard]] std::optional<std::string> url_host(std::string_view url);
// Zones of addresses, from this machine outward; a redirect never leads to a lower one than its
// chain has been answered from.
enum class NetZone {
  Loopback,   // 127.0.0.0/8, ::1, "localhost", and 0.0.0.0/8 and :: (which reach this machine)
  LinkLocal,  // 169.254.0.0/16, fe80::/10
  Private,    // 10/8, 172.16/12, 192.168/16, 100.64/10 (shared address space), fc00::/7
  Public,     // everything else
};
// The zone of a host that is "localhost" or an address literal (IPv6 without brackets); nullopt
// for a name, whose zone only its address tells.
[[nodiscard]] std::optional<NetZone> host_zone(std::string_view host);

// True for "localhost" and for address literals in 127.0.0.0/8 and ::1 (also ::ffff:127.x.y.z).
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace vantrel::desktop
