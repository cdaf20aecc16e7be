// FileView::show_match: a match found by the repository search, shown in the file view.
#include <algorithm>
#include <string>

#include "vantrel_desktop/ui/file_view.h"

namespace vantrel::desktop::ui {

void FileView::show_match(std::string_view text, std::string_view query, bool match_case, bool pattern,
                          std::size_t begin, std::size_t end) {
  if (text.data() != shown_data_ || text.size() != shown_size_) reset_for(text);
  end = std::min(end, text.size());
  begin = std::min(begin, end);
  find_open_ = true;
  query_ = std::string(query);
  match_case_ = match_case;
  anchor_ = begin;
  caret_ = end;
  if (pattern) {
    // The find bar looks for text, not patterns: it marks this one match and moves no further.
    matches_.assign(1, begin);
    current_ = 0;
    searched_ = query_;
    searched_case_ = match_case_;
    reveal_ = true;
  } else {
    // The bar's own search finds every match and makes the first at the selection current.
    searched_.clear();
  }
}

}  // namespace vantrel::desktop::ui
