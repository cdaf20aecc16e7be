#include "vantrel_core_git/oid.h"

#include <array>
#include <random>

#include "vantrel_crypto/hex.h"

namespace vantrel::git {

void Oid::hex_into(char out[40]) const { crypto::hex_encode_to(bytes, out); }

std::string Oid::hex() const {
  std::string s(40, '\0');
  hex_into(s.data());
  return s;
}

std::expected<Oid, GitError> oid_from_hex(std::string_view text) {
  // The length test comes first and nothing is trimmed: " abc..." is not an id.
  if (text.size() != 40) return std::unexpected(GitError::malformed());
  Oid id;
  if (!crypto::hex_decode(text, id.bytes)) return std::unexpected(GitError::malformed());
  return id;
}

bool oid_from_lower_hex(std::string_view text, Oid& out) noexcept {
  if (text.size() != 40) return false;
  // Digit values by byte, 0x80 for every byte that is not a lower-case hex digit: one lookup per
  // byte and one test at the end, as a map holds tens of thousands of keys.
  static constexpr auto kValue = [] {
    std::array<std::uint8_t, 256> v{};
    v.fill(0x80);
    for (int c = '0'; c <= '9'; ++c) v[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) v[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    return v;
  }();
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    const std::uint8_t hi = kValue[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t lo = kValue[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= hi | lo;
    out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0F));
  }
  return (bad & 0x80) == 0;
}

std::uint64_t oid_hash_seed() noexcept {
  static const std::uint64_t seed = []() -> std::uint64_t {
    try {
      std::random_device rd;
      return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
      // No entropy source: the address of a local still differs between runs under ASLR.
      int local = 0;
      return reinterpret_cast<std::uintptr_t>(&local) * 0x9e3779b97f4a7c15ULL;
    }
  }();
  return seed;
}

}  // namespace vantrel::git
