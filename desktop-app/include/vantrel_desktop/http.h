#pragma once
// The one HTTP GET facility every request of the application goes through.
// Each call sets up its own connection; nothing is pooled or kept between requests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::desktop {

inline constexpr std::size_t kTextBodyLimit = 10 * 1024 * 1024;      // decoded bytes
inline constexpr std::size_t kRawBodyLimit = 256 * 1024 * 1024;      // the agent download

struct HttpFailure {
  enum class Stage {
    Request,  // transport failure or status >= 400: the request failed
    Read,     // the answer came but its body could not be read (over the limit, bad coding, stall)
  };
  Stage stage;
  // Readable description. For a status failure: url + ": status code " + number.
  std::string description;
};

struct HttpRequest {
  std::string url;                                  // used exactly as given
  std::optional<std::string> authorization;         // value of the `authorization` header
  std::optional<std::chrono::milliseconds> total_timeout;  // overall limit (the probe's 2 s)
};

class HttpClient {
 public:
  // Trusts only the Mozilla roots built into the binary.
  HttpClient() = default;
  // Tests only: also trust this PEM root.
  static HttpClient with_test_root(std::string pem) {
    HttpClient c;
    c.test_root_pem_ = std::move(pem);
    return c;
  }

  // Status below 400 succeeds; the body is not read.
  std::expected<void, HttpFailure> probe(const HttpRequest& req) const;
  // Body as text: gzip decoded, at most kTextBodyLimit bytes, invalid UTF-8 replaced.
  std::expected<std::string, HttpFailure> get_text(const HttpRequest& req) const;
  // Body as raw bytes, at most `limit` bytes.
  std::expected<std::vector<std::uint8_t>, HttpFailure> get_bytes(const HttpRequest& req,
                                                                 std::size_t limit = kRawBodyLimit) const;

  const std::optional<std::string>& test_root_pem() const { return test_root_pem_; }

 private:
  std::optional<std::string> test_root_pem_;
};

// `{id}` as one path segment: everything but letters, digits, "-", ".", "_", "~" percent-encoded.
std::string encode_path_segment(std::string_view id);

}  // namespace vantrel::desktop
