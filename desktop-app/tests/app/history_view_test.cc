// The history view, headless: the toggles, the commit list with its marker rows, one commit's
// changed files and a file's diff, all read from the map an open keeps, on the view's workers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/core/kept_repo.h"
#include "vantrel_testkit/git_fixture.h"
#include "vantrel_testkit/seal.h"
#include "vantrel_testkit/temp_dir.h"
#include "vantrel_testkit/view_harness.h"

namespace vantrel::desktop {
namespace {

namespace fs = std::filesystem;
using testkit::ViewHarness;

// Matches a drawn text whole, not as a substring, so an expected row must include its marker,
// counts and spacing exactly.
bool has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Used in failure messages; the brackets show where each drawn text begins and ends.
std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const auto& t : texts) all += "[" + t + "] ";
  return all;
}

// Draws frames until `done` holds for the texts drawn (the workers hand their results over
// between frames), for at most a few seconds.
bool frames_until(ViewHarness& h, App& app, const std::function<bool(const std::vector<std::string>&)>& done) {
  // Each pass draws one frame before testing, so a condition that already holds costs one frame.
  // One that never holds costs 500 sleeps of 10 ms, five seconds plus the drawing.
  for (int i = 0; i < 500; ++i) {
    h.frame(app);
    if (done(h.texts())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A three-commit repository and its sealed objects. Tests may alter `sealed` first and then call
// app(), which fills the open's map from it.
struct History {
  testkit::TempDir dir;
  testkit::SealedGitRepo sealed;
  std::vector<std::string> ids;  // newest first

  History() {
    const std::string d = dir.path().string();
    (void)testkit::run_git(d, {"init", "-q"});
    auto commit = [&](const std::string& name, const std::string& text, const std::string& msg) {
      std::ofstream(fs::path(d) / name, std::ios::binary) << text;
      (void)testkit::run_git(d, {"add", "-A"});
      (void)testkit::run_git(d, {"commit", "-q", "-m", msg});
    };
    // The three commits fix the counts the tests expect: three lines added (+3 −0), then one line
    // replaced (+1 −1), then a binary file.
    commit("a.txt", "one\ntwo\nthree\n", "First commit");
    commit("a.txt", "one\n2\nthree\n", "Second commit");
    // The length is given because the content starts with a NUL byte; without it the string would
    // be empty and the file would not have 3 bytes.
    commit("b.bin", std::string("\0\1\2", 3), "Third commit");
    // Sealed only after the last commit, so that the head is "Third commit", as app() states.
    sealed = *testkit::seal_git_history(d);
    auto log = testkit::run_git(d, {"rev-list", "HEAD"});
    // Each id is 40 hex digits and a newline, hence the step of 41: ids start at 0, 41 and 82. The
    // bound counts only the 40 digits, so the last id needs no newline after it.
    for (std::size_t at = 0; at + 40 <= log->size(); at += 41) ids.push_back(log->substr(at, 40));
  }

  // Builds the state an open leaves behind, without the objects whose keys are in `drop`; `sealed`
  // itself keeps them.
  App app(const std::vector<std::string>& drop = {}) {
    App a;
    a.token = "token";
    a.selected = "repo";
    a.head_commit = HeadCommit{.id = sealed.head.hex(), .author = "Fixture Author", .message = "Third commit"};
    a.files = {{"a.txt", "one\n2\nthree\n"}};
    MapSource source;
    for (const auto& [key, bytes] : sealed.sealed)
      if (std::find(drop.begin(), drop.end(), key) == drop.end()) source.objects.emplace(key, bytes);
    a.kept_repo = std::make_shared<KeptRepo>(KeptRepo{std::move(source), testkit::open_dek(sealed.keys), sealed.head});
    return a;
  }
};

// Must equal the drawn row character for character: seven digits of the id, the subject, then
// author and time in UTC without seconds.
std::string row(const std::string& id, const std::string& subject) {
  // The fixture's author and date (1700000000 +0000).
  return id.substr(0, 7) + "  " + subject + "  — Fixture Author, 2023-11-14 22:13";
}

TEST(HistoryView, ListsCommitsShowsChangesAndDiff) {
  History h;
  App app = h.app();
  ViewHarness view;
  view.frames(app, 3);
  ASSERT_TRUE(has(view.texts(), "● Файлы")) << joined(view.texts());
  ASSERT_TRUE(view.click(app, "История"));
  // The oldest commit comes last in the list, so once its row is drawn the two newer ones can be
  // checked without waiting.
  ASSERT_TRUE(frames_until(view, app, [&](const auto& t) { return has(t, row(h.ids[2], "First commit")); }));
  const auto texts = view.texts();
  EXPECT_TRUE(has(texts, row(h.ids[0], "Third commit")));
  EXPECT_TRUE(has(texts, row(h.ids[1], "Second commit")));

  ASSERT_TRUE(view.click(app, row(h.ids[0], "Third commit")));
  ASSERT_TRUE(frames_until(view, app, [](const auto& t) { return has(t, "A  двоичный файл  b.bin"); }));
  ASSERT_TRUE(view.click(app, "A  двоичный файл  b.bin"));
  // The file does not exist in the parent commit, so its old size is 0.
  ASSERT_TRUE(frames_until(view, app, [](const auto& t) { return has(t, "двоичный файл: 0 → 3 байт"); }));

  ASSERT_TRUE(view.click(app, row(h.ids[1], "Second commit")));
  ASSERT_TRUE(frames_until(view, app, [](const auto& t) { return has(t, "M  +1 −1  a.txt"); }));
  ASSERT_TRUE(view.click(app, "M  +1 −1  a.txt"));
  // Both versions of a.txt have three lines and the change is on the second, so one hunk covers
  // the whole file.
  ASSERT_TRUE(frames_until(view, app, [](const auto& t) { return has(t, "@@ -1,3 +1,3 @@"); }));

  // A parent clicked selects its row.
  ASSERT_TRUE(view.click(app, h.ids[2].substr(0, 7)));
  // The first commit has no parent to compare with, so all three lines count as added.
  ASSERT_TRUE(frames_until(view, app, [](const auto& t) { return has(t, "A  +3 −0  a.txt"); }));

  ASSERT_TRUE(view.click(app, "Файлы"));
  view.frame(app);
  EXPECT_TRUE(has(view.texts(), "● Файлы")) << joined(view.texts());
}

TEST(HistoryView, MissingAndUnreadCommitsAreRows) {
  History h;
  {
    App app = h.app({h.ids[1]});  // the middle commit is not in the map
    ViewHarness view;
    view.frames(app, 3);
    ASSERT_TRUE(view.click(app, "История")) << joined(view.texts());
    EXPECT_TRUE(frames_until(view, app, [&](const auto& t) {
      return has(t, "История обрывается: нет коммита " + h.ids[1].substr(0, 7) + ".");
    }));
  }
  {
    // Despite its name, this holds the intact bytes, put back at the end of the block.
    auto broken = h.sealed.sealed[h.ids[1]];
    // One flipped bit makes decryption fail while the key stays in the map, so the row reports an
    // unread commit, not a missing one.
    h.sealed.sealed[h.ids[1]].back() ^= 1;
    App app = h.app();
    ViewHarness view;
    view.frames(app, 3);
    ASSERT_TRUE(view.click(app, "История"));
    EXPECT_TRUE(frames_until(view, app, [&](const auto& t) {
      return has(t, "Коммит " + h.ids[1].substr(0, 7) +
                        " не прочитан: decryption failed (wrong key or tampered ciphertext).");
    }));
    h.sealed.sealed[h.ids[1]] = broken;
  }
}

TEST(HistoryView, FileHistoryListsTheCommitsThatTouchIt) {
  History h;
  App app = h.app();
  // Index 0 is a.txt, the only entry app() puts in `files`.
  app.selected_file = 0;
  ViewHarness view;
  view.frames(app, 3);
  ASSERT_TRUE(view.click(app, "История файла"));
  ASSERT_TRUE(frames_until(view, app, [&](const auto& t) { return has(t, row(h.ids[2], "First commit")); }));
  const auto texts = view.texts();
  EXPECT_TRUE(has(texts, row(h.ids[1], "Second commit")));
  // The third commit adds only b.bin. Its absence means something because the oldest row has
  // already been drawn.
  EXPECT_FALSE(has(texts, row(h.ids[0], "Third commit")));
  // The newest commit of the file opens with the file selected.
  EXPECT_TRUE(frames_until(view, app, [](const auto& t) { return has(t, "@@ -1,3 +1,3 @@"); }));
}

}  // namespace
}  // namespace vantrel::desktop
