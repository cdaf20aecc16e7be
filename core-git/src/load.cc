#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "object_format.h"
#include "opened_object.h"
#include "vantrel_core_git/vc.h"

namespace vantrel::git::vc {

namespace detail {

template <class Buffer>
std::expected<std::span<const std::uint8_t>, GitError> fetch_into(const CipherSource& source, const crypto::Dek& dek,
                                                                  const Oid& id, Buffer& buffer) {
  char key[40];
  id.hex_into(key);
  const std::span<const std::uint8_t> aad(reinterpret_cast<const std::uint8_t*>(key), sizeof key);
  const auto bytes_of = [](Buffer& b) { return std::span(reinterpret_cast<std::uint8_t*>(b.data()), b.size()); };
  // Opens `sealed` into `buffer`, sized to the plaintext; a failed opening leaves it empty.
  const auto open_into_buffer =
      [&](std::span<const std::uint8_t> sealed) -> std::expected<std::span<const std::uint8_t>, GitError> {
    if (sealed.size() < crypto::kSealedOverhead) return std::unexpected(GitError::decrypt_failed());
    buffer.resize(sealed.size() - crypto::kSealedOverhead);
    if (!dek.decrypt_object_to(aad, sealed, bytes_of(buffer))) {
      buffer.clear();
      return std::unexpected(GitError::decrypt_failed());
    }
    return bytes_of(buffer);
  };

  if (source.can_lend()) {
    // Opened straight from the source's bytes into a buffer of the plaintext's size: no copy of
    // the sealed bytes is made. A failed opening wipes the plaintext it wrote.
    const auto lent = source.lend_by_id(id);
    buffer.clear();
    if (!lent) return std::unexpected(GitError::not_found());
    return open_into_buffer(*lent);
  }
  auto stored = source.get_object(std::string_view(key, sizeof key));
  buffer.clear();
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(GitError::not_found());
  if constexpr (std::is_same_v<Buffer, std::vector<std::uint8_t>>) {
    // The fresh copy the source handed over is ours, so it is opened where it lies: one buffer
    // per load instead of a sealed copy plus a plaintext buffer. A failed opening wipes it.
    buffer = std::move(**stored);
    auto opened = dek.decrypt_object_in_place(aad, buffer);
    if (!opened) return std::unexpected(GitError::decrypt_failed());
    return *opened;
  } else {
    return open_into_buffer(**stored);
  }
}

template std::expected<std::span<const std::uint8_t>, GitError> fetch_into(const CipherSource&, const crypto::Dek&,
                                                                           const Oid&, std::vector<std::uint8_t>&);
template std::expected<std::span<const std::uint8_t>, GitError> fetch_into(const CipherSource&, const crypto::Dek&,
                                                                           const Oid&, std::string&);

std::expected<OpenedObject, GitError> fetch_opened(const CipherSource& source, const crypto::Dek& dek, const Oid& id) {
  OpenedObject object;
  auto content = fetch_into(source, dek, id, object.buffer);
  if (!content) return std::unexpected(std::move(content.error()));
  object.content = *content;
  return object;
}

std::expected<OpenedObject, GitError> load_opened(const CipherSource& source, const crypto::Dek& dek, const Oid& id,
                                                  ObjectKind kind) {
  auto object = fetch_opened(source, dek, id);
  if (!object) return object;
  // The bytes are trusted only once they hash to the id under the expected kind; the kind is
  // enforced by nothing else.
  if (format::object_id(kind, object->content) != id) return std::unexpected(GitError::integrity_failed());
  return object;
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, GitError> load_enc(const CipherSource& source, const crypto::Dek& dek,
                                                            const Oid& id, ObjectKind kind) {
  auto object = detail::load_opened(source, dek, id, kind);
  if (!object) return std::unexpected(std::move(object.error()));
  // Drop the nonce in front and the tag behind; shrinking keeps the allocation.
  std::vector<std::uint8_t>& bytes = object->buffer;
  const std::size_t n = object->content.size();
  if (n != 0 && object->content.data() != bytes.data()) std::memmove(bytes.data(), object->content.data(), n);
  bytes.resize(n);
  return std::move(bytes);
}

}  // namespace vantrel::git::vc
