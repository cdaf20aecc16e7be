#include <span>

#include "object_format.h"
#include "vantrel_core_git/vc.h"

namespace vantrel::git::vc {

std::expected<std::vector<std::uint8_t>, GitError> load_enc(const CipherSource& source, const crypto::Dek& dek,
                                                            const Oid& id, ObjectKind kind) {
  char key[40];
  id.hex_into(key);
  const std::span<const std::uint8_t> aad(reinterpret_cast<const std::uint8_t*>(key), sizeof key);

  std::expected<std::vector<std::uint8_t>, crypto::CryptoError> opened;
  {
    auto stored = source.get_object(std::string_view(key, sizeof key));
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::unexpected(GitError::not_found());
    opened = dek.decrypt_object(aad, **stored);
  }  // the sealed copy is released before hashing, so at most one plaintext-sized buffer remains
  if (!opened) return std::unexpected(GitError::decrypt_failed());

  // The bytes are trusted only once they hash to the id under the expected kind; the kind is
  // enforced by nothing else.
  if (format::object_id(kind, *opened) != id) return std::unexpected(GitError::integrity_failed());
  return std::move(*opened);
}

}  // namespace vantrel::git::vc
