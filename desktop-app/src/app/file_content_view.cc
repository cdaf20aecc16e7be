// How the selected file is shown: rendered Markdown, an image, a hex dump, or (the caller's part)
// its text. What was worked out for a file (the parsed document, the decoded pixels) is kept
// while that file stays selected.
#include "file_content_view.h"

#include <algorithm>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "vantrel_desktop/app/worker.h"
#include "vantrel_desktop/core/image.h"
#include "vantrel_desktop/core/markdown.h"
#include "vantrel_desktop/ui/hex_view.h"
#include "vantrel_desktop/ui/image_view.h"
#include "vantrel_desktop/ui/markdown_view.h"
#include "vantrel_desktop/ui/widgets.h"

namespace vantrel::desktop {
namespace {

using ui::TextStyle;

enum class Kind { text, markdown, image, binary };

// The first bytes that decide whether a file is binary, as tools that diff and grep look.
constexpr std::size_t kBinaryProbe = 8 * 1024;
// Markdown up to this size is read within the frame (well under a millisecond); a larger file is
// read beside the window, which meanwhile says so, so that selecting it never stalls a frame.
constexpr std::size_t kParseInFrame = 64 * 1024;

struct ContentState {
  // Which file this is for: the list, the position and the text's bytes.
  const void* files = nullptr;
  std::size_t index = 0;
  const char* text = nullptr;
  std::size_t text_size = 0;

  Kind kind = Kind::text;
  bool show_text = false;  // the toggle: the file's text instead of its rendering
  std::optional<std::expected<markdown::Document, std::string>> document;
  std::optional<image::Format> format;
  std::optional<std::expected<image::Pixels, std::string>> pixels;
  ui::MarkdownView markdown_view;
  ui::ImageView image_view;
  // The reading of a large Markdown file or the decoding of an image beside the window;
  // `generation` tells a result for this file from one for a file shown before.
  std::uint64_t generation = 0;
  bool reading = false;
  Worker<ContentState> reader;
};

// The file's bytes as stored: kept beside the text when the text had to replace some.
std::string_view stored_bytes(const App& app, std::size_t index) {
  const auto at = std::lower_bound(app.file_bytes.begin(), app.file_bytes.end(), index,
                                   [](const auto& entry, std::size_t i) { return entry.first < i; });
  if (at != app.file_bytes.end() && at->first == index) return at->second;
  return app.files[index].second;
}

bool is_markdown(std::string_view path) {
  std::string lower(path.substr(path.size() >= 9 ? path.size() - 9 : 0));
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.ends_with(".md") || lower.ends_with(".markdown");
}

Kind kind_of(std::string_view path, std::string_view bytes, std::optional<image::Format>& format) {
  format = image::format_of(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (format) return Kind::image;
  if (is_markdown(path)) return Kind::markdown;
  if (std::memchr(bytes.data(), 0, std::min(bytes.size(), kBinaryProbe)) != nullptr) return Kind::binary;
  return Kind::text;
}

ContentState& state_for(const App& app) {
  // Never destroyed, like the file view's colours: its code blocks' highlighters hold Qt objects,
  // which must not outlive Qt's own statics. A reading still running at exit touches only its
  // own copy of the text.
  static ContentState& state = *new ContentState;
  const std::size_t index = *app.selected_file;
  const std::string& text = app.files[index].second;
  if (state.files != app.files.data() || state.index != index || state.text != text.data() ||
      state.text_size != text.size()) {
    state.files = app.files.data();
    state.index = index;
    state.text = text.data();
    state.text_size = text.size();
    state.show_text = false;
    ++state.generation;
    state.reading = false;
    state.document.reset();
    state.markdown_view.forget();  // the next document takes the same place
    state.pixels.reset();
    state.image_view.fit();
    state.kind = kind_of(app.files[index].first, stored_bytes(app, index), state.format);
  }
  return state;
}

// A link clicked in the rendered file: a file of the repository opens in the reader; anything
// else goes to the clipboard and is never opened.
void follow_link(App& app, const std::string& from_path, const std::string& target) {
  if (const auto path = markdown::repository_path(from_path, target)) {
    for (std::size_t i = 0; i < app.files.size(); ++i) {
      if (app.files[i].first == *path) {
        app.selected_file = i;
        return;
      }
    }
  }
  ImGui::SetClipboardText(target.c_str());
}

bool markdown_file(App& app, ContentState& state) {
  if (ui::button(state.show_text ? "Оформленный" : "Исходный текст")) state.show_text = !state.show_text;
  if (state.show_text) return false;
  const std::size_t index = *app.selected_file;
  const std::string& text = app.files[index].second;
  if (!state.document && !state.reading) {
    if (text.size() <= kParseInFrame) {
      state.document = markdown::parse(text);
    } else {
      // The task reads its own copy: an open may replace the file list while it runs.
      auto copy = std::make_shared<const std::string>(text);
      const std::uint64_t generation = state.generation;
      state.reading = true;
      (void)state.reader.start([copy, generation](WorkerContext<ContentState>& cx) -> Worker<ContentState>::Apply {
        auto document = markdown::parse(*copy, &cx.control());
        return [generation, d = std::move(document)](ContentState& s) mutable {
          if (s.generation != generation) return;  // another file is shown by now
          s.document = std::move(d);
          s.reading = false;
        };
      });
      if (!state.reader.running()) state.document = markdown::parse(text);  // no thread: read it here
    }
  }
  if (!state.document) {
    ui::label("Разметка читается…", TextStyle::weak);
    return true;
  }
  if (!*state.document) {
    ui::label("Разметка не показана: " + state.document->error(), TextStyle::weak);
    return false;
  }
  ImGui::BeginChild("##markdown");
  const auto clicked = state.markdown_view.draw(**state.document);
  ImGui::EndChild();
  if (clicked) {
    // Copies: following the link changes the selection, and with it this state.
    const std::string from = app.files[index].first;
    const std::string target = (*state.document)->links[*clicked];
    follow_link(app, from, target);
  }
  return true;
}

void hex_dump(std::string_view bytes) {
  ImGui::BeginChild("##hex", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  ui::hex_view(bytes);
  ImGui::EndChild();
}

bool image_file(App& app, ContentState& state) {
  const std::string_view bytes = stored_bytes(app, *app.selected_file);
  const auto decode = [format = *state.format](std::string_view b) {
    return image::decode(format, std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
  };
  // Every image is decoded beside the window: its cost follows neither its size (a small PNG of
  // one colour can stand for 256 MiB of pixels) nor anything cheap to read (a few kilobytes of
  // SVG curves can take seconds to draw).
  if (!state.pixels && !state.reading) {
    // The task decodes its own copy: an open may replace the file list while it runs.
    auto copy = std::make_shared<const std::string>(bytes);
    const std::uint64_t generation = state.generation;
    state.reading = true;
    (void)state.reader.start([copy, generation, decode](WorkerContext<ContentState>&) -> Worker<ContentState>::Apply {
      auto pixels = decode(*copy);
      return [generation, p = std::move(pixels)](ContentState& s) mutable {
        if (s.generation != generation) return;  // another file is shown by now
        s.pixels = std::move(p);
        s.reading = false;
      };
    });
    if (!state.reader.running()) state.pixels = decode(bytes);  // no thread: decode it here
  }
  if (!state.pixels) {
    ui::label("Изображение читается…", TextStyle::weak);
    return true;
  }
  if (!*state.pixels) {
    // Not shown as a picture: the reason, then the bytes.
    ui::label("изображение не показано: " + state.pixels->error(), TextStyle::weak);
    hex_dump(bytes);
    return true;
  }
  const image::Pixels& pixels = **state.pixels;
  state.image_view.draw(pixels.rgba, pixels.width, pixels.height);
  return true;
}

bool binary_file(App& app, ContentState& state) {
  if (ui::button(state.show_text ? "Показать байты" : "Показать текст")) state.show_text = !state.show_text;
  if (state.show_text) return false;
  hex_dump(stored_bytes(app, *app.selected_file));
  return true;
}

}  // namespace

bool file_content_view(App& app) {
  ContentState& state = state_for(app);
  state.reader.poll(state);
  switch (state.kind) {
    case Kind::markdown: return markdown_file(app, state);
    case Kind::image: return image_file(app, state);
    case Kind::binary: return binary_file(app, state);
    case Kind::text: return false;
  }
  return false;
}

}  // namespace vantrel::desktop
