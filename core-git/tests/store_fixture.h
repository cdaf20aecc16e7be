#pragma once
// Hand-made sealed repositories for the store tests: objects are hashed here independently of
// the library (one-shot SHA-1 over git's header and content) and sealed with the test kit.
#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_core_git/cipher_source.h"
#include "vantrel_core_git/oid.h"
#include "vantrel_core_git/vc.h"
#include "vantrel_testkit/seal.h"

namespace vantrel::git::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Oid git_hash(std::string_view kind, const Bytes& content) {
  Bytes all = bytes_of(std::string(kind) + " " + std::to_string(content.size()));
  all.push_back(0);
  all.insert(all.end(), content.begin(), content.end());
  Oid id;
  unsigned int n = 0;
  EVP_Digest(all.data(), all.size(), id.bytes.data(), &n, EVP_sha1(), nullptr);
  return id;
}

// In-memory source that counts its calls and can be told to fail.
class TestSource final : public CipherSource {
 public:
  std::map<std::string, Bytes, std::less<>> objects;
  std::optional<GitError> failure;
  mutable std::size_t calls = 0;

  std::expected<std::optional<Bytes>, GitError> get_object(std::string_view key) const override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    const auto it = objects.find(key);
    if (it == objects.end()) return std::nullopt;
    return it->second;
  }
};

struct Entry {
  std::string mode;  // as written in the tree, e.g. "100644", "40000"
  std::string name;  // raw bytes
  Oid id;
};

inline Bytes tree_bytes(const std::vector<Entry>& entries) {
  Bytes out;
  for (const auto& e : entries) {
    out.insert(out.end(), e.mode.begin(), e.mode.end());
    out.push_back(' ');
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.push_back(0);
    out.insert(out.end(), e.id.bytes.begin(), e.id.bytes.end());
  }
  return out;
}

inline std::string commit_text(const Oid& tree, const std::vector<Oid>& parents = {},
                               std::string_view message = "message\n",
                               std::string_view author = "A U Thor <author@example.com> 1700000000 +0100") {
  std::string s = "tree " + tree.hex() + "\n";
  for (const auto& p : parents) s += "parent " + p.hex() + "\n";
  s += "author " + std::string(author) + "\n";
  s += "committer C O Mitter <committer@example.com> 1700000001 -0230\n\n";
  s += message;
  return s;
}

// A repository whose objects are sealed under a fresh DEK.
struct SealedRepo {
  testkit::RepoKeys keys = testkit::make_repo_keys();
  crypto::Dek dek = testkit::open_dek(keys);
  TestSource source;

  // Stores `content` sealed under the key text `key` (the id's hex unless a test says otherwise).
  void put_raw(const std::string& key, const Bytes& content) {
    source.objects[key] = testkit::seal_object(keys.dek, key, content);
  }
  Oid put(std::string_view kind, const Bytes& content) {
    const Oid id = git_hash(kind, content);
    put_raw(id.hex(), content);
    return id;
  }
  Oid blob(std::string_view text) { return put("blob", bytes_of(text)); }
  Oid tree(const std::vector<Entry>& entries) { return put("tree", tree_bytes(entries)); }
  Oid commit(const std::string& text) { return put("commit", bytes_of(text)); }
  Oid commit_of(const Oid& tree) { return commit(commit_text(tree)); }
};

}  // namespace vantrel::git::testing
