#pragma once
// Reading a repository through sealed objects: every object is fetched from a CipherSource,
// opened with the DEK, and accepted only when it hashes to the id asked for.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel_core_git/cipher_source.h"
#include "vantrel_core_git/git_error.h"
#include "vantrel_core_git/oid.h"
#include "vantrel_crypto/dek.h"

namespace vantrel::git::vc {

enum class ObjectKind { Tree, Blob, Commit, Tag };

// Fetch, open (associated data = the id's 40 lower-case hex digits) and verify one object.
// NotFound when absent, DecryptFailed when it does not open, IntegrityFailed when the plaintext
// does not hash to `id` as `kind`; a source's own error is passed through.
std::expected<std::vector<std::uint8_t>, GitError> load_enc(const CipherSource& source, const crypto::Dek& dek,
                                                            const Oid& id, ObjectKind kind);

struct CommitInfo {
  Oid id;
  Oid tree;
  std::vector<Oid> parents;
  std::string author;   // name only, converted to text, not trimmed
  std::string message;  // converted to text, white space trimmed at both ends
};

std::expected<CommitInfo, GitError> read_commit(const CipherSource& source, const crypto::Dek& dek, const Oid& id);

using FileList = std::vector<std::pair<std::string, Oid>>;

// Appends the files below tree `id` to `out` in pre-order; directories are entered where they
// stand. On error, what was appended so far stays in `out`.
std::expected<void, GitError> walk_tree(const CipherSource& source, const crypto::Dek& dek, const Oid& id,
                                        std::string_view prefix, FileList& out);

// Every file of the head commit's tree, sorted by path bytes, then id.
std::expected<FileList, GitError> list_files(const CipherSource& source, const crypto::Dek& dek, const Oid& head);

// The bytes of the file at `path` (pieces split at "/", empty pieces dropped) in the head commit.
std::expected<std::vector<std::uint8_t>, GitError> read_file(const CipherSource& source, const crypto::Dek& dek,
                                                             const Oid& head, std::string_view path);

}  // namespace vantrel::git::vc
