#include <cstring>
#include <span>

#include "object_format.h"
#include "vantrel_core_git/vc.h"

namespace vantrel::git::vc {

std::expected<std::vector<std::uint8_t>, GitError> load_enc(const CipherSource& source, const crypto::Dek& dek,
                                                            const Oid& id, ObjectKind kind) {
  char key[40];
  id.hex_into(key);
  const std::span<const std::uint8_t> aad(reinterpret_cast<const std::uint8_t*>(key), sizeof key);

  auto stored = source.get_object(std::string_view(key, sizeof key));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(GitError::not_found());

  // The fresh copy the source handed over is ours, so it is opened where it lies: one buffer per
  // load instead of a sealed copy plus a plaintext buffer. A failed opening wipes it.
  std::vector<std::uint8_t> bytes = std::move(**stored);
  auto opened = dek.decrypt_object_in_place(aad, bytes);
  if (!opened) return std::unexpected(GitError::decrypt_failed());

  // The bytes are trusted only once they hash to the id under the expected kind; the kind is
  // enforced by nothing else.
  if (format::object_id(kind, *opened) != id) return std::unexpected(GitError::integrity_failed());

  // Drop the nonce in front and the tag behind; shrinking keeps the allocation.
  const std::size_t n = opened->size();
  if (n != 0) std::memmove(bytes.data(), opened->data(), n);
  bytes.resize(n);
  return bytes;
}

}  // namespace vantrel::git::vc
