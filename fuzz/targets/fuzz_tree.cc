// The tree parser, reached through walk_tree: the fuzzed bytes are sealed under the fixed DEK
// and stored under their git id as a tree, beside the empty tree (a directory entry may name
// it). After a separator line comes the walk's path prefix. The appended (path, id) pairs, on
// success and up to the point of failure, and the error must match the reference walk.
#include "fixed_keys.h"
#include "fuzz_support.h"
#include "twin_store.h"

namespace ref = vantrel::fuzz::ref;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size));
  const std::string prefix = parts.size() > 1 ? std::string(parts[1]) : std::string();
  fuzz::TwinStore store;
  store.put(ref::Kind::Tree, {});
  const ref::Id id = store.put(ref::Kind::Tree, fuzz::as_bytes(parts[0]));
  store.model.budget = 1'000'000;  // only the empty tree can be entered: no blow-up here

  ref::FileList want;
  const ref::WalkResult r = ref::walk(store.model, id, prefix, want);
  FUZZ_CHECK(!r.exhausted);

  git::vc::FileList got;
  const auto walked = git::vc::walk_tree(store.source, fuzz::fixed_dek(), fuzz::to_oid(id), prefix, got);
  if (got != fuzz::to_file_list(want)) {
    fuzz::print_file_list("walk_tree", got);
    fuzz::print_file_list("reference", fuzz::to_file_list(want));
  }
  FUZZ_CHECK(got == fuzz::to_file_list(want));
  if (r.error) {
    FUZZ_CHECK(!walked && walked.error().kind() == *r.error);
  } else {
    FUZZ_CHECK(walked.has_value());
  }
  if (ref::valid_utf8(prefix)) {
    for (const auto& [path, oid] : got) FUZZ_CHECK(ref::valid_utf8(path));
  }
  return 0;
}
