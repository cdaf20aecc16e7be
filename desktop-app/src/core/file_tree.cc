#include "vantrel_desktop/core/file_tree.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vantrel::desktop {
namespace {

// Compares two folder names as git orders trees: each name followed by '/'.
int compare_as_folders(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  if (common > 0) {
    if (const int c = std::memcmp(a.data(), b.data(), common); c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  const auto next_a = static_cast<unsigned char>(a.size() > common ? a[common] : '/');
  const auto next_b = static_cast<unsigned char>(b.size() > common ? b[common] : '/');
  return next_a < next_b ? -1 : (next_a > next_b ? 1 : (a.size() < b.size() ? 1 : -1));
}

}  // namespace

FileTree::FileTree(const std::vector<std::string_view>& paths) {
  // A listing walked from a tree comes folder by folder, each folder's names in git's order:
  // one pass with the chain of folders of the previous path builds the tree, with no look-up.
  // Any other order (a folder that comes back after another) is sorted first, which groups the
  // paths of each folder the same way, and the children are then put back in listing order.
  if (!build_in_order(paths, {}, true)) {
    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return paths[a] < paths[b]; });
    build_in_order(paths, order, false);
    order_children();
  }
  for (Node n = nodes_[0].first_folder; n != npos; n = nodes_[n].next) nodes_[n].open = true;
}

FileTree::Node FileTree::add_node(Node parent, std::string_view name, std::size_t file, std::size_t index) {
  const Node node = nodes_.size();
  NodeData data;
  data.parent = parent;
  data.file = file;
  data.name = names_.size();
  data.name_size = name.size();
  data.depth = parent == 0 ? 0 : nodes_[parent].depth + 1;
  data.first_index = index;
  names_.append(name);
  nodes_.push_back(data);
  NodeData& p = nodes_[parent];
  Node& first = file == npos ? p.first_folder : p.first_file;
  Node& last = file == npos ? p.last_folder : p.last_file;
  if (last == npos) {
    first = node;
  } else {
    nodes_[last].next = node;
  }
  last = node;
  return node;
}

bool FileTree::build_in_order(const std::vector<std::string_view>& paths, const std::vector<std::size_t>& order,
                              bool check) {
  nodes_.assign(1, NodeData{});
  nodes_[0].open = true;
  names_.clear();
  // Room for the files and a folder for every few of them, and for every name's bytes (the names
  // are the paths' bytes less the separators and the folders already made): growing by doubling
  // would copy and touch the memory again.
  nodes_.reserve(paths.size() + paths.size() / 4 + 1);
  std::size_t bytes = 0;
  for (const std::string_view path : paths) bytes += path.size();
  names_.reserve(bytes);
  file_nodes_.assign(paths.size(), npos);
  rows_.clear();
  rows_valid_ = false;
  std::vector<Node> chain{0};  // chain[k + 1] is the last folder made under chain[k]
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const std::size_t index = order.empty() ? k : order[k];
    const std::string_view path = paths[index];
    std::size_t level = 0;
    std::size_t begin = 0;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', begin)) {
      const std::string_view part = path.substr(begin, slash - begin);
      begin = slash + 1;
      if (level + 1 < chain.size() && name(chain[level + 1]) == part) {
        ++level;
        continue;
      }
      const Node parent = chain[level];
      const Node last = nodes_[parent].last_folder;
      // Folders made under one parent in git's order never repeat: a name that does not sort
      // after the last one made may be one made before, so this order is not a tree walk's.
      if (check && last != npos && compare_as_folders(name(last), part) >= 0) return false;
      chain.resize(level + 1);
      chain.push_back(add_node(parent, part, npos, index));
      ++level;
    }
    const Node folder = chain[level];
    file_nodes_[index] = add_node(folder, path.substr(begin), index, index);
    // The lowest listing index under each folder orders folders by their first file.
    for (Node up = folder; up != 0 && nodes_[up].first_index > index; up = nodes_[up].parent) {
      nodes_[up].first_index = index;
    }
  }
  return true;
}

void FileTree::order_children() {
  std::vector<Node> children;
  auto relink = [&](Node& first, Node& last) {
    if (children.empty()) return;
    first = children.front();
    last = children.back();
    for (std::size_t i = 0; i + 1 < children.size(); ++i) nodes_[children[i]].next = children[i + 1];
    nodes_[children.back()].next = npos;
  };
  auto by_first_index = [&](Node a, Node b) { return nodes_[a].first_index < nodes_[b].first_index; };
  for (Node n = 0; n < nodes_.size(); ++n) {
    if (!is_folder(n)) continue;
    for (const bool folders : {true, false}) {
      children.clear();
      for (Node c = folders ? nodes_[n].first_folder : nodes_[n].first_file; c != npos; c = nodes_[c].next) {
        children.push_back(c);
      }
      std::sort(children.begin(), children.end(), by_first_index);
      if (folders) {
        relink(nodes_[n].first_folder, nodes_[n].last_folder);
      } else {
        relink(nodes_[n].first_file, nodes_[n].last_file);
      }
    }
  }
}

FileTree::Node FileTree::next_in_parent(Node node) const {
  if (nodes_[node].next != npos) return nodes_[node].next;
  return is_folder(node) ? nodes_[nodes_[node].parent].first_file : npos;
}

const std::vector<FileTree::Node>& FileTree::rows() {
  if (rows_valid_) return rows_;
  rows_.clear();
  if (nodes_.empty()) {
    rows_valid_ = true;
    return rows_;
  }
  // Depth first without recursion: a chain of thousands of folders needs no deep stack.
  Node n = first_child(0);
  while (n != npos) {
    rows_.push_back(n);
    if (is_folder(n) && nodes_[n].open && first_child(n) != npos) {
      n = first_child(n);
      continue;
    }
    for (;;) {
      const Node next = next_in_parent(n);
      if (next != npos) {
        n = next;
        break;
      }
      n = nodes_[n].parent;
      if (n == 0) {
        n = npos;
        break;
      }
    }
  }
  rows_valid_ = true;
  return rows_;
}

void FileTree::set_open(Node node, bool open) {
  if (node >= nodes_.size() || !is_folder(node) || node == 0 || nodes_[node].open == open) return;
  nodes_[node].open = open;
  rows_valid_ = false;
}

std::size_t FileTree::reveal(Node node) {
  if (node >= nodes_.size() || node == 0) return npos;
  for (Node up = nodes_[node].parent; up != 0; up = nodes_[up].parent) set_open(up, true);
  return row_of(node);
}

std::size_t FileTree::row_of(Node node) {
  const std::vector<Node>& all = rows();
  const auto at = std::find(all.begin(), all.end(), node);
  return at == all.end() ? npos : static_cast<std::size_t>(at - all.begin());
}

std::vector<FileTree::Node> FileTree::folders_above(Node node) const {
  std::vector<Node> out;
  if (node >= nodes_.size()) return out;
  for (Node up = nodes_[node].parent; up != 0; up = nodes_[up].parent) out.push_back(up);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace vantrel::desktop
