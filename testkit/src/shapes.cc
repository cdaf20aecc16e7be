#include "vantrel_testkit/shapes.h"

#include <algorithm>

namespace vantrel::testkit {
namespace {

OpenTexts finish(ObjectSet& objects, const std::string& root_tree, std::size_t files) {
  OpenTexts t;
  t.keys = make_repo_keys();
  t.head = objects.add_commit(root_tree);
  t.device_key = t.keys.device_key_hex;
  t.bundle = bundle_json(t.keys);
  t.object_map = object_map_json(objects.sealed(t.keys.dek));
  t.files = files;
  return t;
}

// `files` small files in one new tree; its id.
std::string numbered_files(ObjectSet& objects, std::size_t files, EntryOrder order) {
  std::vector<TreeEntrySpec> tree;
  tree.reserve(files);
  for (std::size_t i = 0; i < files; ++i) {
    const std::string name = "file" + std::to_string(i) + ".txt";
    tree.push_back({"100644", name, objects.add_blob("content of " + name + "\n")});
  }
  // Only files: git's order is then the names' byte order.
  if (order == EntryOrder::Git) {
    std::sort(tree.begin(), tree.end(), [](const TreeEntrySpec& a, const TreeEntrySpec& b) { return a.name < b.name; });
  }
  return objects.add_tree(tree);
}

}  // namespace

OpenTexts nested_chain(std::size_t depth) {
  ObjectSet objects;
  std::string id = objects.add_tree({{"100644", "f", objects.add_blob("bottom\n")}});
  for (std::size_t i = 0; i < depth; ++i) id = objects.add_tree({{"40000", "d", id}});
  return finish(objects, id, 1);
}

OpenTexts wide_folder(std::size_t entries, EntryOrder order) {
  ObjectSet objects;
  const std::string tree = numbered_files(objects, entries, order);
  return finish(objects, tree, entries);
}

OpenTexts chain_with_files(std::size_t depth, std::size_t files, EntryOrder order) {
  ObjectSet objects;
  std::string id = numbered_files(objects, files, order);
  for (std::size_t i = 0; i < depth; ++i) id = objects.add_tree({{"40000", "d", id}});
  return finish(objects, id, files);
}

OpenTexts single_blob(std::size_t size) {
  static constexpr char kLine[] = "    if (value < limit) { total += value * 2; }  // keep going\n";
  std::string text;
  text.reserve(size);
  while (text.size() < size) text.append(kLine, std::min(sizeof kLine - 1, size - text.size()));
  ObjectSet objects;
  return finish(objects, objects.add_tree({{"100644", "big.cc", objects.add_blob(text)}}), 1);
}

OpenTexts git_bomb(std::size_t fan, std::size_t depth, std::size_t blob_size) {
  ObjectSet objects;
  std::string id = objects.add_blob(std::string(blob_size, 'x'));
  std::string mode = "100644";
  std::size_t files = 1;
  for (std::size_t level = 0; level < depth; ++level) {
    std::vector<TreeEntrySpec> tree;
    for (std::size_t i = 0; i < fan; ++i) tree.push_back({mode, "e" + std::to_string(i), id});
    id = objects.add_tree(tree);
    mode = "40000";
    files *= fan;
  }
  return finish(objects, id, files);
}

OpenTexts missing_tree() {
  ObjectSet objects;
  const std::string tree = objects.add_tree({{"100644", "a", objects.add_blob("a\n")}});
  OpenTexts t = finish(objects, tree, 1);
  auto sealed = objects.sealed(t.keys.dek);
  sealed.erase(tree);
  t.object_map = object_map_json(sealed);
  return t;
}

}  // namespace vantrel::testkit
