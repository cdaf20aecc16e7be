// The commit parser, reached the way the product reaches it: the fuzzed text is sealed under
// the fixed DEK and stored under its git id, then read back with read_commit. Every field must
// match an independent reading of the commit format, and a text that reading refuses must be
// Malformed. The store also holds the empty tree, so a commit that names it lists no files.
#include "fixed_keys.h"
#include "fuzz_support.h"
#include "twin_store.h"

namespace ref = vantrel::fuzz::ref;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const std::span<const std::uint8_t> text(data, size);
  fuzz::TwinStore store;
  const ref::Id empty_tree = store.put(ref::Kind::Tree, {});
  const ref::Id id = store.put(ref::Kind::Commit, text);
  const git::Oid oid = fuzz::to_oid(id);

  const auto want = ref::parse_commit(text);
  const auto got = git::vc::read_commit(store.source, fuzz::fixed_dek(), oid);
  const auto listed = git::vc::list_files(store.source, fuzz::fixed_dek(), oid);
  if (!want) {
    FUZZ_CHECK(!got && got.error() == git::GitError::malformed());
    FUZZ_CHECK(!listed && listed.error() == git::GitError::malformed());
    return 0;
  }
  FUZZ_CHECK(got.has_value());
  FUZZ_CHECK(got->id == oid);
  FUZZ_CHECK(got->tree == fuzz::to_oid(want->tree));
  FUZZ_CHECK(got->parents.size() == want->parents.size());
  for (std::size_t i = 0; i < want->parents.size(); ++i) FUZZ_CHECK(got->parents[i] == fuzz::to_oid(want->parents[i]));
  FUZZ_CHECK(got->author == ref::utf8_lossy(want->author_name));
  FUZZ_CHECK(got->message == ref::trim_unicode_space(ref::utf8_lossy(want->message)));
  FUZZ_CHECK(ref::valid_utf8(got->author) && ref::valid_utf8(got->message));

  if (want->tree == empty_tree) {
    FUZZ_CHECK(listed && listed->empty());
  } else {
    FUZZ_CHECK(!listed && listed.error() == git::GitError::not_found());
  }
  return 0;
}
