#pragma once
// One open of a repository: the listing and the reads of every file share what this open has
// already loaded, so each object is fetched, opened and hashed once, however many paths lead
// through it. The results (listing order, bytes, errors and their texts) are those of the
// one-by-one operations in vc.h, which run through a short-lived session themselves.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_core_git/cipher_source.h"
#include "vantrel_core_git/git_error.h"
#include "vantrel_core_git/oid.h"
#include "vantrel_core_git/vc.h"
#include "vantrel_crypto/dek.h"

namespace vantrel::git::vc {

// The budget of one open. A tree may name a subtree any number of times, so a map of a few
// kilobytes can describe millions of paths and a shared blob can stand for gigabytes of text;
// these bounds stop such a repository with a TooLarge error while every honest repository that
// fits the gateway's 10 MiB object map still opens.
//
// Entries the listing walk visits (files and directories, each time it meets them). A 10 MiB
// map holds at most about 100,000 objects; identical folders and files shared between places
// can make an honest listing several times longer, so the bound leaves ten times that.
inline constexpr std::size_t kMaxListingEntries = 1'000'000;
// Bytes of the listed paths together. A chain of nested folders makes every path below it
// long; an honest repository of a few hundred thousand files with long paths stays far below.
inline constexpr std::size_t kMaxListingPathBytes = std::size_t{256} << 20;
// Bytes of file contents one open hands out. Distinct contents fit in the map (at most about
// 5 MiB after hex and sealing); this lets every byte of it appear fifty times over.
inline constexpr std::size_t kMaxFileTextBytes = std::size_t{256} << 20;

// What a path of the head commit names, as an open reads it.
struct FileRead {
  Oid id;                           // the id the tree entry records
  bool submodule = false;           // mode 160000: a commit of another repository, not read
  std::vector<std::uint8_t> bytes;  // the blob's bytes (owned); empty for a submodule
};

// A listed file as an open hands it on: its bytes in a string, to become its text in place.
struct ListedFile {
  Oid id;                  // the id the tree entry records
  bool submodule = false;  // mode 160000: a commit of another repository, not read
  std::string bytes;       // the blob's bytes, unconverted (owned); empty for a submodule
};

class OpenSession {
 public:
  // Borrows `source` and `dek`, which must outlive the session; loads nothing yet. Everything
  // the session loads is owned by it and freed with it.
  OpenSession(const CipherSource& source, const crypto::Dek& dek, const Oid& head);
  ~OpenSession();
  OpenSession(const OpenSession&) = delete;
  OpenSession& operator=(const OpenSession&) = delete;

  // list_files of vc.h: every file of the head commit's tree, sorted by path bytes, then id.
  // Fails with the error of the head commit or of the first tree (in walk order) that does not
  // load or parse, or TooLarge when the walk would pass kMaxListingEntries entries or
  // kMaxListingPathBytes of paths; nothing partial is returned.
  [[nodiscard]] std::expected<FileList, GitError> list_files();

  // walk_tree of vc.h from tree `id`: appends in pre-order; on failure (the errors of
  // list_files above, counted from this call) what was appended before it stays in `out`.
  [[nodiscard]] std::expected<void, GitError> walk_tree(const Oid& id, std::string_view prefix, FileList& out);

  // read_file of vc.h: the blob at `path` (pieces split at "/", empty ones dropped, first entry
  // of a name wins). NotFound for an empty path, a missing name, a file where a directory is
  // needed or a directory at the end; the load and Malformed errors of the commit and each tree
  // on the way; the blob's load error (a submodule entry is loaded as a blob, as git's id says
  // nothing of what it points to). TooLarge once this session has handed out more than
  // kMaxFileTextBytes of file contents.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, GitError> read_file(std::string_view path);

  // read_file for an open: the same path rules and errors, except that a submodule entry is
  // reported as one (with the commit id it records) instead of being loaded.
  [[nodiscard]] std::expected<FileRead, GitError> read(std::string_view path);

  // read for the file at position `i` of this session's last list_files, whose path is `path`
  // (the caller passes that listed path): the same id, bytes and errors. Where the listing walk
  // proved that the path's pieces are exactly the names it took, and each the only entry of its
  // name in its tree, the entry it found is used instead of looking the path up again. Any
  // other position, or a listing that failed, reads `path` as read does.
  [[nodiscard]] std::expected<ListedFile, GitError> read_listed(std::size_t i, std::string_view path);

  // read_commit of vc.h for the head commit, from the load the listing made (or making it): the
  // same fields and errors, owned by the caller.
  [[nodiscard]] std::expected<CommitInfo, GitError> head_commit();

  // Objects fetched from the source so far: each id at most once, whatever kinds the trees name
  // it as, except a blob read again by a caller that did not list first (no copy is kept then).
  [[nodiscard]] std::size_t objects_loaded() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantrel::git::vc
