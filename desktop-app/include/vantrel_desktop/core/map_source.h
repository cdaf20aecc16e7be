#pragma once
// The application's object source: sealed bytes by object id text, filled once, then read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantrel_core_git/cipher_source.h"
#include "vantrel_core_git/oid_table.h"
#include "vantrel_core_git/text_hash.h"

namespace vantrel::desktop {

// Hashes std::string and std::string_view alike, so a lookup by view needs no temporary string.
// Keys are the gateway's to choose, so the hash is seeded per process (text_hash.h).
using TextHash = git::SeededTextHash;

class MapSource final : public git::CipherSource {
 public:
  // Keys are used exactly as given (no case folding, no trimming). Owns every key and value.
  std::unordered_map<std::string, std::vector<std::uint8_t>, TextHash, std::equal_to<>> objects;

  // Sealed bytes that stay where they were decoded, by exact key. A key that spells an id the way
  // the store asks for one (40 lower-case hex digits) is kept in a flat table by the id's bytes
  // under a seeded hash (keys are the repository's to choose); any other key, which no load can
  // ask for, in a map by its text. The views point into storage the caller keeps alive.
  class Stored {
   public:
    // Stores `bytes` under exactly `key`, replacing what was stored under it. std::bad_alloc as
    // any allocation.
    void put(std::string_view key, std::span<const std::uint8_t> bytes);
    // What is stored under exactly `key`, or std::nullopt. Never fails.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> find(std::string_view key) const;
    // find for the key that spells `id` in lower-case hex, without spelling it. Never fails.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> find(const git::Oid& id) const;
    [[nodiscard]] bool empty() const noexcept { return by_id_.size() == 0 && others_.empty(); }
    // Ids, plus other keys and bytes of 4 GiB or more (an id of such a size counts twice).
    [[nodiscard]] std::size_t size() const noexcept { return by_id_.size() + others_.size(); }

   private:
    // An entry's size for bytes of 4 GiB or more, which are then found by key in `others_`.
    static constexpr std::uint32_t kSizeElsewhere = UINT32_MAX;
    struct Entry {
      std::uint32_t size = 0;
      const std::uint8_t* data = nullptr;
    };

    git::OidTable<Entry> by_id_;
    std::unordered_map<std::string_view, std::span<const std::uint8_t>, TextHash, std::equal_to<>> others_;
  };

  // Fills the source from bytes that live in `storage` (the object map reader's buffer, each
  // value hex-decoded where its digits were), so that an open copies and clears no byte of the
  // map on the way. Every key and span of `stored` must point into `storage`, which the source
  // then keeps until it is destroyed. These entries are looked up after `objects`, by the same
  // exact-key rule. Never fails.
  void keep_stored(std::shared_ptr<void> storage, Stored stored) noexcept;

  // A copy of the bytes stored under exactly `key`, or std::nullopt; never an error.
  [[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, git::GitError> get_object(
      std::string_view key) const override;

  // Every entry of `objects` and of what keep_stored kept (an id stored in both counts twice).
  [[nodiscard]] std::size_t object_count_hint() const noexcept override { return objects.size() + stored_.size(); }

  // Always: the map is filled before any read and not changed while one runs.
  bool can_lend() const noexcept override { return true; }
  // The bytes stored under exactly `key` (borrowed from the source), or std::nullopt.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> lend_object(std::string_view key) const override;
  // lend_object for `id`'s lower-case hex key, looked up by the id's bytes.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> lend_by_id(const git::Oid& id) const override;

 private:
  std::shared_ptr<void> storage_;
  Stored stored_;
};

}  // namespace vantrel::desktop
