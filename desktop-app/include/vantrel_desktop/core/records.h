#pragma once
// The JSON records of the agent and the gateway, and their strict reading.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantrel_core_git/text_hash.h"
#include "vantrel_crypto/envelope.h"

namespace vantrel::desktop {

struct Session {
  std::string token;
  std::string user;  // absent on the wire: empty
};

struct DeviceKeyResp {
  std::string device_key;
};

struct Repo {
  std::string id;
  std::uint64_t objects = 0;
  std::uint64_t open_issues = 0;
  std::optional<bool> ci;
  std::optional<std::string> head;
  bool operator==(const Repo&) const = default;
};

struct Bundle {
  crypto::envelope::WrappedRepoKey wrapped;
  std::vector<std::uint8_t> sealed_dek;
};

// Why a body did not read as a record. Never shown to the user; callers use their own words.
struct [[nodiscard]] RecordError {
  std::string text;
};

// The object map: object id text -> that object's sealed bytes as hex text, both exactly as sent
// (escapes resolved). Member names are not checked here; the last of a repeated name wins.
//
// The texts are views into the parsed document, which the map owns: they stay valid as long as
// the map lives (moving the map keeps them valid) and must not be used after it is destroyed.
// Pointing in avoids copying up to 10 MiB of hex a second time before it is decoded.
class ObjectMap {
 public:
  // Names are the gateway's to choose: hashed under this process's seed (text_hash.h).
  using Entries = std::unordered_map<std::string_view, std::string_view, git::SeededTextHash, std::equal_to<>>;

  ObjectMap(ObjectMap&&) noexcept;
  ObjectMap& operator=(ObjectMap&&) noexcept;
  ~ObjectMap();

  const Entries& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  // The hex text stored under `id` (exact match), or nullopt.
  [[nodiscard]] std::optional<std::string_view> find(std::string_view id) const;

 private:
  struct Document;
  ObjectMap(std::unique_ptr<Document> doc, Entries entries);
  friend std::expected<ObjectMap, RecordError> parse_object_map(const std::string& body);
  friend std::expected<std::shared_ptr<void>, RecordError> read_object_map(
      const std::string& body, const std::function<void(std::string_view, std::span<char>)>& member);

  std::unique_ptr<Document> doc_;
  Entries entries_;
};

// Each parser takes the whole body text and returns the complete record or an error; never a
// partial record. The body is only read; the result owns its data (ObjectMap: see above).
// A record body fails unless it is exactly one well-formed JSON value in valid UTF-8; members
// with other keys are skipped whatever well-formed value they hold (numbers of any size, lone
// surrogate escapes), while a known member must hold a value of its own type.
[[nodiscard]] std::expected<Session, RecordError> parse_session(std::string_view body);
[[nodiscard]] std::expected<DeviceKeyResp, RecordError> parse_device_key_resp(std::string_view body);
[[nodiscard]] std::expected<std::vector<Repo>, RecordError> parse_repo_list(std::string_view body);
[[nodiscard]] std::expected<Bundle, RecordError> parse_bundle(std::string_view body);
// A JSON object whose every value is a string. Takes the body as a string so that its spare
// capacity can serve as the reader's padding: a large map is then not copied.
[[nodiscard]] std::expected<ObjectMap, RecordError> parse_object_map(const std::string& body);

// The object map without a map of its own: `member` gets every (name, value) in document
// order, a repeated name again each time it occurs (the caller lets the last one win). Both lie
// in the reader's own buffer of unescaped text, which the returned handle owns: they stay valid
// as long as the handle lives, and `member` may overwrite the value's characters (to decode
// them where they lie). Refuses exactly the bodies parse_object_map refuses, with the same
// texts, but possibly after some members were handed over: on a refusal the caller discards
// what it built. An exception thrown by `member` passes through unchanged.
using ObjectMapMember = std::function<void(std::string_view name, std::span<char> value)>;
using ObjectMapStorage = std::shared_ptr<void>;
[[nodiscard]] std::expected<ObjectMapStorage, RecordError> read_object_map(const std::string& body,
                                                                           const ObjectMapMember& member);

}  // namespace vantrel::desktop
