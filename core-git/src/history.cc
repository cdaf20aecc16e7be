#include "vantrel_core_git/history.h"

#include <cstring>
#include <string_view>

#include "object_format.h"
#include "opened_object.h"
#include "vantrel_core_git/text.h"

namespace vantrel::git::history {
namespace {

using format::ByteSpan;

std::string_view as_view(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The signature after "author " or "committer ": parse_commit has already checked its shape
// ("<name> <<e-mail>> <digits> <+|-><4 digits>").
Signature read_signature(ByteSpan s) {
  Signature sig;
  const std::string_view v = as_view(s);
  const std::size_t lt = v.find('<');
  const std::size_t gt = v.find('>', lt + 1);
  std::size_t name_len = lt;
  if (name_len > 0 && v[name_len - 1] == ' ') --name_len;
  sig.name = utf8_lossy(v.substr(0, name_len));
  sig.email = utf8_lossy(v.substr(lt + 1, gt - lt - 1));
  std::size_t i = gt + 2;
  for (; i < v.size() && v[i] != ' '; ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(v[i] - '0');
    // Saturates as the walk's date order does for a date too large to hold.
    sig.time = sig.time > (UINT64_MAX - d) / 10 ? UINT64_MAX : sig.time * 10 + d;
  }
  sig.tz = std::string(v.substr(i + 1));
  const int hh = (sig.tz[1] - '0') * 10 + (sig.tz[2] - '0');
  const int mm = (sig.tz[3] - '0') * 10 + (sig.tz[4] - '0');
  sig.tz_minutes = (sig.tz[0] == '-' ? -1 : 1) * (hh * 60 + mm);
  return sig;
}

// The header line that starts with `field` (e.g. "author "), found after the parents.
ByteSpan header_value(ByteSpan content, std::string_view field) {
  const std::string_view v = as_view(content);
  const std::size_t header_end = v.find("\n\n");
  std::size_t at = 0;
  while (at < header_end) {
    const std::size_t lf = v.find('\n', at);
    if (v.substr(at).starts_with(field)) {
      return content.subspan(at + field.size(), lf - at - field.size());
    }
    at = lf + 1;
  }
  return {};
}

Tree parse_tree(ByteSpan content, bool& ok) {
  Tree tree;
  ok = true;
  for (std::size_t pos = 0; pos < content.size();) {
    auto e = format::next_tree_entry(content, pos);
    if (!e) {
      ok = false;
      return {};
    }
    tree.push_back(TreeEntry{std::string(as_view(e->name)), e->wide ? 0100000u | e->mode : e->mode, e->oid()});
  }
  return tree;
}

}  // namespace

std::string Commit::subject() const {
  // git's subject: the first paragraph joined into one line. Rows show its first line, trimmed.
  std::size_t begin = 0;
  while (begin < message.size() && (message[begin] == '\n' || message[begin] == ' ' || message[begin] == '\t'))
    ++begin;
  std::size_t end = message.find('\n', begin);
  if (end == std::string::npos) end = message.size();
  while (end > begin && (message[end - 1] == ' ' || message[end - 1] == '\t' || message[end - 1] == '\r')) --end;
  return message.substr(begin, end - begin);
}

HistoryReader::HistoryReader(const CipherSource& source, const crypto::Dek& dek) : source_(source), dek_(dek) {}

std::expected<std::shared_ptr<const Commit>, GitError> HistoryReader::commit(const Oid& id) {
  if (auto it = commits_.find(id); it != commits_.end()) return it->second;
  if (auto it = failed_commits_.find(id); it != failed_commits_.end()) return std::unexpected(it->second);

  auto fail = [&](GitError e) -> std::expected<std::shared_ptr<const Commit>, GitError> {
    if (failed_commits_.size() < kCommitCacheCount) failed_commits_.emplace(id, e);
    return std::unexpected(std::move(e));
  };
  ++opened_;
  auto loaded = vc::detail::load_opened(source_, dek_, id, vc::ObjectKind::Commit);
  if (!loaded) return fail(std::move(loaded.error()));
  auto parsed = format::parse_commit(loaded->content);
  if (!parsed) return fail(GitError::malformed());

  auto c = std::make_shared<Commit>();
  c->id = id;
  c->tree = parsed->tree;
  c->parents = std::move(parsed->parents);
  c->author = read_signature(header_value(loaded->content, "author "));
  c->committer = read_signature(header_value(loaded->content, "committer "));
  c->message = utf8_lossy(parsed->message);
  commit_bytes_ += sizeof(Commit) + c->message.size() + c->parents.size() * sizeof(Oid) + c->author.name.size() +
                   c->author.email.size() + c->committer.name.size() + c->committer.email.size() + 64;
  std::shared_ptr<const Commit> out = std::move(c);
  if (commits_.size() < kCommitCacheCount) commits_.emplace(id, out);
  return out;
}

std::expected<std::shared_ptr<const Tree>, GitError> HistoryReader::tree(const Oid& id) {
  if (auto hit = trees_.find(id)) return *hit;
  ++opened_;
  auto loaded = vc::detail::load_opened(source_, dek_, id, vc::ObjectKind::Tree);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  bool ok = false;
  auto parsed = std::make_shared<const Tree>(parse_tree(loaded->content, ok));
  if (!ok) return std::unexpected(GitError::malformed());
  trees_.put(id, parsed, loaded->content.size() + parsed->size() * sizeof(TreeEntry));
  return parsed;
}

std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, GitError> HistoryReader::blob(const Oid& id) {
  if (auto hit = blobs_.find(id)) return *hit;
  ++opened_;
  auto bytes = vc::load_enc(source_, dek_, id, vc::ObjectKind::Blob);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  blobs_.put(id, shared, shared->size() + 64);
  return shared;
}

void HistoryReader::clear_kept_diffs() {
  kept_diffs_.clear();
  kept_diff_bytes_ = 0;
}

bool HistoryReader::keep_diff(const DiffSides& sides, FileDiff diff) {
  std::size_t cost = sizeof(FileDiff) + 64 + diff.hunks.capacity() * sizeof(Hunk);
  for (const Hunk& h : diff.hunks) {
    cost += h.lines.capacity() * sizeof(DiffLine);
    for (const DiffLine& l : h.lines) cost += l.text.size();
  }
  if (kept_diff_bytes_ + cost > kKeptDiffBytes) return false;
  auto [it, added] = kept_diffs_.try_emplace(sides, KeptDiff{std::move(diff), cost});
  if (!added) return true;  // already kept for the same two versions under another path
  kept_diff_bytes_ += cost;
  return true;
}

std::optional<FileDiff> HistoryReader::take_diff(const DiffSides& sides) {
  auto it = kept_diffs_.find(sides);
  if (it == kept_diffs_.end()) return std::nullopt;
  std::optional<FileDiff> out(std::move(it->second.diff));
  kept_diff_bytes_ -= it->second.cost;
  kept_diffs_.erase(it);
  return out;
}

std::string short_id(const Oid& id, std::size_t n) { return id.hex().substr(0, n < 40 ? n : 40); }

}  // namespace vantrel::git::history
