#pragma once
// The application's object source: sealed bytes by object id text, filled once, then read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantrel_core_git/cipher_source.h"

namespace vantrel::desktop {

// Hashes std::string and std::string_view alike, so a lookup by view needs no temporary string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

class MapSource final : public git::CipherSource {
 public:
  // Keys are used exactly as given (no case folding, no trimming). Owns every key and value.
  std::unordered_map<std::string, std::vector<std::uint8_t>, TextHash, std::equal_to<>> objects;

  // Sealed bytes that stay where they were decoded, keyed by views into the same place.
  using StoredViews = std::unordered_map<std::string_view, std::span<const std::uint8_t>, TextHash, std::equal_to<>>;

  // Fills the source from bytes that live in `storage` (the object map reader's buffer, each
  // value hex-decoded where its digits were), so that an open copies and clears no byte of the
  // map on the way. Every key and span of `stored` must point into `storage`, which the source
  // then keeps until it is destroyed. These entries are looked up after `objects`, by the same
  // exact-key rule. Never fails.
  void keep_stored(std::shared_ptr<void> storage, StoredViews stored) noexcept;

  // A copy of the bytes stored under exactly `key`, or std::nullopt; never an error.
  [[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, git::GitError> get_object(
      std::string_view key) const override;

  // Always: the map is filled before any read and not changed while one runs.
  bool can_lend() const noexcept override { return true; }
  // The bytes stored under exactly `key` (borrowed from the source), or std::nullopt.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> lend_object(std::string_view key) const override;

 private:
  std::shared_ptr<void> storage_;
  StoredViews stored_;
};

}  // namespace vantrel::desktop
