// One headless frame of the window with the search view open: with no results, and with the
// 10,000 result lines the view keeps (of a search that finds 30,000), after the search has
// ended. Prints both medians and their difference (target: at most 2 ms above the empty frame).
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "vantrel_desktop/app/app.h"
#include "vantrel_testkit/view_harness.h"

namespace {

using vantrel::desktop::App;
using vantrel::testkit::ViewHarness;
using Clock = std::chrono::steady_clock;

double median_frame_ms(ViewHarness& h, App& app, int frames) {
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    const auto t = Clock::now();
    h.frame(app);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  App app;
  app.token = "t";
  app.user = "bench";
  app.selected = "bench";
  // 300 files of 100 lines each holding the word twice in lines of ordinary length.
  for (int f = 0; f < 300; ++f) {
    std::string text;
    for (int l = 0; l < 100; ++l)
      text += "    const auto value_" + std::to_string(l) + " = compute(needle, other_needle_" + std::to_string(f) + ");\n";
    app.files.emplace_back("src/module_" + std::to_string(f / 20) + "/file_" + std::to_string(f) + ".cc", std::move(text));
  }
  {
    ViewHarness h(ImVec2(1280.0f, 800.0f), /*record=*/false);
    h.frames(app, 3);
    h.press_key(app, 'F', /*ctrl=*/true, /*shift=*/true);
    h.frames(app, 3);
    const double empty = median_frame_ms(h, app, 300);
    h.type(app, "needle");
    // The search runs on its worker; frames apply its batches until it has ended.
    for (int i = 0; i < 200; ++i) {
      h.frame(app);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double full = median_frame_ms(h, app, 300);
    std::printf("frame with the search view: empty %.3f ms, 10,000 result lines %.3f ms, difference %.3f ms (target <= 2)\n",
                empty, full, full - empty);
    h.press_key(app, ImGuiKey_Escape);
  }
  // The frames timed above ran without recording (as the product does); a recording harness then
  // checks that the view, opened again on the same search, shows its results.
  {
    ViewHarness check(ImVec2(1280.0f, 800.0f), /*record=*/true);
    check.frames(app, 3);
    check.press_key(app, 'F', /*ctrl=*/true, /*shift=*/true);
    for (int i = 0; i < 200; ++i) {
      check.frame(app);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto* summary = check.find("совпадений: 60000 · файлов: 300");
    std::size_t rows = 0;
    for (const auto& w : check.drawn())
      if (w.kind == vantrel::desktop::ui::WidgetKind::selectable && w.text.find("compute(needle") != std::string::npos) ++rows;
    if (!summary || rows == 0) {
      std::fprintf(stderr, "the search view did not show the expected summary and result rows\n");
      return 1;
    }
    std::printf("shown: the summary of 60000 matches in 300 files, %zu result rows on screen\n", rows);
  }
  return 0;
}
