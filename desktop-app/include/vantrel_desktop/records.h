#pragma once
// The JSON records of the agent and the gateway, and their strict reading.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
struct RecordError {
  std::string detail;
};

std::expected<Session, RecordError> parse_session(std::string_view body);
std::expected<DeviceKeyResp, RecordError> parse_device_key_resp(std::string_view body);
std::expected<std::vector<Repo>, RecordError> parse_repo_list(std::string_view body);
std::expected<Bundle, RecordError> parse_bundle(std::string_view body);

}  // namespace vantrel::desktop
