#pragma once
// Test-only: turn a real git repository into the sealed object map the gateway would serve.
// git itself is the source of truth for every object; nothing here parses git's formats beyond
// the line framing of its plumbing output.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_core_git/oid.h"
#include "vantrel_core_git/vc.h"
#include "vantrel_testkit/seal.h"

namespace vantrel::testkit {

// Runs `git -C <dir> <args...>` directly (no shell: every argument is passed as is), feeding
// `input` on standard input. Returns standard output, or a text with the exit status and
// standard error. The configuration is isolated from the machine's (no system or global
// config) and author and committer are fixed, so the same steps give the same ids.
std::expected<std::string, std::string> run_git(const std::string& dir, const std::vector<std::string>& args,
                                                std::string_view input = {});

// Plain data: a caller that needs an object source builds its own from `sealed`.
struct SealedGitRepo {
  git::Oid head;                                            // the commit HEAD points to
  RepoKeys keys;                                            // fresh keys; keys.dek seals every object
  std::map<std::string, std::vector<std::uint8_t>> sealed;  // sealed bytes by the id's 40 lower-case hex digits
  std::map<std::string, git::vc::ObjectKind> kinds;         // each stored object's kind, by id text
  std::size_t plaintext_bytes = 0;                          // sum of all stored objects' contents

  // The gateway's object map: id text -> the sealed bytes as lower-case hex digits.
  std::map<std::string, std::string> object_map_hex() const;
  // The same map as the gateway's JSON object.
  std::string object_map_json() const;
};

// Seals the head commit of the repository at `repo_dir` and every tree and blob reachable
// from it (submodule entries are commits of other repositories and are not included), each
// under a fresh DEK with its id text as associated data. Fails with a text when git fails or
// answers something unexpected.
std::expected<SealedGitRepo, std::string> seal_git_repository(const std::string& repo_dir);

// Seals the whole history reachable from HEAD: every commit, tree and blob `git rev-list
// --objects HEAD` names, as seal_git_repository seals them.
std::expected<SealedGitRepo, std::string> seal_git_history(const std::string& repo_dir);

// Seals exactly the objects named by `wanted` (id texts), with `head` as the head. Fails with a
// text when git fails or one is not a commit, tree or blob.
std::expected<SealedGitRepo, std::string> seal_objects(const std::string& repo_dir, const git::Oid& head,
                                                       const std::set<std::string>& wanted);

}  // namespace vantrel::testkit
