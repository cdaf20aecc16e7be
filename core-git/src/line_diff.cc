#include "vantrel_core_git/line_diff.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>

#include <cstring>
#include <mutex>

namespace vantrel::git::history {
namespace {

// The diff library keeps global state (allocators, settings) that must be set up once before
// its first use; it is never torn down, as any thread may still diff while the program ends.
void init_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // The library reads objects only from the two-blob store below, whose bytes were checked
    // against their ids before they came here: it need not hash them again.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
  });
}

// An object store of the library's that holds the two sides of one diff under their ids, so
// that the library diffs them as blobs it knows instead of hashing two buffers to name them.
struct TwoBlobs {
  git_odb_backend base;  // first: the library hands `&base` back to the callbacks
  const BlobIds* ids;
  std::span<const std::uint8_t> bytes[2];

  static TwoBlobs& of(git_odb_backend* b) { return *reinterpret_cast<TwoBlobs*>(b); }
  // 0 or 1 for the side `id` names, -1 for none.
  int side(const git_oid* id) const {
    if (std::memcmp(id->id, ids->old_id.bytes.data(), 20) == 0) return 0;
    if (std::memcmp(id->id, ids->new_id.bytes.data(), 20) == 0) return 1;
    return -1;
  }
  static int read(void** out, std::size_t* len, git_object_t* type, git_odb_backend* b, const git_oid* id) {
    TwoBlobs& t = of(b);
    const int s = t.side(id);
    if (s < 0) return GIT_ENOTFOUND;
    const auto bytes = t.bytes[s];
    void* data = git_odb_backend_data_alloc(b, bytes.empty() ? 1 : bytes.size());
    if (!data) return -1;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    *out = data;
    *len = bytes.size();
    *type = GIT_OBJECT_BLOB;
    return 0;
  }
  static int read_header(std::size_t* len, git_object_t* type, git_odb_backend* b, const git_oid* id) {
    TwoBlobs& t = of(b);
    const int s = t.side(id);
    if (s < 0) return GIT_ENOTFOUND;
    *len = t.bytes[s].size();
    *type = GIT_OBJECT_BLOB;
    return 0;
  }
  static int exists(git_odb_backend* b, const git_oid* id) { return of(b).side(id) >= 0 ? 1 : 0; }
  static void release(git_odb_backend*) {}  // lives on the caller's stack
};

git_oid to_git(const Oid& id) {
  git_oid o;
  std::memcpy(o.id, id.bytes.data(), 20);
  return o;
}

// The diff of the two blobs through a store of them (see TwoBlobs); the diff library's return
// code.
int diff_known_blobs(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes,
                     const BlobIds& ids, const git_diff_options& opts, git_diff_hunk_cb hunk_cb,
                     git_diff_line_cb line_cb, void* payload) {
  TwoBlobs store{};
  if (int rc = git_odb_init_backend(&store.base, GIT_ODB_BACKEND_VERSION); rc < 0) return rc;
  store.base.read = &TwoBlobs::read;
  store.base.read_header = &TwoBlobs::read_header;
  store.base.exists = &TwoBlobs::exists;
  store.base.free = &TwoBlobs::release;
  store.ids = &ids;
  store.bytes[0] = old_bytes;
  store.bytes[1] = new_bytes;
  git_odb* odb = nullptr;
  git_repository* repo = nullptr;
  git_blob* a = nullptr;
  git_blob* b = nullptr;
  const git_oid old_id = to_git(ids.old_id), new_id = to_git(ids.new_id);
  int rc = git_odb_new(&odb);
  if (rc == 0) {
    rc = git_odb_add_backend(odb, &store.base, 1);
    if (rc < 0) {
      git_odb_free(odb);  // the store was not taken: nothing of it to free
      return rc;
    }
  }
  if (rc == 0) rc = git_repository_wrap_odb(&repo, odb);
  if (rc == 0) {
    // An empty configuration of its own: the user's and the system's git settings are not
    // read (nor looked for on disk) for a diff that depends on none of them.
    git_config* config = nullptr;
    rc = git_config_new(&config);
    if (rc == 0) git_repository_set_config(repo, config);
    git_config_free(config);
  }
  if (rc == 0) rc = git_blob_lookup(&a, repo, &old_id);
  if (rc == 0) rc = git_blob_lookup(&b, repo, &new_id);
  if (rc == 0) rc = git_diff_blobs(a, nullptr, b, nullptr, &opts, nullptr, nullptr, hunk_cb, line_cb, payload);
  git_blob_free(b);
  git_blob_free(a);
  git_repository_free(repo);
  git_odb_free(odb);
  return rc;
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
                                             std::uint32_t context, const BlobIds* ids) {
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
  git_diff_hunk_cb hunk_cb = counts_only ? nullptr : on_hunk;
  const int rc = ids && ids->old_id != ids->new_id
                     ? diff_known_blobs(old_bytes, new_bytes, *ids, opts, hunk_cb, on_line, &c)
                     : git_diff_buffers(o, old_bytes.size(), nullptr, n, new_bytes.size(), nullptr, &opts, nullptr,
                                        nullptr, hunk_cb, on_line, &c);
  if (rc < 0) {
    const git_error* e = git_error_last();
    return std::unexpected(GitError::transport(e && e->message ? e->message : "diff failed"));
  }
  return d;
}

}  // namespace vantrel::git::history
