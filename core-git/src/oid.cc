#include "vantrel_core_git/oid.h"

#include "vantrel_core_git/text.h"

namespace vantrel::git {

void Oid::hex_into(char out[40]) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}

std::string Oid::hex() const {
  std::string s(40, '\0');
  hex_into(s.data());
  return s;
}

std::expected<Oid, GitError> oid_from_hex(std::string_view text) {
  // The length test comes first and nothing is trimmed: " abc..." is not an id.
  if (text.size() != 40) return std::unexpected(GitError::malformed());
  Oid id;
  if (!hex_decode_into(text, id.bytes.data())) return std::unexpected(GitError::malformed());
  return id;
}

}  // namespace vantrel::git
