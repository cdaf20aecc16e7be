#pragma once
// A git object id: the 20 bytes of a SHA-1 digest.
#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "vantrel_core_git/git_error.h"

namespace vantrel::git {

struct Oid {
  std::array<std::uint8_t, 20> bytes{};
  auto operator<=>(const Oid&) const = default;  // bytewise, unsigned
  bool operator==(const Oid&) const = default;
  // 40 lower-case hex digits.
  std::string hex() const;
  // Writes the 40 lower-case hex digits into `out` (no terminator).
  void hex_into(char out[40]) const;
};

// Exactly 40 hex digits of either case; nothing is trimmed. Malformed otherwise.
[[nodiscard]] std::expected<Oid, GitError> oid_from_hex(std::string_view text);

// Exactly 40 lower-case hex digits (the store's own spelling of an id): the id into `out`.
// False, with `out` unspecified, for anything else. Never fails otherwise.
[[nodiscard]] bool oid_from_lower_hex(std::string_view text, Oid& out) noexcept;

// A value chosen at random once per process; never fails.
[[nodiscard]] std::uint64_t oid_hash_seed() noexcept;

// Hashes every byte of an id under a seed. Ids in a repository are chosen by whoever pushed it
// (an id that fails to load is still looked up first), so a table keyed by them must not let
// colliding ids be prepared in advance: the seed is this process's random one.
struct SeededOidHash {
  std::uint64_t seed = oid_hash_seed();

  static std::uint64_t mix(std::uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }
  std::uint64_t operator()(const Oid& id) const noexcept {
    std::uint64_t a, b;
    std::uint32_t c;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    std::memcpy(&c, id.bytes.data() + 16, 4);
    return mix(a ^ seed) ^ mix(b + seed) ^ mix(c ^ (seed >> 7));
  }
};

}  // namespace vantrel::git
