#pragma once
// The decryption stage of a repository open: from the fetched texts to the files' texts.
// Makes no requests; every key it derives is wiped before it returns.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::desktop {

using FileTexts = std::vector<std::pair<std::string, std::string>>;  // (path, content text)

// `device_key_text`: 128 hex digits of the 64-byte device secret (either case).
// `head_text`: the head commit id from the repository list, possibly empty.
// `object_map_text`: read where it lies when the string has spare capacity for the JSON reader's
// padding (as fetched bodies have), otherwise copied once.
// Returns every file of the head commit in listing order with invalid UTF-8 replaced, or the
// (Russian) failure text of the first step that failed.
[[nodiscard]] std::expected<FileTexts, std::string> decrypt_repo(std::string_view device_key_text, std::string_view head_text,
                                                   std::string_view bundle_text, const std::string& object_map_text);

// The head commit as the window names it: which version of the repository is shown.
struct HeadCommit {
  std::string id;       // 40 lower-case hex digits
  std::string author;   // the author's name as the commit records it (converted to text)
  std::string message;  // the whole message, white space trimmed at both ends
};

struct KeptRepo;  // kept_repo.h

// The bytes of the files whose bytes are not valid UTF-8 (so that their text differs from them),
// as (position in the file list, bytes), ascending by position.
using StoredBytes = std::vector<std::pair<std::size_t, std::string>>;

struct DecryptedRepo {
  FileTexts files;
  StoredBytes stored_bytes;
  HeadCommit head;
  // The sealed map and the DEK the open used, for reading the history later (shared with the
  // reader that runs on a worker); nothing of it was decrypted beyond what the open read.
  std::shared_ptr<const KeptRepo> kept;
};

// decrypt_repo, with the head commit it listed. The same arguments, files and failure texts.
[[nodiscard]] std::expected<DecryptedRepo, std::string> decrypt_repo_with_head(std::string_view device_key_text,
                                                                               std::string_view head_text,
                                                                               std::string_view bundle_text,
                                                                               const std::string& object_map_text);

}  // namespace vantrel::desktop
