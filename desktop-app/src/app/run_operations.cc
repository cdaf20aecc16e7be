// Where the operations run: each on the worker, on a copy of the fields it reads, its outcome
// moved into App at the start of a frame. App itself is touched only on the window's thread.
#include <new>
#include <string>
#include <utility>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/app/worker.h"
#include "vantrel_desktop/core/bulk_frees.h"
#include "vantrel_desktop/core/task_control.h"

namespace vantrel::desktop {
namespace {

// Shown as soon as an operation starts, until its first step names itself.
constexpr char kConnecting[] = "Подключение к Orvo Drive…";
constexpr char kRefreshing[] = "Обновление списка репозиториев…";
constexpr char kOpening[] = "Открытие репозитория…";
// When no thread can be started for an operation.
constexpr char kNoThread[] = "Не удалось запустить операцию: нет ресурсов для нового потока.";

}  // namespace

App App::operation_copy() const {
  App copy(services_);
  copy.gateway_url = gateway_url;
  copy.drive_url = drive_url;
  copy.token = token;
  copy.user = user;
  copy.repos = repos;
  copy.selected = selected;
  copy.status = status;
  return copy;
}

void App::step_status(std::string text) {
  status = std::move(text);
  if (TaskControl* task = current_task()) task->set_text(status);
}

void App::take_open_outcome(App& done) {
  selected = std::move(done.selected);
  {
    const BulkFreesScope bulk;  // the old list is repository content, freed as the open frees its own
    files = std::move(done.files);
    file_bytes = std::move(done.file_bytes);
    listing = std::move(done.listing);
  }
  selected_file = done.selected_file;
  head_commit = std::move(done.head_commit);
  kept_repo = std::move(done.kept_repo);
  status = std::move(done.status);
}

bool App::operation_running() const noexcept { return running_ != Running::none; }
bool App::opening() const noexcept { return running_ == Running::open; }

std::optional<TaskProgress> App::operation_progress() const {
  if (!worker_) return std::nullopt;
  return worker_->progress();
}

// Starts `run` (one of the guarded operations, on the worker's copy) with `first_step` shown,
// and hands back `land`, which moves the copy's outcome into App, unless the task was cancelled.
template <class Run, class Land>
void App::start_operation(Running kind, const char* first_step, Run run, Land land) {
  if (!worker_) worker_ = std::make_unique<Worker<App>>();
  auto started = worker_->start([copy = operation_copy(), first_step, run = std::move(run),
                                 land = std::move(land)](WorkerContext<App>& cx) mutable -> Worker<App>::Apply {
    const TaskScope scope(&cx.control());
    cx.control().set_text(first_step);
    run(copy);
    if (cx.cancelled()) return nullptr;
    return [done = std::move(copy), land = std::move(land)](App& app) mutable {
      land(app, done);
      app.running_ = Running::none;
    };
  });
  running_ = started ? kind : Running::none;
  if (!started) status = kNoThread;
}

void App::start_connect() {
  start_operation(
      Running::connect, kConnecting, [](App& copy) { copy.connect_guarded(); },
      [](App& app, App& done) {
        // A failed connect leaves token, user and the list as they were; only success changes them.
        app.token = std::move(done.token);
        app.user = std::move(done.user);
        app.repos = std::move(done.repos);
        app.status = std::move(done.status);
      });
}

void App::start_refresh_repos() {
  start_operation(
      Running::refresh, kRefreshing, [](App& copy) { copy.refresh_repos_guarded(); },
      [](App& app, App& done) {
        app.repos = std::move(done.repos);
        app.status = std::move(done.status);
      });
}

void App::start_open_repo(const std::string& id) {
  // The view of the repository is reset at once (as the open's first step does), so that the
  // window shows the chosen repository with no files while the open runs.
  selected = id;
  {
    const BulkFreesScope bulk;
    files.clear();
    files.shrink_to_fit();
    file_bytes.clear();
    file_bytes.shrink_to_fit();
    listing.reset();
  }
  selected_file.reset();
  head_commit.reset();
  kept_repo.reset();  // the previous repository's key is wiped here
  start_operation(
      Running::open, kOpening,
      [id](App& copy) {
        copy.open_repo_guarded(id);
        const TaskControl* task = current_task();
        if (copy.files.empty() || (task && task->cancelled())) return;
        try {
          copy.listing = prepare_listing(copy.files);
        } catch (const std::bad_alloc&) {
          // Without it the panel builds the tree itself, in its first frame.
        }
      },
      [](App& app, App& done) { app.take_open_outcome(done); });
}

void App::cancel_operation() {
  if (running_ == Running::none) return;
  // The worker's thread may still be inside a request or between two objects: it is left to end
  // on its own, and nothing it hands back lands. App is left as the failure of the operation
  // leaves it: a connect or a refresh changes nothing but the status; an open keeps `selected`
  // and has no files, which it emptied when it started.
  if (worker_) worker_->abandon();
  running_ = Running::none;
  status = kCancelledStatus;
}

void App::poll_operation() {
  if (worker_) {
    worker_->poll(*this);
    // A task that ended without an outcome (it cannot: every operation catches what it meets)
    // must not leave the buttons disabled.
    if (!worker_->running()) running_ = Running::none;
  }
}

void App::wait_for_operation() {
  if (worker_) worker_->wait(*this);
  running_ = Running::none;
}

void App::connect() {
  start_connect();
  wait_for_operation();
}

void App::refresh_repos() {
  start_refresh_repos();
  wait_for_operation();
}

void App::open_repo(const std::string& id) {
  start_open_repo(id);
  wait_for_operation();
}

}  // namespace vantrel::desktop
