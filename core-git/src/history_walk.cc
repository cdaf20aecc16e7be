#include "vantrel_core_git/history_walk.h"

namespace vantrel::git::history {

HistoryWalk::HistoryWalk(HistoryReader& reader, const Oid& head) : reader_(reader), head_(head) {}

void HistoryWalk::push_row(WalkRow row, std::vector<WalkRow>& out) {
  if (done_) return;
  if (rows_ + 1 >= kMaxWalkRows) {
    out.push_back(WalkRow{.kind = WalkRow::Kind::Truncated});
    ++rows_;
    done_ = true;
    return;
  }
  out.push_back(std::move(row));
  ++rows_;
}

// A commit met for the first time: queued by its date, or a marker row when it does not read.
void HistoryWalk::see(const Oid& id, std::vector<WalkRow>& out) {
  if (!seen_.insert(id).second) return;
  auto c = reader_.commit(id);
  if (c) {
    queue_.push(Queued{(*c)->committer.time, seq_++, std::move(*c)});
  } else if (c.error().kind() == GitError::Kind::NotFound) {
    push_row(WalkRow{.kind = WalkRow::Kind::Missing, .id = id}, out);
  } else {
    push_row(WalkRow{.kind = WalkRow::Kind::Unread, .id = id, .error = std::move(c.error())}, out);
  }
}

bool HistoryWalk::step(std::size_t max_rows, std::vector<WalkRow>& out) {
  if (done_) return false;
  const std::size_t until = rows_ + max_rows;
  if (!started_) {
    started_ = true;
    see(head_, out);
  }
  while (!done_ && rows_ < until && !queue_.empty()) {
    Queued next = queue_.top();
    queue_.pop();
    push_row(WalkRow{.kind = WalkRow::Kind::Commit, .id = next.commit->id, .commit = next.commit}, out);
    // Parents are met in stored order, each queued behind commits of the same date.
    for (const Oid& p : next.commit->parents) see(p, out);
  }
  if (queue_.empty()) done_ = true;
  return !done_;
}

}  // namespace vantrel::git::history
