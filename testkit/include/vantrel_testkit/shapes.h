#pragma once
// Test-only: repositories of extreme shapes, as the texts an open receives. Used by the
// resource-bound tests and benchmarks.
#include <cstddef>
#include <string>

#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/seal.h"

namespace vantrel::testkit {

struct OpenTexts {
  RepoKeys keys;
  std::string device_key, head, bundle, object_map;
  std::size_t files = 0;
};

// The order a shape's folder stores its entries in: sorted by name, as git writes every tree,
// or in the order they were numbered ("file10.txt" before "file2.txt" only in the first), as
// only a hand-made tree can be.
enum class EntryOrder { Git, Numbered };

// A chain of `depth` nested folders named "d" with one file "f" at the bottom.
OpenTexts nested_chain(std::size_t depth);
// One folder holding `entries` small files named "file<i>.txt".
OpenTexts wide_folder(std::size_t entries, EntryOrder order = EntryOrder::Git);
// A chain of `depth` nested folders named "d" with a folder of `files` small files (as
// wide_folder's) at the bottom.
OpenTexts chain_with_files(std::size_t depth, std::size_t files, EntryOrder order = EntryOrder::Git);
// One file of `size` bytes of source-like text.
OpenTexts single_blob(std::size_t size);
// Trees that share subtrees: `depth` levels of `fan` entries that all name the same subtree, one
// blob of `blob_size` bytes at the bottom. A few kilobytes of objects list fan^depth files.
OpenTexts git_bomb(std::size_t fan, std::size_t depth, std::size_t blob_size);
// A head commit whose tree is not in the object map.
OpenTexts missing_tree();

}  // namespace vantrel::testkit
