#pragma once
// Library-internal: an object loaded, opened and verified, left where it was opened.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vantrel_core_git/cipher_source.h"
#include "vantrel_core_git/git_error.h"
#include "vantrel_core_git/oid.h"
#include "vantrel_core_git/vc.h"
#include "vantrel_crypto/dek.h"

namespace vantrel::git::vc::detail {

// `content` is the verified plaintext inside `buffer`: either the whole buffer, or (the source's
// copy opened in place) its middle, with the nonce before it and the tag after it. Moving the object keeps `content`
// valid: a moved vector keeps its storage.
struct OpenedObject {
  std::vector<std::uint8_t> buffer;
  std::span<const std::uint8_t> content;
};

// Fetches and opens `id` into `buffer` (a std::vector<std::uint8_t> or a std::string; what it
// held is dropped) without checking what it hashes to: the first half of load_opened, for a
// caller that verifies the kind itself. Returns the plaintext, which lies inside `buffer`: all of
// it, opened from the source's bytes, except for a vector from a source that does not lend, which
// becomes the source's fresh copy opened where it lies (the plaintext is then its middle).
// NotFound, DecryptFailed or the source's own error; `buffer` then holds nothing decrypted.
template <class Buffer>
[[nodiscard]] std::expected<std::span<const std::uint8_t>, GitError> fetch_into(const CipherSource& source,
                                                                                const crypto::Dek& dek, const Oid& id,
                                                                                Buffer& buffer);
extern template std::expected<std::span<const std::uint8_t>, GitError> fetch_into(const CipherSource&,
                                                                                  const crypto::Dek&, const Oid&,
                                                                                  std::vector<std::uint8_t>&);
extern template std::expected<std::span<const std::uint8_t>, GitError> fetch_into(const CipherSource&,
                                                                                  const crypto::Dek&, const Oid&,
                                                                                  std::string&);

// fetch_into a new OpenedObject.
[[nodiscard]] std::expected<OpenedObject, GitError> fetch_opened(const CipherSource& source, const crypto::Dek& dek,
                                                                 const Oid& id);

// load_enc without the final move of the plaintext to the front of its buffer; for the trees
// and commits the store only reads and then drops.
[[nodiscard]] std::expected<OpenedObject, GitError> load_opened(const CipherSource& source, const crypto::Dek& dek,
                                                                const Oid& id, ObjectKind kind);

}  // namespace vantrel::git::vc::detail
