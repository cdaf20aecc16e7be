// One window frame of the history view, headless (ImGui without a GPU), against the frame of
// the same window showing the files: the commit list of 100,000 commits, and one commit whose
// diff shows close to the most lines a diff keeps for showing. The history is made in memory
// (sealed commits on one small tree), opened through the view as the window does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "vantrel_core_git/history.h"
#include "vantrel_core_git/line_diff.h"
#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/core/kept_repo.h"
#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/seal.h"
#include "vantrel_testkit/view_harness.h"

namespace {

using namespace vantrel;

struct Built {
  testkit::RepoKeys keys = testkit::make_repo_keys();
  desktop::MapSource source;
  std::string head;
  std::string put(std::string_view kind, const std::string& content) {
    return put(kind, std::vector<std::uint8_t>(content.begin(), content.end()));
  }
  std::string put(std::string_view kind, const std::vector<std::uint8_t>& bytes) {
    const std::string id = testkit::git_object_id(kind, bytes);
    source.objects[id] = testkit::seal_object(keys.dek, id, bytes);
    return id;
  }
};

std::string tree_of(Built& b, const std::string& file_text) {
  const std::string blob = b.put("blob", file_text);
  return b.put("tree", testkit::tree_bytes({{"100644", "big.txt", blob}}));
}

desktop::App app_for(Built& b) {
  desktop::App app;
  app.token = "token";
  app.selected = "bench";
  app.head_commit = desktop::HeadCommit{.id = b.head, .author = "Bench", .message = "head"};
  app.files = {{"big.txt", "x\n"}};
  auto head = git::oid_from_hex(b.head);
  app.kept_repo = std::make_shared<desktop::KeptRepo>(
      desktop::KeptRepo{std::move(b.source), testkit::open_dek(b.keys), *head});
  return app;
}

// Frames until `done` holds, at most a minute.
template <class F>
bool frames_until(testkit::ViewHarness& h, desktop::App& app, F&& done) {
  for (int i = 0; i < 6000; ++i) {
    h.frame(app);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool shows(const testkit::ViewHarness& h, std::string_view text) { return h.find(text) != nullptr; }

void time_frames(benchmark::State& state, testkit::ViewHarness& h, desktop::App& app) {
  for (auto _ : state) h.frame(app);
}

// 100,000 commits in a line, each on the same tree.
void BM_CommitListFrame(benchmark::State& state) {
  Built b;
  const std::string tree = tree_of(b, "x\n");
  std::string parent;
  for (int i = 0; i < 100'000; ++i) {
    const std::string date = std::to_string(1'600'000'000 + i);
    parent = b.put("commit", testkit::commit_text(tree, parent.empty() ? std::vector<std::string>{}
                                                                       : std::vector<std::string>{parent},
                                                  "Commit " + std::to_string(i) + "\n",
                                                  "Bench <b@example.com> " + date + " +0000",
                                                  "Bench <b@example.com> " + date + " +0000"));
  }
  b.head = parent;
  desktop::App app = app_for(b);
  testkit::ViewHarness h;
  h.frames(app, 3);
  if (!state.range(0)) return time_frames(state, h, app);  // the files, for the empty frame
  if (!h.click(app, "История")) return state.SkipWithError("no history toggle");
  const auto reading = [&] {
    const auto t = h.texts();
    return std::any_of(t.begin(), t.end(), [](const std::string& x) { return x.starts_with("Чтение истории…"); });
  };
  if (!frames_until(h, app, [&] { return !reading(); })) return state.SkipWithError("the walk did not end");
  // Scrolled to the middle of the list, as someone reading it would be.
  h.wheel(app, ImVec2(150, 300), -50000.0f);
  time_frames(state, h, app);
}

// One commit whose diff shows about 90,000 lines (a 4 MiB file with every 20th line changed).
void BM_DiffFrame(benchmark::State& state) {
  Built b;
  std::string before, after;
  for (int i = 0; i < 90'000; ++i) {
    const std::string line = "    value = compute(" + std::to_string(i) + ", table[index]);  // step\n";
    before += line;
    after += i % 20 == 0 ? "    value = compute(" + std::to_string(i) + ", other[index]);  // changed\n" : line;
  }
  const std::string t1 = tree_of(b, before), t2 = tree_of(b, after);
  const std::string sig = "Bench <b@example.com> 1600000000 +0000";
  const std::string root = b.put("commit", testkit::commit_text(t1, {}, "Root\n", sig, sig));
  b.head = b.put("commit", testkit::commit_text(t2, {root}, "Big change\n", sig, sig));
  desktop::App app = app_for(b);
  testkit::ViewHarness h;
  h.frames(app, 3);
  if (!h.click(app, "История")) return state.SkipWithError("no history toggle");
  const std::string row = b.head.substr(0, 7) + "  Big change  — Bench, 2020-09-13 12:26";
  if (!frames_until(h, app, [&] { return shows(h, row); })) return state.SkipWithError("no row");
  if (!h.click(app, row)) return state.SkipWithError("row not clicked");
  const std::string file = "M  +4500 −4500  big.txt";
  if (!frames_until(h, app, [&] { return shows(h, file); })) return state.SkipWithError("no changed file");
  if (!h.click(app, file)) return state.SkipWithError("file not clicked");
  if (!frames_until(h, app, [&] {
        const std::vector<std::string> texts = h.texts();  // one copy: begin and end of the same list
        return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("@@ "); });
      }))
    return state.SkipWithError("no diff shown");
  h.wheel(app, ImVec2(600, 500), -20000.0f);
  time_frames(state, h, app);
}

BENCHMARK(BM_CommitListFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DiffFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
