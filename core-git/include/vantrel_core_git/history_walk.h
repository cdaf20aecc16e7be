#pragma once
// The commit list: every commit reachable from the head in the order the plain revision walk
// gives (newest committer date first; among equal dates, the commit met first comes first; each
// commit once). The walk goes in steps, so a worker can check for a stop and report between them
// and the window can show the first rows at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <queue>
#include <unordered_set>
#include <vector>

#include "vantrel_core_git/history.h"

namespace vantrel::git::history {

// Rows of one walk, commits and markers together. The gateway's 10 MiB map holds at most about
// 100,000 objects, so no honest history comes near this; a hostile source that answers with
// ever new commits is stopped here, with a marker row, at a few hundred MiB at most.
inline constexpr std::size_t kMaxWalkRows = 1'000'000;

struct WalkRow {
  enum class Kind {
    Commit,    // `commit` is set
    Missing,   // a parent the map does not hold: that line of history ends here (`id`)
    Unread,    // a commit that failed to open, verify or parse (`id`, `error`)
    Truncated  // the walk reached kMaxWalkRows and stopped
  };
  Kind kind = Kind::Commit;
  Oid id;
  std::shared_ptr<const Commit> commit;
  GitError error = GitError::not_found();
};

class HistoryWalk {
 public:
  // Starts at `head`; borrows `reader`, which must outlive the walk. Reads nothing yet.
  HistoryWalk(HistoryReader& reader, const Oid& head);

  // Appends at most `max_rows` further rows to `out` (a marker row follows the commit whose
  // parent it is about). Returns false once the walk has ended (every row appended). Never
  // fails: objects that do not read become rows; std::bad_alloc as any allocation.
  bool step(std::size_t max_rows, std::vector<WalkRow>& out);

  [[nodiscard]] bool done() const noexcept { return done_; }
  [[nodiscard]] std::size_t rows() const noexcept { return rows_; }

 private:
  struct Queued {
    std::uint64_t date;
    std::uint64_t seq;
    std::shared_ptr<const Commit> commit;
  };
  struct Later {  // priority: newer date first, then the one queued first
    bool operator()(const Queued& a, const Queued& b) const {
      return a.date != b.date ? a.date < b.date : a.seq > b.seq;
    }
  };
  void push_row(WalkRow row, std::vector<WalkRow>& out);
  void see(const Oid& id, std::vector<WalkRow>& out);

  HistoryReader& reader_;
  std::priority_queue<Queued, std::vector<Queued>, Later> queue_;
  std::unordered_set<Oid, SeededOidHash> seen_;
  std::uint64_t seq_ = 0;
  std::size_t rows_ = 0;
  bool started_ = false;
  bool done_ = false;
  Oid head_;
};

}  // namespace vantrel::git::history
