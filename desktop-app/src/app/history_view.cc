// The history view: drawn every frame from what its workers handed back. The walk runs on one
// worker and posts its rows in batches (the first screenful at once); a commit's changed files
// and a file's diff run on another, through one reader whose caches they share.
#include "history_view.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantrel_core_git/commit_changes.h"
#include "vantrel_core_git/history.h"
#include "vantrel_core_git/history_walk.h"
#include "vantrel_desktop/app/worker.h"
#include "vantrel_desktop/core/kept_repo.h"
#include "vantrel_desktop/ui/display_text.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/panel_layout.h"
#include "vantrel_desktop/ui/widgets.h"

namespace vantrel::desktop::history_view {
namespace {

using git::Oid;
using git::history::ChangedFile;
using git::history::Commit;
using git::history::DiffLine;
using git::history::FileDiff;
using git::history::HistoryReader;
using git::history::WalkRow;
using ui::TextStyle;

constexpr char kHistoryPanel[] = "history_panel";
constexpr char kCommitView[] = "commit_view";
// Rows the walk hands over at once after the first screenful: few enough that a batch is ready
// within a frame or two, many enough that 100,000 rows take a hundred hand-overs.
constexpr std::size_t kFirstRows = 60;
constexpr std::size_t kBatchRows = 1000;

struct Row {
  WalkRow::Kind kind = WalkRow::Kind::Commit;
  Oid id;
  std::shared_ptr<const Commit> commit;
  std::string text;  // what the row shows
};

// A reader shared by the tasks of one repository's commit view; a task holds the lock while it
// reads, so a superseded task that has not yet seen its flag finishes its object first.
struct SharedReader {
  std::mutex mutex;
  HistoryReader reader;
  explicit SharedReader(const KeptRepo& repo) : reader(repo.source, repo.dek) {}
};

struct State {
  std::shared_ptr<const KeptRepo> repo;  // the open whose history this is
  bool history = false;                  // the history is shown instead of the files
  std::optional<std::string> path;       // "История файла": the path followed
  std::vector<Row> rows;
  std::unordered_map<Oid, std::size_t, git::SeededOidHash> row_of;
  bool walk_done = false;
  std::optional<std::size_t> selected;
  std::vector<ChangedFile> files;
  std::string files_error;
  bool files_loading = false;
  std::optional<std::size_t> selected_file;
  std::optional<FileDiff> diff;
  std::string diff_error;
  std::shared_ptr<SharedReader> reader;
  std::unique_ptr<Worker<State>> walk_worker;
  std::unique_ptr<Worker<State>> detail_worker;
};

State& state() {
  static State s;
  return s;
}

// "YYYY-MM-DD HH:MM" in the signature's own zone.
std::string date_text(const git::history::Signature& sig, bool with_zone = false) {
  const auto t = static_cast<std::time_t>(std::min<std::uint64_t>(sig.time, INT64_MAX / 2)) +
                 static_cast<std::time_t>(sig.tz_minutes) * 60;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return with_zone ? std::string(buf) + " " + sig.tz : std::string(buf);
}

std::string row_text(const WalkRow& r) {
  const std::string short_id = git::history::short_id(r.id);
  switch (r.kind) {
    case WalkRow::Kind::Missing: return "История обрывается: нет коммита " + short_id + ".";
    case WalkRow::Kind::Unread: return "Коммит " + short_id + " не прочитан: " + r.error.text() + ".";
    case WalkRow::Kind::Truncated: return "История длиннее, чем можно показать: дальше не читается.";
    case WalkRow::Kind::Commit: break;
  }
  return short_id + "  " + ui::one_line(r.commit->subject()) + "  — " + ui::one_line(r.commit->author.name) + ", " +
         date_text(r.commit->author);
}

// The entry at `path` in tree `tree`, or std::nullopt when it is not there or does not read.
std::optional<git::history::TreeEntry> entry_at(HistoryReader& reader, const Oid& tree, std::string_view path) {
  Oid current = tree;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    auto t = reader.tree(current);
    if (!t) return std::nullopt;
    const git::history::TreeEntry* found = nullptr;
    for (const auto& e : **t)
      if (e.name == name) {
        found = &e;
        break;
      }
    if (!found) return std::nullopt;
    if (slash == std::string_view::npos) return *found;
    if (!git::history::is_dir_mode(found->mode)) return std::nullopt;
    current = found->id;
    path.remove_prefix(slash + 1);
  }
}

// Whether `c` changes the file at `path` against its first parent; follows a rename backwards
// by changing `path` to the name the file had before.
bool touches(HistoryReader& reader, const Commit& c, std::string& path) {
  const auto now = entry_at(reader, c.tree, path);
  std::optional<git::history::TreeEntry> before;
  std::optional<Oid> parent_tree;
  if (!c.parents.empty()) {
    if (auto p = reader.commit(c.parents.front())) {
      parent_tree = (*p)->tree;
      before = entry_at(reader, (*p)->tree, path);
    }
  }
  if (!now && !before) return false;
  if (now && before && now->id == before->id && now->mode == before->mode) return false;
  if (now && !before && parent_tree) {
    // Added here: renamed from another path, as git's following finds it?
    if (auto changes = git::history::diff_trees(reader, parent_tree, c.tree)) {
      for (const auto& ch : *changes)
        if (ch.status == 'R' && ch.new_path == path) {
          path = ch.old_path;
          break;
        }
    }
  }
  return true;
}

// Forgets the commit list and everything picked from it.
void clear_walk(State& s) {
  s.rows.clear();
  s.row_of.clear();
  s.walk_done = false;
  s.selected.reset();
  s.files.clear();
  s.selected_file.reset();
  s.diff.reset();
}

void start_walk(State& s) {
  clear_walk(s);
  if (!s.walk_worker) s.walk_worker = std::make_unique<Worker<State>>();
  auto started = s.walk_worker->start(
      [repo = s.repo, path = s.path](WorkerContext<State>& cx) mutable -> Worker<State>::Apply {
        HistoryReader reader(repo->source, repo->dek);
        git::history::HistoryWalk walk(reader, repo->head);
        std::optional<std::string> followed = path;
        cx.control().set_text("Чтение истории…");
        bool first = true;
        bool more = true;
        while (more) {
          if (cx.cancelled()) break;
          std::vector<WalkRow> rows;
          more = walk.step(first ? kFirstRows : kBatchRows, rows);
          first = false;
          std::vector<Row> out;
          for (auto& r : rows) {
            if (followed && r.kind == WalkRow::Kind::Commit && !touches(reader, *r.commit, *followed)) continue;
            out.push_back(Row{r.kind, r.id, r.commit, row_text(r)});
          }
          cx.control().add_done(rows.size());
          cx.post([out = std::move(out)](State& st) mutable {
            for (auto& r : out) {
              if (r.kind == WalkRow::Kind::Commit) st.row_of.emplace(r.id, st.rows.size());
              st.rows.push_back(std::move(r));
            }
          });
        }
        return [](State& st) { st.walk_done = true; };
      });
  if (!started) s.walk_done = true;
}

void select_commit(State& s, std::size_t row) {
  s.selected = row;
  s.files.clear();
  s.files_error.clear();
  s.selected_file.reset();
  s.diff.reset();
  s.diff_error.clear();
  const Row& r = s.rows[row];
  if (!r.commit) return;
  s.files_loading = true;
  if (!s.detail_worker) s.detail_worker = std::make_unique<Worker<State>>();
  if (!s.reader) s.reader = std::make_shared<SharedReader>(*s.repo);
  (void)s.detail_worker->start(
      [reader = s.reader, commit = r.commit, path = s.path](WorkerContext<State>&) -> Worker<State>::Apply {
        const std::lock_guard lock(reader->mutex);
        auto files = git::history::commit_changes(reader->reader, *commit);
        if (!files) {
          return [commit, e = files.error().text()](State& st) {
            if (st.selected && st.rows[*st.selected].commit == commit) {
              st.files_error = "Изменения не прочитаны: " + e;
              st.files_loading = false;
            }
          };
        }
        return [commit, f = std::move(*files), path](State& st) mutable {
          if (!st.selected || st.rows[*st.selected].commit != commit) return;
          st.files = std::move(f);
          st.files_loading = false;
          if (path) {  // a file's history opens the commit with that file selected
            for (std::size_t i = 0; i < st.files.size(); ++i)
              if (st.files[i].change.new_path == *path || st.files[i].change.old_path == *path) st.selected_file = i;
          }
        };
      });
}

void start_diff(State& s) {
  s.diff.reset();
  s.diff_error.clear();
  if (!s.selected_file || *s.selected_file >= s.files.size()) return;
  (void)s.detail_worker->start([reader = s.reader, change = s.files[*s.selected_file].change,
                                index = *s.selected_file](WorkerContext<State>&) -> Worker<State>::Apply {
    const std::lock_guard lock(reader->mutex);
    auto d = git::history::file_diff(reader->reader, change);
    return [index, d = std::move(d)](State& st) mutable {
      if (st.selected_file != index) return;
      if (d) {
        st.diff = std::move(*d);
      } else {
        st.diff_error = "Различия не прочитаны: " + d.error().text();
      }
    };
  });
}

// The state belongs to the open shown: another open (or none) starts afresh, with the files.
State& current(const App& app) {
  State& s = state();
  if (s.repo != app.kept_repo) {
    if (s.walk_worker) s.walk_worker->abandon();
    if (s.detail_worker) s.detail_worker->abandon();
    s.repo = app.kept_repo;
    s.history = false;  // each open starts with its files, the default view
    s.path.reset();
    s.reader.reset();
    clear_walk(s);
  }
  if (s.walk_worker) s.walk_worker->poll(s);
  if (s.detail_worker) s.detail_worker->poll(s);
  return s;
}

void commit_list(State& s) {
  if (s.path) ui::label("История файла " + ui::one_line(*s.path), TextStyle::strong);
  else ui::label("История", TextStyle::strong);
  if (!s.walk_done) ui::label("Чтение истории… строк: " + std::to_string(s.rows.size()), TextStyle::weak);
  else if (s.rows.empty()) ui::label("Нет коммитов.", TextStyle::weak);
  ImGui::BeginChild("commit_list");
  std::optional<std::size_t> clicked;
  ui::visible_rows(s.rows.size(), [&](std::size_t k) {
    ui::want_glyphs(s.rows[k].text);
    if (ui::selectable(s.rows[k].text, s.selected == k, static_cast<int>(k))) clicked = k;
  });
  ImGui::EndChild();
  if (clicked) select_commit(s, *clicked);
}

std::string signature_line(const char* who, const git::history::Signature& sig) {
  return std::string(who) + ui::one_line(sig.name) + " <" + ui::one_line(sig.email) + ">, " + date_text(sig, true);
}

std::string file_row(const ChangedFile& f) {
  const auto& c = f.change;
  std::string status(1, c.status);
  if (c.status == 'R') status += std::to_string(c.similarity) + "%";
  std::string counts = f.counts.binary ? "двоичный файл" : "+" + std::to_string(f.counts.added) + " −" +
                                                               std::to_string(f.counts.removed);
  std::string path = c.status == 'R' ? ui::one_line(c.old_path) + " → " + ui::one_line(c.new_path)
                                     : ui::one_line(c.path());
  return status + "  " + counts + "  " + path;
}

// The part of `line` that differs from `other` (common start and end left out), as [begin, end).
std::pair<std::size_t, std::size_t> changed_part(std::string_view line, std::string_view other) {
  std::size_t b = 0;
  while (b < line.size() && b < other.size() && line[b] == other[b]) ++b;
  std::size_t e = 0;
  while (e < line.size() - b && e < other.size() - b && line[line.size() - 1 - e] == other[other.size() - 1 - e]) ++e;
  return {b, line.size() - e};
}

void diff_lines(const FileDiff& d) {
  // Every hunk line as one row of the list, so a diff of any length draws only what is in view.
  std::vector<std::pair<std::size_t, std::size_t>> at;  // (hunk, line or SIZE_MAX for the header)
  for (std::size_t h = 0; h < d.hunks.size(); ++h) {
    at.emplace_back(h, SIZE_MAX);
    for (std::size_t l = 0; l < d.hunks[h].lines.size(); ++l) at.emplace_back(h, l);
  }
  ImGui::PushFont(ui::face(ui::Face::mono));
  ui::visible_rows(at.size(), [&](std::size_t i) {
    const auto [h, l] = at[i];
    const auto& hunk = d.hunks[h];
    if (l == SIZE_MAX) {
      ui::colored_label(hunk.header(), IM_COL32(0x80, 0xB0, 0xFF, 0xFF));
      return;
    }
    const auto& line = hunk.lines[l];
    char nums[32];
    std::snprintf(nums, sizeof nums, "%6s %6s %c ", line.old_no ? std::to_string(line.old_no).c_str() : "",
                  line.new_no ? std::to_string(line.new_no).c_str() : "", line.origin);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetTextLineHeight();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (line.origin != ' ') {
      const ImU32 bg = line.origin == '+' ? IM_COL32(0x20, 0x50, 0x28, 0xFF) : IM_COL32(0x60, 0x22, 0x22, 0xFF);
      draw->AddRectFilled(pos, ImVec2(pos.x + ImGui::GetContentRegionAvail().x + 4000.0f, pos.y + height), bg);
      // The changed part against the neighbouring line of the other kind, marked brighter.
      const DiffLine* other = nullptr;
      if (line.origin == '-' && l + 1 < hunk.lines.size() && hunk.lines[l + 1].origin == '+')
        other = &hunk.lines[l + 1];
      if (line.origin == '+' && l > 0 && hunk.lines[l - 1].origin == '-') other = &hunk.lines[l - 1];
      if (other) {
        const auto [b, e] = changed_part(line.text, other->text);
        if (b < e) {
          const float x0 = ImGui::CalcTextSize(nums).x + ImGui::CalcTextSize(line.text.data(), line.text.data() + b).x;
          const float w = ImGui::CalcTextSize(line.text.data() + b, line.text.data() + e).x;
          const ImU32 mark = line.origin == '+' ? IM_COL32(0x2E, 0x8A, 0x40, 0xFF) : IM_COL32(0xA0, 0x34, 0x34, 0xFF);
          draw->AddRectFilled(ImVec2(pos.x + x0, pos.y), ImVec2(pos.x + x0 + w, pos.y + height), mark);
        }
      }
    }
    std::string text = nums + line.text;
    if (line.no_newline) text += "  ⏎̸";
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  });
  ImGui::PopFont();
}

void commit_view(State& s) {
  if (!s.selected || *s.selected >= s.rows.size()) {
    ui::space(10);
    ui::label("Выберите коммит.");
    return;
  }
  const Row& row = s.rows[*s.selected];
  if (!row.commit) {
    ui::label(row.text);
    return;
  }
  const Commit& c = *row.commit;
  const float info_height = ImGui::GetContentRegionAvail().y * 0.45f;
  ImGui::BeginChild("commit_info", ImVec2(0, info_height));
  ui::label("Коммит " + c.id.hex(), TextStyle::strong);
  ui::want_glyphs(c.message);
  ui::wrapped_mono_label(c.message);
  ui::label(signature_line("Автор: ", c.author));
  ui::label(signature_line("Коммиттер: ", c.committer));
  std::optional<std::size_t> go_to;
  if (!c.parents.empty()) {
    ui::label(c.parents.size() > 1 ? "Родители (изменения показаны относительно первого):" : "Родитель:");
    for (std::size_t i = 0; i < c.parents.size() && i < 100; ++i) {
      ImGui::PushID(static_cast<int>(i));
      if (ui::button(git::history::short_id(c.parents[i]))) {
        if (auto it = s.row_of.find(c.parents[i]); it != s.row_of.end()) go_to = it->second;
      }
      ImGui::PopID();
      if (i + 1 < c.parents.size() && (i + 1) % 8 != 0) ImGui::SameLine();
    }
    if (c.parents.size() > 100) ui::label("… и ещё " + std::to_string(c.parents.size() - 100), TextStyle::weak);
  }
  ui::separator();
  if (s.files_loading) ui::label("Чтение изменений…", TextStyle::weak);
  if (!s.files_error.empty()) ui::label(s.files_error);
  std::optional<std::size_t> picked;
  for (std::size_t i = 0; i < s.files.size(); ++i) {
    const std::string text = file_row(s.files[i]);
    ui::want_glyphs(text);
    if (ui::selectable(text, s.selected_file == i, static_cast<int>(i))) picked = i;
  }
  ImGui::EndChild();
  ui::separator();
  ImGui::BeginChild("commit_diff", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  if (s.selected_file && *s.selected_file < s.files.size()) {
    const ChangedFile& f = s.files[*s.selected_file];
    if (!s.diff_error.empty()) {
      ui::label(s.diff_error);
    } else if (!s.diff) {
      ui::label("Вычисление различий…", TextStyle::weak);
    } else if (s.diff->binary) {
      ui::label("двоичный файл: " + std::to_string(s.diff->old_size) + " → " + std::to_string(s.diff->new_size) +
                " байт");
    } else if (s.diff->too_large) {
      ui::label("+" + std::to_string(f.counts.added) + " −" + std::to_string(f.counts.removed) +
                ": различия слишком велики для показа");
    } else {
      diff_lines(*s.diff);
    }
  }
  ImGui::EndChild();
  if (go_to) select_commit(s, *go_to);
  if (picked && picked != s.selected_file) {
    s.selected_file = picked;
    start_diff(s);
  }
}

}  // namespace

bool toggles(App& app) {
  State& s = current(app);
  if (!app.kept_repo) return false;
  if (ui::button(s.history ? "Файлы" : "● Файлы")) s.history = false;
  ImGui::SameLine();
  if (ui::button(s.history ? "● История" : "История") && (!s.history || s.path)) {
    s.history = true;
    s.path.reset();
    start_walk(s);
  }
  if (!s.history && app.selected_file && *app.selected_file < app.files.size()) {
    ImGui::SameLine();
    if (ui::button("История файла")) {
      s.history = true;
      s.path = app.files[*app.selected_file].first;
      start_walk(s);
    }
  }
  // A file's history selects its first commit once the rows arrive, with the file selected.
  if (s.history && s.path && !s.selected && !s.rows.empty()) select_commit(s, 0);
  return s.history;
}

void panel(App& app) {
  State& s = current(app);
  ui::PanelLayout rest = ui::PanelLayout::in_current_window();
  rest.left_panel(kHistoryPanel, ui::Scroll::none, [&] { commit_list(s); });
  rest.central(kCommitView, ui::Scroll::none, [&] { commit_view(s); });
  // Moving the selection after the commit's files came in: the diff follows.
  if (s.selected_file && !s.diff && s.diff_error.empty() && s.detail_worker && !s.detail_worker->running())
    start_diff(s);
}

}  // namespace vantrel::desktop::history_view
