#pragma once
// The files of a listing as a tree of folders, for a panel that shows them the way a file
// manager does: at every level the folders first, in the order their first file comes in the
// listing, then the files, in the listing's order. Which folders are open belongs to the tree;
// the rows a panel draws (the open part, flattened top to bottom) are kept and worked out again
// only when a folder opens or closes, so drawing a few dozen rows of a huge listing costs what
// those rows cost.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::desktop {

class FileTree {
 public:
  using Node = std::size_t;
  static constexpr Node npos = std::numeric_limits<std::size_t>::max();

  FileTree() = default;  // no files
  // Splits every path at '/' (empty parts are names like any other) and builds the tree;
  // the folders of the first level are open, every other folder closed. Reads `paths` during
  // the call only and keeps copies of the names. A path may name a file and, with more parts,
  // a folder: they are two nodes. Nothing fails (short of memory).
  explicit FileTree(const std::vector<std::string_view>& paths);

  // The nodes of the open part, top to bottom (the invisible root is not among them).
  const std::vector<Node>& rows();

  bool is_folder(Node node) const { return nodes_[node].file == npos; }
  bool is_open(Node node) const { return nodes_[node].open; }
  bool has_children(Node node) const { return first_child(node) != npos; }
  std::string_view name(Node node) const { return std::string_view(names_).substr(nodes_[node].name, nodes_[node].name_size); }
  // Folders above the node: 0 for the first level.
  std::size_t depth(Node node) const { return nodes_[node].depth; }
  // The listing index of a file node; npos for a folder.
  std::size_t file(Node node) const { return nodes_[node].file; }
  // The folder that holds the node; npos on the first level.
  Node parent(Node node) const { return nodes_[node].parent == 0 ? npos : nodes_[node].parent; }
  // The node of listing index `file`; npos when out of range.
  Node node_of_file(std::size_t file) const { return file < file_nodes_.size() ? file_nodes_[file] : npos; }

  // Opens or closes a folder (a file node is left alone); the rows change with it.
  void set_open(Node node, bool open);
  // Opens every folder above `node`, so that it has a row, and returns that row.
  std::size_t reveal(Node node);
  // The row of `node`, npos when a closed folder above it hides it. Linear in the rows.
  std::size_t row_of(Node node);
  // The folders that hold `node`, outermost first.
  std::vector<Node> folders_above(Node node) const;

 private:
  struct NodeData {
    Node parent = 0;
    Node first_folder = npos, last_folder = npos;  // folder children, in order
    Node first_file = npos, last_file = npos;      // file children, in order
    Node next = npos;                              // next sibling of the same kind
    std::size_t file = npos;
    std::size_t name = 0, name_size = 0;  // in names_
    std::size_t depth = 0;
    std::size_t first_index = npos;  // lowest listing index at or under the node
    bool open = false;
  };

  Node first_child(Node node) const {
    return nodes_[node].first_folder != npos ? nodes_[node].first_folder : nodes_[node].first_file;
  }
  Node next_in_parent(Node node) const;
  Node add_node(Node parent, std::string_view name, std::size_t file, std::size_t index);
  bool build_in_order(const std::vector<std::string_view>& paths, const std::vector<std::size_t>& order, bool check);
  void order_children();

  std::vector<NodeData> nodes_;  // [0] is the root
  std::string names_;
  std::vector<Node> file_nodes_;  // by listing index
  std::vector<Node> rows_;
  bool rows_valid_ = false;
};

}  // namespace vantrel::desktop
