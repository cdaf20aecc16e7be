#pragma once
// A Markdown document drawn for reading: headings larger, emphasis slanted, strong text heavier,
// lists with their markers, block quotes with a bar, code in the monospace face with the file
// view's syntax colours, tables, links in the accent colour with their target shown on hover.
// Only the blocks in view are laid out and drawn, so a document of megabytes costs per frame
// what a screenful costs.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vantrel_desktop/core/markdown.h"

namespace vantrel::desktop::ui {

class Highlighter;

class MarkdownView {
 public:
  MarkdownView();
  ~MarkdownView();
  MarkdownView(const MarkdownView&) = delete;
  MarkdownView& operator=(const MarkdownView&) = delete;

  // Draws `doc` into the current window (which scrolls it) and returns the link (an index into
  // doc.links) clicked this frame, if any. Each drawn block is reported to the widget recorder
  // as a label of its plain text (headings in the heading style, code in mono) and each link
  // piece as a selectable. `doc` must stay alive and unchanged while it is shown; another
  // document (another address) starts afresh. Nothing fails.
  std::optional<std::size_t> draw(const markdown::Document& doc);

  // Drops what the view kept of the document it showed (its block heights and its code blocks'
  // colours): call it when another document takes the place of the shown one at the same
  // address. Nothing fails.
  void forget();

 public:
  struct Fonts;  // the faces and sizes of one frame (markdown_view.cc)

 private:
  struct Layout;
  float estimate(const markdown::Document& doc, std::size_t block, float width, const Fonts& fonts) const;
  float draw_block(const markdown::Document& doc, std::size_t block, float x, float y, float width, bool paint,
                   std::optional<std::size_t>& clicked);
  Highlighter& code_colors(const markdown::Document& doc, std::size_t block);

  const markdown::Document* doc_ = nullptr;
  float width_ = -1.0f;
  std::vector<float> heights_;
  std::vector<bool> measured_;
  std::unordered_map<std::size_t, std::unique_ptr<Highlighter>> code_colors_;
  std::chrono::steady_clock::time_point color_deadline_;  // this frame's end of colouring
};

}  // namespace vantrel::desktop::ui
