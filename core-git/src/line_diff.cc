#include "vantrel_core_git/line_diff.h"

#include <git2.h>

#include <cstring>
#include <mutex>

namespace vantrel::git::history {
namespace {

// The diff library keeps global state (allocators, settings) that must be set up once before
// its first use; it is never torn down, as any thread may still diff while the program ends.
void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

struct Collect {
  FileDiff* out;
  bool counts_only;
  std::size_t shown = 0;
};

int on_hunk(const git_diff_delta*, const git_diff_hunk* h, void* payload) {
  auto* c = static_cast<Collect*>(payload);
  if (c->counts_only || c->out->too_large) return 0;
  c->out->hunks.push_back(Hunk{.old_start = static_cast<std::uint32_t>(h->old_start),
                               .old_lines = static_cast<std::uint32_t>(h->old_lines),
                               .new_start = static_cast<std::uint32_t>(h->new_start),
                               .new_lines = static_cast<std::uint32_t>(h->new_lines),
                               .lines = {}});
  return 0;
}

int on_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* l, void* payload) {
  auto* c = static_cast<Collect*>(payload);
  FileDiff& d = *c->out;
  switch (l->origin) {
    case GIT_DIFF_LINE_ADDITION: ++d.added; break;
    case GIT_DIFF_LINE_DELETION: ++d.removed; break;
    case GIT_DIFF_LINE_CONTEXT: break;
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
      // "\ No newline at end of file": marks the line before it.
      if (!c->counts_only && !d.too_large && !d.hunks.empty() && !d.hunks.back().lines.empty())
        d.hunks.back().lines.back().no_newline = true;
      return 0;
    default: return 0;
  }
  if (c->counts_only || d.too_large) return 0;
  if (++c->shown > kMaxShownDiffLines) {
    d.too_large = true;
    d.hunks.clear();
    d.hunks.shrink_to_fit();
    return 0;
  }
  std::size_t len = l->content_len;
  if (len > 0 && l->content[len - 1] == '\n') --len;
  d.hunks.back().lines.push_back(DiffLine{.origin = static_cast<char>(l->origin),
                                          .old_no = l->old_lineno > 0 ? static_cast<std::uint32_t>(l->old_lineno) : 0,
                                          .new_no = l->new_lineno > 0 ? static_cast<std::uint32_t>(l->new_lineno) : 0,
                                          .no_newline = false,
                                          .text = std::string(l->content, len)});
  return 0;
}

}  // namespace

bool is_binary(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size() < kBinaryProbeBytes ? bytes.size() : kBinaryProbeBytes;
  return n != 0 && std::memchr(bytes.data(), 0, n) != nullptr;
}

std::string Hunk::header() const {
  // git leaves out a count of one.
  auto range = [](std::uint32_t start, std::uint32_t n) {
    return n == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(n);
  };
  return "@@ -" + range(old_start, old_lines) + " +" + range(new_start, new_lines) + " @@";
}

std::expected<FileDiff, GitError> diff_blobs(std::span<const std::uint8_t> old_bytes,
                                             std::span<const std::uint8_t> new_bytes, bool counts_only,
                                             std::uint32_t context) {
  FileDiff d;
  d.old_size = old_bytes.size();
  d.new_size = new_bytes.size();
  if (is_binary(old_bytes) || is_binary(new_bytes)) {
    d.binary = true;
    return d;
  }
  if (old_bytes.size() > kMaxDiffInputBytes || new_bytes.size() > kMaxDiffInputBytes) {
    d.too_large = true;
    return d;
  }
  d.counted = true;
  if (old_bytes.size() == new_bytes.size() &&
      (old_bytes.empty() || std::memcmp(old_bytes.data(), new_bytes.data(), old_bytes.size()) == 0)) {
    return d;
  }
  init_library();
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  // Binary files were decided above by git's own rule; the library's rule differs, so it is told
  // that both sides are text.
  opts.flags |= GIT_DIFF_FORCE_TEXT | GIT_DIFF_INDENT_HEURISTIC;
  opts.context_lines = counts_only ? 0 : context;
  opts.interhunk_lines = 0;
  Collect c{&d, counts_only};
  // An empty buffer is passed as a non-null pointer: the library reads a null one as "no file",
  // which changes nothing here but is not what is meant.
  static const std::uint8_t empty = 0;
  const void* o = old_bytes.empty() ? &empty : old_bytes.data();
  const void* n = new_bytes.empty() ? &empty : new_bytes.data();
  const int rc = git_diff_buffers(o, old_bytes.size(), nullptr, n, new_bytes.size(), nullptr, &opts, nullptr, nullptr,
                                  counts_only ? nullptr : on_hunk, on_line, &c);
  if (rc < 0) {
    const git_error* e = git_error_last();
    return std::unexpected(GitError::transport(e && e->message ? e->message : "diff failed"));
  }
  return d;
}

}  // namespace vantrel::git::history
