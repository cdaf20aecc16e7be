// list_files and read_file over a whole fuzzed repository whose objects are all sealed
// correctly and stored under the git ids of their bytes, so that the fuzzed bytes reach the
// commit and tree parsers instead of stopping at the tag or the hash check.
//
// Input: one control byte, then objects separated by a separator line (at most 16). Object 0
// is the head commit. Each object is stored three times, under its id as a tree, as a blob and
// as a commit, so whatever an entry claims an object to be, it is found. Inside object i,
// "$" or "&", a kind letter (t, b, c) and a hex digit k > i stand for object k's id of that
// kind: "$" as 40 lower-case hex digits (commit lines), "&" as 20 raw bytes (tree entries).
// The low four bits of the control byte, when not zero, name one object (plus one) whose seal
// is broken, so that it is found but does not open.
//
// Checks: the listing and every read agree with the reference model, errors included: the
// listed paths (also written with extra slashes, and their parent directories), and the last
// object's bytes taken as a path. Then the same as one open: a session lists, reads every
// listed path once in order (submodules reported, not loaded) and fetches no object twice;
// once by path from a source that copies, once by listing position from a source that lends.
#include <array>
#include <optional>
#include <set>

#include "fixed_keys.h"
#include "fuzz_support.h"
#include "twin_store.h"
#include "vantrel_core_git/open_session.h"

namespace ref = vantrel::fuzz::ref;

namespace {

using namespace vantrel;

constexpr std::size_t kMaxObjects = 16;
constexpr std::size_t kMaxReadPaths = 16;

std::optional<ref::Kind> kind_of(char c) {
  switch (c) {
    case 't': return ref::Kind::Tree;
    case 'b': return ref::Kind::Blob;
    case 'c': return ref::Kind::Commit;
    default: return std::nullopt;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Object i with the references to later objects filled in; ids[k][kind] are already known.
ref::Bytes resolve(std::string_view text, std::size_t i, std::size_t n,
                   const std::vector<std::array<ref::Id, 3>>& ids) {
  ref::Bytes out;
  for (std::size_t p = 0; p < text.size(); ++p) {
    const char c = text[p];
    if ((c == '$' || c == '&') && p + 2 < text.size()) {
      const auto kind = kind_of(text[p + 1]);
      const int k = hex_digit(text[p + 2]);
      if (kind && k > static_cast<int>(i) && static_cast<std::size_t>(k) < n) {
        const ref::Id& id = ids[static_cast<std::size_t>(k)][static_cast<std::size_t>(*kind)];
        if (c == '$') {
          const std::string h = ref::hex(id);
          out.insert(out.end(), h.begin(), h.end());
        } else {
          out.insert(out.end(), id.begin(), id.end());
        }
        p += 2;
        continue;
      }
    }
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

// Records the keys asked for. With `lend`, the source lends its bytes as the application's
// does, so the store opens them where they lie.
class RecordingSource final : public git::CipherSource {
 public:
  explicit RecordingSource(const git::CipherSource& inner, bool lend = false) : inner_(inner), lend_(lend) {}
  bool can_lend() const noexcept override { return lend_; }
  std::optional<std::span<const std::uint8_t>> lend_object(std::string_view key) const override {
    asked.emplace_back(key);
    return inner_.lend_object(key);
  }
  std::optional<std::span<const std::uint8_t>> lend_by_id(const git::Oid& id) const override {
    asked.push_back(id.hex());
    return inner_.lend_by_id(id);
  }
  std::expected<std::optional<std::vector<std::uint8_t>>, git::GitError> get_object(
      std::string_view key) const override {
    asked.emplace_back(key);
    return inner_.get_object(key);
  }
  mutable std::vector<std::string> asked;

 private:
  const git::CipherSource& inner_;
  bool lend_;
};

// One open through a session against the reference, read for read: by path from a source that
// copies, and by listing position (as the application reads) from one that lends.
void check_open(const fuzz::TwinStore& store, const git::Oid& head, const ref::Id& ref_head,
                const ref::ListResult& want) {
  for (const bool as_app : {false, true}) {
    RecordingSource source(store.source, as_app);
    git::vc::OpenSession session(source, fuzz::fixed_dek(), head);
    const auto listed = session.list_files();
    if (!want.files) {
      FUZZ_CHECK(!listed && listed.error().text() == ref::text(want.files.error(), want.limit));
      continue;
    }
    FUZZ_CHECK(listed && *listed == fuzz::to_file_list(*want.files));
    for (std::size_t i = 0; i < listed->size(); ++i) {
      const std::string& path = (*listed)[i].first;
      const auto r = ref::read_for_open(store.model, ref_head, path);
      if (as_app) {
        const auto got = session.read_listed(i, path);
        if (r) {
          FUZZ_CHECK(got && got->id == fuzz::to_oid(r->id) && got->submodule == r->submodule &&
                     ref::Bytes(got->bytes.begin(), got->bytes.end()) == r->bytes);
        } else {
          FUZZ_CHECK(!got && got.error().kind() == r.error());
          break;  // an open stops at its first failure
        }
      } else {
        const auto got = session.read(path);
        if (r) {
          FUZZ_CHECK(got && got->id == fuzz::to_oid(r->id) && got->submodule == r->submodule && got->bytes == r->bytes);
        } else {
          FUZZ_CHECK(!got && got.error().kind() == r.error());
          break;  // an open stops at its first failure
        }
      }
    }
    const std::set<std::string> distinct(source.asked.begin(), source.asked.end());
    FUZZ_CHECK(distinct.size() == source.asked.size());
  }
}

void check_read(const fuzz::TwinStore& store, const git::Oid& head, const ref::Id& ref_head, std::string_view path) {
  const auto want = ref::read(store.model, ref_head, path);
  const auto got = git::vc::read_file(store.source, fuzz::fixed_dek(), head, path);
  if (want) {
    FUZZ_CHECK(got && *got == *want);
  } else {
    FUZZ_CHECK(!got && got.error().kind() == want.error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned broken = data[0] & 0x0F;
  const auto parts = fuzz::split_parts(fuzz::as_text(data + 1, size - 1));
  if (parts.size() > kMaxObjects) return 0;
  const std::size_t n = parts.size();

  // Later objects first: a reference only ever points forward, so its id is known by then.
  std::vector<std::array<ref::Id, 3>> ids(n);
  std::vector<ref::Bytes> objects(n);
  for (std::size_t i = n; i-- > 0;) {
    objects[i] = resolve(parts[i], i, n, ids);
    for (ref::Kind k : {ref::Kind::Tree, ref::Kind::Blob, ref::Kind::Commit})
      ids[i][static_cast<std::size_t>(k)] = ref::object_id(k, objects[i]);
  }
  fuzz::TwinStore store;
  for (std::size_t i = 0; i < n; ++i) {
    for (ref::Kind k : {ref::Kind::Tree, ref::Kind::Blob, ref::Kind::Commit}) store.put(k, objects[i], broken == i + 1);
  }
  // A tree named more than once is walked more than once (nothing is cached), so a few hundred
  // bytes can describe an exponential walk; such inputs say nothing new and are skipped.
  store.model.budget = 2000;

  const ref::Id ref_head = ids[0][static_cast<std::size_t>(ref::Kind::Commit)];
  const git::Oid head = fuzz::to_oid(ref_head);
  const ref::ListResult want = ref::list(store.model, ref_head);
  if (want.exhausted) return 0;
  // VANTREL_FUZZ_TRACE=1 prints the reference listing (to check what a seed reaches).
  static const bool trace = std::getenv("VANTREL_FUZZ_TRACE") != nullptr;
  if (trace && want.files) fuzz::print_file_list("reference listing", fuzz::to_file_list(*want.files));
  if (trace && !want.files)
    std::fprintf(stderr, "reference listing: %s\n", ref::text(want.files.error(), want.limit).c_str());
  const auto got = git::vc::list_files(store.source, fuzz::fixed_dek(), head);
  if (!want.files) {
    FUZZ_CHECK(!got && got.error().text() == ref::text(want.files.error(), want.limit));
  } else {
    if (!got || *got != fuzz::to_file_list(*want.files)) {
      if (got) fuzz::print_file_list("list_files", *got);
      if (!got) std::fprintf(stderr, "list_files: %s\n", got.error().text().c_str());
      fuzz::print_file_list("reference", fuzz::to_file_list(*want.files));
    }
    FUZZ_CHECK(got && *got == fuzz::to_file_list(*want.files));
    std::size_t checked = 0;
    for (const auto& [path, id] : *got) {
      if (checked++ == kMaxReadPaths) break;
      check_read(store, head, ref_head, path);
      check_read(store, head, ref_head, "/" + path + "/");
      std::string doubled;
      for (char c : path) doubled += c == '/' ? std::string("//") : std::string(1, c);
      check_read(store, head, ref_head, doubled);
      if (const auto slash = path.rfind('/'); slash != std::string::npos) {
        check_read(store, head, ref_head, path.substr(0, slash));
      }
    }
  }
  check_read(store, head, ref_head, parts[n - 1]);
  check_open(store, head, ref_head, want);
  return 0;
}
