#pragma once
// Where the store gets sealed object bytes: the only way it sees any.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel_core_git/git_error.h"
#include "vantrel_core_git/oid.h"

namespace vantrel::git {

class CipherSource {
 public:
  virtual ~CipherSource() = default;
  // `key` is the object id's 40 lower-case hex digits. Returns a fresh copy of the stored sealed
  // bytes (owned by the caller), std::nullopt when nothing is stored under `key`, or an error of
  // the source's own (Transport). Never changes the source.
  [[nodiscard]] virtual std::expected<std::optional<std::vector<std::uint8_t>>, GitError> get_object(
      std::string_view key) const = 0;

  // How many objects the source holds when it can tell without work, else 0: lets a reader size
  // its tables once instead of growing them. Never fails.
  [[nodiscard]] virtual std::size_t object_count_hint() const noexcept { return 0; }

  // Whether lend_object below answers. A source that holds every object in memory and does not
  // change while it is read can lend, which spares a copy of each object's bytes per load.
  [[nodiscard]] virtual bool can_lend() const noexcept { return false; }
  // Only when can_lend(): the stored sealed bytes under exactly `key`, borrowed (valid while the
  // source lives unchanged), or std::nullopt when nothing is stored under `key`. Never fails.
  [[nodiscard]] virtual std::optional<std::span<const std::uint8_t>> lend_object(std::string_view /*key*/) const {
    return std::nullopt;
  }
  // Only when can_lend(): lend_object for the key that spells `id` in 40 lower-case hex digits,
  // which is how the store always asks. A source that keeps its objects by id answers without
  // spelling the key; this default spells it and asks lend_object. Never fails.
  [[nodiscard]] virtual std::optional<std::span<const std::uint8_t>> lend_by_id(const Oid& id) const {
    char key[40];
    id.hex_into(key);
    return lend_object(std::string_view(key, sizeof key));
  }
};

}  // namespace vantrel::git
