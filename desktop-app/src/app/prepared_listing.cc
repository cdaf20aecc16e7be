#include "vantrel_desktop/app/prepared_listing.h"

#include <string_view>

#include "vantrel_desktop/ui/display_text.h"

namespace vantrel::desktop {

std::shared_ptr<PreparedListing> prepare_listing(const std::vector<std::pair<std::string, std::string>>& files) {
  auto listing = std::make_shared<PreparedListing>();
  listing->files = files.data();
  listing->count = files.size();
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const auto& [path, text] : files) {
    paths.emplace_back(path);
    listing->characters.add_text(ui::needs_marks(path) ? ui::one_line(path) : path);
    listing->characters.add_text(text);
  }
  listing->tree = FileTree(paths);
  (void)listing->tree.rows();  // worked out here rather than in the first frame
  return listing;
}

}  // namespace vantrel::desktop
