#pragma once
// Reading a repository's history from its sealed objects: commits with their signatures, trees,
// and blobs, each fetched, opened and verified on demand exactly as an open reads (the id of
// what is read is checked), and kept in bounded caches so that a walk and the diffs after it
// open each object once.
//
// A HistoryReader is used by one thread at a time (the worker that runs the walk or a diff);
// the window gets copies of what it shows.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantrel_core_git/cipher_source.h"
#include "vantrel_core_git/git_error.h"
#include "vantrel_core_git/line_diff.h"
#include "vantrel_core_git/oid.h"
#include "vantrel_crypto/dek.h"

namespace vantrel::git::history {

// Bounds of the caches. An object map the gateway serves holds at most about 5 MiB of sealed
// bytes, so every tree and commit of an honest repository fits; blobs are kept only so that the
// diff of a commit and of its parent share the version between them. Evicted objects are read
// again when asked for (a map built to defeat the cache costs time, never memory).
inline constexpr std::size_t kTreeCacheBytes = std::size_t{64} << 20;
inline constexpr std::size_t kBlobCacheBytes = std::size_t{32} << 20;
// Commits are kept whole for the walk's rows; the walk's own bound (history_walk.h) stops a
// map of more commits than that before this cache matters.
inline constexpr std::size_t kCommitCacheCount = 1'000'000;
// Bytes of full diffs kept from the last listing of a commit's changes (see keep_diff).
inline constexpr std::size_t kKeptDiffBytes = std::size_t{16} << 20;

struct Signature {
  std::string name;         // converted to text (invalid UTF-8 replaced), not trimmed
  std::string email;        // between the angle brackets, converted
  std::uint64_t time = 0;   // seconds since the epoch, as the commit records them (saturated)
  int tz_minutes = 0;       // the offset east of UTC the commit records, in minutes
  std::string tz;           // the offset as written: "+0300"
};

struct Commit {
  Oid id;
  Oid tree;
  std::vector<Oid> parents;  // in stored order
  Signature author;
  Signature committer;
  std::string message;  // everything after the header, converted, not trimmed
  // The first line of the message's first paragraph, white space trimmed: the row's subject.
  [[nodiscard]] std::string subject() const;
};

// The two versions one diff compares: each side's mode (0 for the absent side) and id.
struct DiffSides {
  Oid old_id, new_id;
  std::uint32_t old_mode = 0, new_mode = 0;
  bool operator==(const DiffSides&) const = default;
};

// git's file modes as trees record them.
inline constexpr std::uint32_t kModeDir = 040000;
inline constexpr std::uint32_t kModeSymlink = 0120000;
inline constexpr std::uint32_t kModeGitlink = 0160000;
[[nodiscard]] inline bool is_dir_mode(std::uint32_t mode) { return (mode & 0170000) == kModeDir; }

struct TreeEntry {
  std::string name;  // raw bytes, not converted
  std::uint32_t mode = 0;
  Oid id;
};
// Entries in stored order (git's order for trees git wrote).
using Tree = std::vector<TreeEntry>;

class HistoryReader {
 public:
  // Borrows `source` and `dek`, which must outlive the reader; loads nothing yet.
  HistoryReader(const CipherSource& source, const crypto::Dek& dek);
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  // The commit `id`, read once and then served from the cache. Fails with the errors of loading
  // an object (NotFound, DecryptFailed, IntegrityFailed, the source's own), or Malformed
  // when the commit does not parse; a failure is remembered too, so it costs one read.
  [[nodiscard]] std::expected<std::shared_ptr<const Commit>, GitError> commit(const Oid& id);
  // The tree `id`, parsed; the same errors (Malformed when an entry does not parse).
  [[nodiscard]] std::expected<std::shared_ptr<const Tree>, GitError> tree(const Oid& id);
  // The blob `id`'s bytes; the load errors.
  [[nodiscard]] std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, GitError> blob(const Oid& id);

  // Full diffs that listing a commit's changes computed on the way to its counts, kept so that
  // showing one of those files next does not diff it again. A listing starts afresh with
  // clear_kept_diffs(); keep_diff() keeps `diff` while the kept ones stay within kKeptDiffBytes
  // (false otherwise); take_diff() hands a kept diff out once.
  void clear_kept_diffs();
  [[nodiscard]] bool kept_diffs_full() const noexcept { return kept_diff_bytes_ >= kKeptDiffBytes; }
  bool keep_diff(const DiffSides& sides, FileDiff diff);
  [[nodiscard]] std::optional<FileDiff> take_diff(const DiffSides& sides);

  // Objects opened from the source so far (each read of an evicted object counts again).
  [[nodiscard]] std::size_t objects_opened() const noexcept { return opened_; }
  // Bytes the caches hold now (plaintext, parsed commits and trees, kept diffs roughly).
  [[nodiscard]] std::size_t cached_bytes() const noexcept {
    return trees_.bytes + blobs_.bytes + commit_bytes_ + kept_diff_bytes_;
  }

 private:
  // Objects by id within a byte budget; the oldest go first when it is full.
  template <class T>
  struct Cache {
    struct Slot {
      std::shared_ptr<const T> value;
      std::size_t cost;
    };
    std::unordered_map<Oid, Slot, SeededOidHash> by_id;
    std::deque<Oid> order;  // oldest first
    std::size_t bytes = 0;
    std::size_t budget = 0;

    const std::shared_ptr<const T>* find(const Oid& id) const {
      auto it = by_id.find(id);
      return it == by_id.end() ? nullptr : &it->second.value;
    }
    // Keeps `value` unless it alone would take more than a quarter of the budget.
    void put(const Oid& id, std::shared_ptr<const T> value, std::size_t cost) {
      if (cost > budget / 4) return;
      while (bytes + cost > budget && !order.empty()) {
        auto old = by_id.find(order.front());
        order.pop_front();
        bytes -= old->second.cost;
        by_id.erase(old);
      }
      by_id.emplace(id, Slot{std::move(value), cost});
      order.push_back(id);
      bytes += cost;
    }
  };

  const CipherSource& source_;
  const crypto::Dek& dek_;
  std::unordered_map<Oid, std::shared_ptr<const Commit>, SeededOidHash> commits_;
  std::unordered_map<Oid, GitError, SeededOidHash> failed_commits_;
  Cache<Tree> trees_{.budget = kTreeCacheBytes};
  Cache<std::vector<std::uint8_t>> blobs_{.budget = kBlobCacheBytes};
  std::size_t commit_bytes_ = 0, opened_ = 0;
  struct SidesHash {
    SeededOidHash oid;
    std::size_t operator()(const DiffSides& s) const noexcept {
      return oid(s.old_id) ^ SeededOidHash::mix(oid(s.new_id) + s.old_mode * 31u + s.new_mode);
    }
  };
  struct KeptDiff {
    FileDiff diff;
    std::size_t cost;
  };
  std::unordered_map<DiffSides, KeptDiff, SidesHash> kept_diffs_;
  std::size_t kept_diff_bytes_ = 0;
};

// The first `n` lower-case hex digits of `id` (n at most 40).
[[nodiscard]] std::string short_id(const Oid& id, std::size_t n = 7);

}  // namespace vantrel::git::history
