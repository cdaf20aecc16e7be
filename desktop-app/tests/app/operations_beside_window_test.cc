// The operations run beside the window: App changes only when the window's thread polls, the
// running step shows as progress, a cancel leaves App as the operation's failure does (with the
// cancel status) and the cancelled worker stops soon, and a second open replaces the first.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/core/keystore_cache.h"
#include "vantrel_testkit/scoped_env.h"
#include "vantrel_testkit/shapes.h"
#include "vantrel_testkit/temp_dir.h"
#include "vantrel_testkit/test_server.h"
#include "vantrel_testkit/view_harness.h"

namespace vantrel::desktop {
namespace {

using namespace std::chrono_literals;
using testkit::Reply;

constexpr char kToken[] = "tok";
constexpr char kCancelButton[] = "Отмена";

std::string opened_status(std::size_t files) {
  return "Расшифровано локально файлов: " + std::to_string(files) + " — сервер отдал только шифротекст.";
}

class OperationsBesideWindow : public ::testing::Test {
 public:
  void SetUp() override {
    env.set("ORVO_HOME", home.path().string());
    static const testkit::OpenTexts large_texts = testkit::wide_folder(40'000);  // made once: sealing takes a while
    large = large_texts;
    serve("small", small);
    serve("large", large);
    drive.on("/healthz", Reply::text("ok"));
    drive.on("/agent/session", Reply::text(std::string("{\"token\":\"") + kToken + "\",\"user\":\"ann\"}"));
    gateway.on("/v1/repos", Reply::text("[]"));
  }

  void serve(const std::string& id, const testkit::OpenTexts& texts) {
    drive.on("/agent/keys/" + id, Reply::text(testkit::device_key_json(texts.device_key)));
    gateway.on("/v1/repos/" + id + "/epochs/0", Reply::text(texts.bundle));
    gateway.on("/v1/repos/" + id + "/objects", Reply::text(texts.object_map));
  }

  App make_app() {
    App app(AppServices{});
    app.gateway_url = gateway.url();
    app.drive_url = drive.url();
    app.token = kToken;
    app.user = "ann";
    app.repos = {Repo{.id = "small", .head = small.head}, Repo{.id = "large", .head = large.head}};
    app.status = "before";
    return app;
  }

  // The window's loop in miniature: polls until `done` holds or five seconds pass.
  static bool frames_until(App& app, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      app.poll_operation();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  static bool step_is(const App& app, const std::string& text) {
    const auto p = app.operation_progress();
    return p && p->text == text;
  }

  testkit::TempDir home;
  testkit::ScopedEnv env{"ORVO_HOME"};
  testkit::OpenTexts small = testkit::wide_folder(3);
  testkit::OpenTexts large;
  testkit::TestServer drive;
  testkit::TestServer gateway;
};

TEST_F(OperationsBesideWindow, OpenShowsItsStepsAndLandsOnlyWhenPolled) {
  Reply slow = Reply::text(small.object_map);
  slow.chunk_size = 64;
  slow.chunk_delay = 10ms;
  gateway.on("/v1/repos/small/objects", slow);
  App app = make_app();
  app.files = {{"old", "text"}};
  app.selected_file = 0;

  app.start_open_repo("small");
  // The view is reset at once; the status waits for the outcome.
  EXPECT_TRUE(app.operation_running());
  EXPECT_EQ(app.selected, "small");
  EXPECT_TRUE(app.files.empty());
  EXPECT_FALSE(app.selected_file);
  EXPECT_EQ(app.status, "before");

  // The download shows as bytes of the announced length.
  ASSERT_TRUE(frames_until(app, [&] {
    const auto p = app.operation_progress();
    return p && p->text == "Загрузка карты объектов…" && p->done > 0 && p->total == small.object_map.size();
  }));
  EXPECT_EQ(app.status, "before");
  EXPECT_TRUE(app.files.empty());

  ASSERT_TRUE(frames_until(app, [&] { return !app.operation_running(); }));
  EXPECT_EQ(app.status, opened_status(3));
  EXPECT_EQ(app.files.size(), 3u);
  EXPECT_EQ(app.selected, "small");
  EXPECT_FALSE(app.operation_progress());
  // The panel's tree came with the files, made beside the window for this very listing.
  ASSERT_TRUE(app.listing);
  EXPECT_EQ(app.listing->files, app.files.data());
  EXPECT_EQ(app.listing->count, 3u);
  EXPECT_EQ(app.listing->tree.rows().size(), 3u);
}

// Each row holds the open (or connect) in one place and cancels it there.
struct CancelRow {
  const char* name;
  std::function<void(OperationsBesideWindow&)> hold;
  bool connect;
  const char* repo;
  const char* step;  // the progress text at which to cancel
};

// Test reports show the row's name, not its bytes.
void PrintTo(const CancelRow& row, std::ostream* out) { *out << row.name; }

class CancelAt : public OperationsBesideWindow, public ::testing::WithParamInterface<CancelRow> {};

TEST_P(CancelAt, LeavesAppAsAFailureAndTheWorkerStopsSoon) {
  const CancelRow& row = GetParam();
  row.hold(*this);
  App app = make_app();
  if (row.connect) {
    app.token.reset();
    app.repos = {Repo{.id = "kept"}};
    app.start_connect();
  } else {
    app.start_open_repo(row.repo);
  }
  ASSERT_TRUE(frames_until(app, [&] { return step_is(app, row.step); }))
      << "never reached " << row.step << "; at " << (app.operation_progress() ? app.operation_progress()->text : "");
  if (std::string(row.step) == "Расшифровка объектов…") {
    // Well inside the decryption: some objects opened, not all.
    ASSERT_TRUE(frames_until(app, [&] {
      const auto p = app.operation_progress();
      return !p || (p->total > 0 && p->done > 100);
    }));
    ASSERT_TRUE(app.operation_running()) << "the open ended before it could be cancelled";
  }

  app.cancel_operation();
  // At once, on the window's thread: nothing to wait for.
  EXPECT_FALSE(app.operation_running());
  EXPECT_EQ(app.status, kCancelledStatus);
  if (row.connect) {
    EXPECT_FALSE(app.token);
    EXPECT_EQ(app.user, "ann");
    ASSERT_EQ(app.repos.size(), 1u);
    EXPECT_EQ(app.repos[0].id, "kept");
  } else {
    EXPECT_EQ(app.selected, row.repo);
    EXPECT_TRUE(app.files.empty());
    EXPECT_FALSE(app.selected_file);
    EXPECT_FALSE(app.head_commit);
  }

  // The abandoned worker notices within a moment, wherever it was held, and hands back nothing.
  const auto before = std::chrono::steady_clock::now();
  app.wait_for_operation();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
  app.poll_operation();
  EXPECT_EQ(app.status, kCancelledStatus);
  EXPECT_TRUE(app.files.empty());
  if (std::string(row.step) == "Получение device-ключа у Orvo Drive…") {
    EXPECT_FALSE(keystore_cache::backend::load(row.repo)) << "a key cached after the cancel";
  }
}

Reply stalled(std::string body) {
  Reply r = Reply::text(std::move(body));
  r.stall_after = 100;  // a little, then silence
  return r;
}

const CancelRow kCancelRows[] = {
    {"agent_key_request",
     [](OperationsBesideWindow& t) {
       Reply r = Reply::text(testkit::device_key_json(t.small.device_key));
       r.header_delay = 30s;
       t.drive.on("/agent/keys/small", r);
     },
     false, "small", "Получение device-ключа у Orvo Drive…"},
    {"object_map_download",
     [](OperationsBesideWindow& t) { t.gateway.on("/v1/repos/small/objects", stalled(t.small.object_map)); }, false,
     "small", "Загрузка карты объектов…"},
    {"decryption", [](OperationsBesideWindow&) {}, false, "large", "Расшифровка объектов…"},
    {"session_request",
     [](OperationsBesideWindow& t) {
       Reply r = Reply::text("{\"token\":\"x\"}");
       r.never_answer = true;
       t.drive.on("/agent/session", r);
     },
     true, "", "Получение сессии Orvo Drive…"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CancelAt, ::testing::ValuesIn(kCancelRows),
                         [](const ::testing::TestParamInfo<CancelRow>& row) { return std::string(row.param.name); });

TEST_F(OperationsBesideWindow, ASecondOpenReplacesTheRunningOneAndOnlyItsOutcomeLands) {
  gateway.on("/v1/repos/large/objects", stalled(large.object_map));
  App app = make_app();
  app.start_open_repo("large");
  ASSERT_TRUE(frames_until(app, [&] { return step_is(app, "Загрузка карты объектов…"); }));
  app.start_open_repo("small");
  EXPECT_EQ(app.selected, "small");
  ASSERT_TRUE(frames_until(app, [&] { return !app.operation_running(); }));
  EXPECT_EQ(app.status, opened_status(3));
  EXPECT_EQ(app.files.size(), 3u);
  app.wait_for_operation();  // the first one's thread ends too
  app.poll_operation();
  EXPECT_EQ(app.selected, "small");
  EXPECT_EQ(app.files.size(), 3u);
}

TEST_F(OperationsBesideWindow, ConnectStepsShowWhileTheyRun) {
  Reply r = Reply::text("{\"token\":\"tok\",\"user\":\"bob\"}");
  r.header_delay = 300ms;
  drive.on("/agent/session", r);
  App app = make_app();
  app.token.reset();
  app.start_connect();
  ASSERT_TRUE(frames_until(app, [&] { return step_is(app, "Получение сессии Orvo Drive…"); }));
  EXPECT_FALSE(app.token);
  ASSERT_TRUE(frames_until(app, [&] { return !app.operation_running(); }));
  EXPECT_EQ(app.status, "Подключено через Orvo Drive: bob");
  EXPECT_EQ(app.token, "tok");
  EXPECT_TRUE(app.repos.empty());
}

// The window while an open runs: the status bar shows the step with "Отмена", the buttons that
// would start another operation do nothing, another repository's entry replaces the open, and
// Escape cancels it.
TEST_F(OperationsBesideWindow, StatusBarShowsTheStepAndEscapeCancels) {
  gateway.on("/v1/repos/small/objects", stalled(small.object_map));
  gateway.on("/v1/repos/large/objects", stalled(large.object_map));
  testkit::ViewHarness h;
  App app = make_app();
  h.frames(app, 2);
  ASSERT_TRUE(h.click(app, "small", ui::WidgetKind::selectable));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!h.find("Загрузка карты объектов…", ui::WidgetKind::label)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the step never showed";
    std::this_thread::sleep_for(2ms);
    h.frame(app);
  }
  EXPECT_TRUE(h.find(kCancelButton, ui::WidgetKind::button));
  EXPECT_FALSE(h.find("before", ui::WidgetKind::label)) << "the status bar shows the step instead";

  EXPECT_FALSE(h.click(app, "Обновить", ui::WidgetKind::button)) << "disabled while the open runs";
  ASSERT_EQ(h.started().size(), 1u);
  ASSERT_TRUE(h.click(app, "large", ui::WidgetKind::selectable)) << "another entry replaces the open";
  ASSERT_EQ(h.started().size(), 2u);
  EXPECT_EQ(app.selected, "large");
  EXPECT_TRUE(app.operation_running());

  h.press_key(app, ImGuiKey_Escape);
  EXPECT_FALSE(app.operation_running());
  EXPECT_EQ(app.status, kCancelledStatus);
  h.frame(app);
  EXPECT_TRUE(h.find(kCancelledStatus, ui::WidgetKind::label));
  EXPECT_FALSE(h.find(kCancelButton, ui::WidgetKind::button));
  app.wait_for_operation();
}

}  // namespace
}  // namespace vantrel::desktop
