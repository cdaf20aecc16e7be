#pragma once
// What the file panel needs of a new listing before it can draw it, made beside the window when
// an open ends: the folder tree with its rows worked out, and the characters of every name and
// text, names as the panel shows them, for the atlas. With it, the first frame after an open of
// 100,000 files only draws. Made by the open's worker; the file panel takes it on the window's
// thread.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantrel_desktop/core/character_set.h"
#include "vantrel_desktop/core/file_tree.h"

namespace vantrel::desktop {

struct PreparedListing {
  // The listing it was made from (its element storage and length): the panel uses it only for
  // that same listing.
  const void* files = nullptr;
  std::size_t count = 0;
  FileTree tree;
  CharacterSet characters;
};

// Builds the listing's tree (first level open, rows worked out) and collects the characters of
// its paths as the panel shows them (control pictures for control characters) and of its texts.
// Touches no window state, so it may run on any thread. Reads `files` during the call only; the result refers to it by address
// alone. Nothing fails short of memory (std::bad_alloc, as from any container).
[[nodiscard]] std::shared_ptr<PreparedListing> prepare_listing(
    const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace vantrel::desktop
