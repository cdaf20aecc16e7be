// The repository search view: the query row, the path globs, the summary line and the results,
// drawn top to bottom; the search itself runs on the view's own worker.
#include "search_view.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "vantrel_desktop/app/worker.h"
#include "vantrel_desktop/core/search.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/widgets.h"

namespace vantrel::desktop {
namespace {

using ui::TextStyle;

constexpr char kQueryField[] = "search_query";
constexpr char kPathsField[] = "search_paths";
// A result line longer than this is shown around its first match.
constexpr std::size_t kShownLineBytes = 160;
constexpr std::size_t kBeforeMatch = 40;

// A flattened row of the result list: a file's path, or one of its lines.
struct Row {
  bool header = false;
  std::size_t hit = 0;  // header: the file's first hit
};

// A result clicked: shown by the file view when that file is drawn next.
struct PendingReveal {
  std::size_t file = 0;
  std::string query;
  bool match_case = false;
  bool pattern = false;
  std::size_t begin = 0, end = 0;
};

struct SearchState {
  bool open = false;
  bool focus_query = false;
  std::optional<std::size_t> file_when_opened;  // showing another file closes the view

  std::string query;
  std::string paths;
  bool match_case = false;
  bool whole_word = false;
  bool regex = false;

  // The texts searched: a copy of the open's file list, so the worker never reads App.
  const void* files_data = nullptr;
  std::size_t files_size = 0;
  const void* first_text = nullptr;
  std::shared_ptr<const FileTexts> texts;
  std::shared_ptr<const search::Corpus> corpus;  // made by the first search, kept for the next

  // The search shown.
  std::string searched;  // query, toggles and globs the results belong to
  std::string error;     // the engine's message for a pattern it refused, or its give-up
  bool running = false;
  search::Counts counts;
  std::vector<search::Hit> hits;
  std::vector<search::Range> ranges;
  std::vector<Row> rows;
  std::size_t cursor = 0;  // index into hits
  bool reveal_cursor = false;

  std::optional<PendingReveal> reveal;
  std::unique_ptr<Worker<SearchState>> worker;
  // Which search the results belong to: what an earlier search hands back is dropped.
  std::uint64_t generation = 0;
};

SearchState& state() {
  static SearchState s;
  return s;
}

// Stops the running search (if any); nothing it still hands back is applied.
void drop_search(SearchState& s) {
  if (s.worker) s.worker->cancel();
  ++s.generation;
}

void clear_results(SearchState& s) {
  s.error.clear();
  s.counts = {};
  s.hits.clear();
  s.ranges.clear();
  s.rows.clear();
  s.cursor = 0;
  s.running = false;
}

void append(SearchState& s, search::Batch&& b) {
  const auto base = static_cast<std::uint32_t>(s.ranges.size());
  s.ranges.insert(s.ranges.end(), b.ranges.begin(), b.ranges.end());
  for (search::Hit h : b.hits) {
    h.first_range += base;
    if (s.hits.empty() || s.hits.back().file != h.file) s.rows.push_back({true, s.hits.size()});
    s.rows.push_back({false, s.hits.size()});
    s.hits.push_back(h);
  }
  s.counts = b.counts;
}

// The file list the view's results belong to; a new one (another open) drops them.
void follow_files(SearchState& s, const App& app) {
  const void* first = app.files.empty() ? nullptr : app.files.front().second.data();
  if (s.files_data == app.files.data() && s.files_size == app.files.size() && s.first_text == first) return;
  drop_search(s);
  s.files_data = app.files.data();
  s.files_size = app.files.size();
  s.first_text = first;
  s.texts.reset();
  s.corpus.reset();
  s.searched.clear();
  clear_results(s);
}

std::string search_key(const SearchState& s) {
  return s.query + '\0' + s.paths + '\0' + char('0' + s.match_case) + char('0' + s.whole_word) + char('0' + s.regex);
}

// Starts the search for the query as it stands, replacing the running one.
void start_search(SearchState& s, const App& app) {
  s.searched = search_key(s);
  clear_results(s);
  if (!s.worker) s.worker = std::make_unique<Worker<SearchState>>();
  if (s.query.empty()) {
    drop_search(s);
    return;
  }
  search::Query q;
  q.text = s.query;
  q.match_case = s.match_case;
  q.whole_word = s.whole_word;
  q.regex = s.regex;
  q.paths = s.paths;
  auto searcher = search::Searcher::make(q);
  if (!searcher) {
    drop_search(s);
    s.error = searcher.error();
    return;
  }
  if (!s.texts) s.texts = std::make_shared<const FileTexts>(app.files);
  s.running = true;
  const std::uint64_t generation = ++s.generation;
  auto task = [searcher = std::move(*searcher), texts = s.texts, corpus = s.corpus,
               generation](WorkerContext<SearchState>& cx) mutable -> Worker<SearchState>::Apply {
    if (!corpus) {
      std::vector<search::Corpus::File> files;
      files.reserve(texts->size());
      for (const auto& [path, text] : *texts) files.push_back({path, text});
      corpus = std::make_shared<const search::Corpus>(std::move(files), texts);
    }
    auto result = searcher.run(*corpus, cx.control(), [&](search::Batch&& b) {
      cx.post([batch = std::move(b), generation](SearchState& st) mutable {
        if (st.generation == generation) append(st, std::move(batch));
      });
    });
    if (cx.cancelled()) return nullptr;
    return [corpus, result = std::move(result), generation](SearchState& st) {
      if (st.generation != generation) return;
      st.corpus = corpus;
      st.running = false;
      if (result) st.counts = *result;
      else st.error = result.error();
    };
  };
  if (!s.worker->start(std::move(task))) {
    s.running = false;
    s.error = "недостаточно ресурсов для поиска.";
  }
}

// "[Aa]" while on, "Aa" while off, as the find bar shows its toggle.
bool toggle(const char* text, bool& on) {
  const std::string shown = on ? "[" + std::string(text) + "]" : std::string(text);
  ImGui::SameLine();
  if (!ui::button(shown)) return false;
  on = !on;
  return true;
}

void query_row(SearchState& s) {
  if (s.focus_query) {
    ImGui::SetKeyboardFocusHere();
    s.focus_query = false;
  }
  const float toggles = ui::button_size("[Aa]").x + ui::button_size("[Слово]").x + ui::button_size("[.*]").x +
                        3 * ImGui::GetStyle().ItemSpacing.x;
  ui::text_field(kQueryField, s.query, std::max(120.0f, ImGui::GetContentRegionAvail().x - toggles));
  toggle("Aa", s.match_case);
  toggle("Слово", s.whole_word);
  toggle(".*", s.regex);
  ui::label("Пути:", TextStyle::weak);
  ImGui::SameLine();
  ui::text_field(kPathsField, s.paths, -1.0f);
  if (!s.error.empty()) {
    ui::want_glyphs(s.error);
    ui::label(s.error, TextStyle::weak);
  }
}

std::string summary(const SearchState& s) {
  std::string line = "совпадений: " + std::to_string(s.counts.matches) + " · файлов: " + std::to_string(s.counts.files);
  if (s.counts.binary_skipped) line += " · двоичных пропущено: " + std::to_string(s.counts.binary_skipped);
  if (s.running) line += " …";
  return line;
}

// A result line as a row shows it: the line number, then the line (around its first match when
// long), control characters as spaces; `marks` gets the bytes of its matches in the row.
std::string line_text(const SearchState& s, const search::Hit& h, std::vector<std::size_t>& marks) {
  const std::string& text = (*s.texts)[h.file].second;
  std::string_view line(text.data() + h.line_begin, h.line_end - h.line_begin);
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t from = 0, to = line.size();
  if (line.size() > kShownLineBytes) {
    const std::size_t first = h.range_count ? s.ranges[h.first_range].begin : 0;
    from = first > kBeforeMatch ? first - kBeforeMatch : 0;
    to = std::min(line.size(), from + kShownLineBytes);
    // Whole characters only.
    while (from > 0 && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80) --from;
    while (to < line.size() && (static_cast<unsigned char>(line[to]) & 0xC0) == 0x80) ++to;
  }
  std::string row = std::to_string(h.line) + ":  ";
  if (from > 0) row += "…";
  const std::size_t shift = row.size();
  for (std::size_t i = from; i < to; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    row += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
  }
  if (to < line.size()) row += "…";
  marks.clear();
  for (std::uint32_t r = 0; r < h.range_count; ++r) {
    const search::Range range = s.ranges[h.first_range + r];
    for (std::size_t b = std::max<std::size_t>(range.begin, from); b < std::min<std::size_t>(range.end, to); ++b)
      marks.push_back(shift + b - from);
  }
  return row;
}

void open_result(SearchState& s, App& app, std::size_t hit) {
  const search::Hit& h = s.hits[hit];
  PendingReveal r;
  r.file = h.file;
  r.query = s.query;
  r.match_case = s.match_case;
  r.pattern = s.regex;
  r.begin = h.line_begin + (h.range_count ? s.ranges[h.first_range].begin : 0);
  r.end = h.line_begin + (h.range_count ? s.ranges[h.first_range].end : 0);
  s.reveal = r;
  s.cursor = hit;
  app.selected_file = h.file;
  s.open = false;
}

void results(SearchState& s, App& app) {
  ImGui::BeginChild("search_results");
  ImGuiListClipper clipper;
  const std::size_t extra = s.counts.hidden_lines ? 1 : 0;
  clipper.Begin(static_cast<int>(std::min<std::size_t>(s.rows.size() + extra, INT_MAX)));
  std::vector<std::size_t> marks;
  std::optional<std::size_t> clicked;
  // The row of the cursor, to scroll to when Up or Down moved it.
  std::size_t cursor_row = 0;
  if (s.reveal_cursor) {
    for (std::size_t i = 0; i < s.rows.size(); ++i)
      if (!s.rows[i].header && s.rows[i].hit == s.cursor) cursor_row = i;
    clipper.ForceDisplayRangeByIndices(static_cast<int>(cursor_row), static_cast<int>(cursor_row) + 1);
  }
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (k == s.rows.size()) {
        ui::label("ещё строк с совпадениями, не показанных здесь: " + std::to_string(s.counts.hidden_lines) +
                      " (показаны первые " + std::to_string(search::kMaxResultLines) + ")",
                  TextStyle::weak);
        continue;
      }
      const Row& row = s.rows[k];
      const search::Hit& h = s.hits[row.hit];
      if (row.header) {
        const std::string& path = (*s.texts)[h.file].first;
        ui::want_glyphs(path);
        ui::label(path, TextStyle::strong);
        continue;
      }
      const std::string text = line_text(s, h, marks);
      ui::want_glyphs(text);
      if (ui::marked_selectable(text, marks, row.hit == s.cursor, i)) clicked = row.hit;
      if (s.reveal_cursor && k == cursor_row) {
        ImGui::SetScrollHereY(0.5f);
        s.reveal_cursor = false;
      }
    }
  }
  clipper.End();
  ImGui::EndChild();
  if (clicked) open_result(s, app, *clicked);
}

void keys(SearchState& s, App& app) {
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    s.open = false;
    return;
  }
  if (s.hits.empty()) return;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow)) && s.cursor + 1 < s.hits.size()) {
    ++s.cursor;
    s.reveal_cursor = true;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow)) && s.cursor > 0) {
    --s.cursor;
    s.reveal_cursor = true;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false))
    open_result(s, app, std::min(s.cursor, s.hits.size() - 1));
}

}  // namespace

void open_search_view() {
  SearchState& s = state();
  s.open = true;
  s.focus_query = true;
}

void search_button() {
  if (ui::button("Поиск")) open_search_view();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Поиск по репозиторию (Ctrl+Shift+F)");
}

bool search_view(App& app) {
  SearchState& s = state();
  const ImGuiIO& io = ImGui::GetIO();
  // The window backend reports letter keys by their code, which is the capital's ASCII code.
  if (io.KeyCtrl && io.KeyShift && ImGui::IsKeyPressed('F', false)) {
    open_search_view();
    s.file_when_opened = app.selected_file;
  }
  follow_files(s, app);
  if (s.worker) s.worker->poll(s);
  if (!s.open) return false;
  if (!s.focus_query && app.selected_file != s.file_when_opened) {
    // A file chosen in the file list: the file view comes back.
    s.open = false;
    return false;
  }
  s.file_when_opened = app.selected_file;
  query_row(s);
  if (search_key(s) != s.searched) start_search(s, app);
  const std::string line = summary(s);
  ui::want_glyphs(line);
  ui::label(line, TextStyle::weak);
  ui::separator();
  keys(s, app);
  if (s.open) results(s, app);
  return true;
}

void reveal_search_result(ui::FileView& view, std::size_t file, std::string_view text) {
  SearchState& s = state();
  if (!s.reveal || s.reveal->file != file) return;
  const PendingReveal r = std::move(*s.reveal);
  s.reveal.reset();
  view.show_match(text, r.query, r.match_case, r.pattern, r.begin, r.end);
}

}  // namespace vantrel::desktop
