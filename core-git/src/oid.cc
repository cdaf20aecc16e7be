#include "vantrel_core_git/oid.h"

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
  // Upper-case digits are refused here (a branch-free pass over the 40 bytes), everything else
  // that is not a digit by the vectorised decoder, as a map holds tens of thousands of keys.
  unsigned upper = 0;
  for (const char c : text) upper |= static_cast<unsigned>(static_cast<unsigned char>(c - 'A') < 6);
  return upper == 0 && crypto::hex_decode(text, out.bytes);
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
