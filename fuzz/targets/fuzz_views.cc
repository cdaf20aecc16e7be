// The real views, drawn headlessly with names and texts from the input: the user, the status,
// repository ids, the chosen repository, file paths and texts, the commit's author and message,
// a filter query, and where the pointer rests. Drawing must not fail, and no row may hold more
// than a row's worth of any name however long the input makes it.
//
// Input: parts separated by kPartSeparator, in this order: user, status, selected id, author,
// message, filter, pointer ("x y" in points), then repository ids and file entries alternating
// ("path" then "text"). Missing parts are empty. A part "*K rest" is `rest` repeated K times.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/ui/display_text.h"
#include "vantrel_desktop/ui/view_ids.h"
#include "vantrel_desktop/ui/widgets.h"
#include "vantrel_testkit/view_harness.h"

namespace {

using vantrel::desktop::App;
using vantrel::desktop::ui::WidgetKind;

// One harness for the run: building the font atlas for every input would dwarf the drawing.
vantrel::testkit::ViewHarness& harness() {
  static vantrel::testkit::ViewHarness h(ImVec2(960.0f, 640.0f));
  // Clicks are recorded, never run: no request leaves the process.
  static const bool replaced = [] {
    h.replace_operations([](const vantrel::desktop::ui::StartedOperation&) {});
    return true;
  }();
  (void)replaced;
  return h;
}

float number(std::string_view text) {
  float value = 0.0f;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const std::vector<std::string_view> parts = fuzz::split_parts(fuzz::as_text(data, size));
  // A part "*K rest" stands for `rest` K times (K up to 5000): names of megabytes from short inputs.
  const auto part = [&](std::size_t i) {
    if (i >= parts.size()) return std::string();
    std::string_view p = parts[i];
    std::size_t times = 1;
    if (p.starts_with('*')) {
      const auto [end, ec] = std::from_chars(p.data() + 1, p.data() + p.size(), times);
      if (ec == std::errc() && times <= 5000 && end < p.data() + p.size() && *end == ' ') {
        p = std::string_view(end + 1, p.data() + p.size());
      } else {
        times = 1;
      }
    }
    std::string out;
    out.reserve(p.size() * times);
    for (std::size_t k = 0; k < times; ++k) out += p;
    return out;
  };

  App app;
  app.token = "token";
  app.user = part(0);
  app.status = part(1);
  for (std::size_t i = 7; i < parts.size(); i += 3) {
    app.repos.push_back(desktop::Repo{.id = part(i), .ci = i % 2 == 0});
    if (i + 1 < parts.size()) app.files.emplace_back(part(i + 1), part(i + 2));
  }
  if (!parts.empty() && !parts[0].empty() && (parts[0][0] & 1) != 0) app.token.reset();  // the login screen
  app.selected = part(2);
  app.head_commit = desktop::HeadCommit{.id = std::string(40, 'a'), .author = part(3), .message = part(4)};
  if (!app.files.empty()) app.selected_file = size % (app.files.size() + 1);
  if (app.selected_file == app.files.size()) app.selected_file.reset();

  testkit::ViewHarness& h = harness();
  const std::string pointer = part(6);
  const std::size_t space = pointer.find(' ');
  ImGui::GetIO().MousePos = space == std::string::npos
                                ? ImVec2(-1.0f, -1.0f)
                                : ImVec2(number(std::string_view(pointer).substr(0, space)),
                                         number(std::string_view(pointer).substr(space + 1)));
  h.frames(app, 2);
  if (!part(5).empty() && app.token) {
    // The filter narrows the list when it holds text.
    (void)h.click(app, desktop::view_ids::kFileFilter, WidgetKind::text_field);
    h.type(app, part(5));
    h.frames(app, 1);
  }

  // Rows: a name is drawn as at most kRowBytes of it, each byte at most six once marked, with a
  // mark or a folder sign and "…" beside it. So is everything in the two bars. (File texts and
  // tooltips may be longer.)
  constexpr std::size_t kRowLimit = 6 * desktop::ui::kRowBytes + 64;
  std::vector<const desktop::ui::DrawnWidget*> bars;
  for (const auto& w : h.drawn()) {
    if (w.kind == WidgetKind::panel && (w.text == desktop::view_ids::kTopBar || w.text == desktop::view_ids::kStatusBar))
      bars.push_back(&w);
  }
  for (const auto& w : h.drawn()) {
    if (w.kind == WidgetKind::selectable) FUZZ_CHECK(w.text.size() <= kRowLimit);
    if (w.kind != WidgetKind::label) continue;
    for (const auto* bar : bars) {
      if (w.min.y >= bar->min.y && w.max.y <= bar->max.y) FUZZ_CHECK(w.text.size() <= kRowLimit);
    }
  }
  return 0;
}
