#pragma once
// Worker: runs one long task at a time beside the window, so the window keeps drawing and taking
// input while a request, a decryption or a search runs.
//
// The rule it keeps: the state the window draws (App, a view's state) is read and written on the
// window's thread only. A task therefore works on its own copies of its inputs and hands back
// what it found as callables ("applies") that the window's thread runs on that state at the start
// of a frame, from poll(). A task may hand back intermediate batches (post) before its one final
// result; both arrive in the order they were made.
//
//   Worker<App> worker;                                  // a member of whatever owns the state
//   worker.start([in = copy_of_inputs](WorkerContext<App>& cx) -> Worker<App>::Apply {
//     cx.control().set_text("Загрузка…");
//     for (...) { if (cx.cancelled()) return [](App& a) { a.status = "Операция отменена."; };
//                 cx.post([batch](App& a) { ... }); }  // optional
//     return [result](App& a) { ... };                  // applied once, on the window's thread
//   });
//   ...
//   worker.poll(app);  // at the top of every frame
//
// Starting a task while one runs cancels the running one: its flag is raised, nothing it posted
// or returns is applied any more, and its thread is retired and joined later by poll() once it
// has ended, so the window's thread never waits for a task that has not yet seen its flag.
// cancel() raises the flag of the running task but keeps it current: the task is expected to end
// soon with a result that says it was cancelled, and that result is applied.
//
// Each task runs on a std::jthread of its own. The worker wakes the window (wake_window) after
// every post and when a task ends, so a window waiting for input draws the next frame at once.
//
// Threads: every member function is for the thread that owns the worker (the window's thread),
// except the WorkerContext a task is given, which is for the task's thread. Destroying the worker
// cancels every task it has and joins their threads; it waits for tasks that do not check their
// flag, so tasks must check it between steps of bounded length.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "vantrel_desktop/core/task_control.h"

namespace vantrel::desktop {

namespace worker_detail {

// The target-independent part: threads, the hand-over queue and the wake. Applies are stored
// with the target's type erased; Worker<Target> restores it.
using ErasedApply = std::move_only_function<void(void*)>;

// One task's shared state between its thread and the worker.
struct Run {
  std::shared_ptr<TaskControl> control = std::make_shared<TaskControl>();
  std::mutex mutex;
  std::condition_variable changed;   // a post or the end, for wait()
  std::deque<ErasedApply> queue;     // batches, then the final result, in order
  bool ended = false;                // the task returned (or threw); set under `mutex`
  bool has_result = false;           // the task returned a result (last entry of `queue`)
  std::function<void()> wake;
};

class Core {
 public:
  explicit Core(std::function<void()> wake);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Retires the running task (if any) and starts `body` on a new thread. Returns the new task's
  // control, or null when no thread could be started (then nothing runs and nothing is applied).
  [[nodiscard]] std::shared_ptr<TaskControl> start(std::move_only_function<void(Run&)> body);
  void cancel() noexcept;
  void abandon() noexcept { retire_current(); }
  [[nodiscard]] bool running() const noexcept { return current_ != nullptr; }
  [[nodiscard]] std::shared_ptr<TaskControl> control() const;
  // Applies what the current task handed back so far to `target`; reaps retired threads.
  bool poll(void* target);
  // Blocks until the current task has ended, applying what it hands back meanwhile.
  void wait(void* target);
  [[nodiscard]] std::size_t retired_count() const noexcept { return retired_.size(); }

 private:
  struct Thread {
    std::shared_ptr<Run> run;
    std::jthread thread;
  };
  void retire_current() noexcept;
  void reap();

  std::function<void()> wake_;
  std::shared_ptr<Run> current_;
  std::jthread current_thread_;
  std::vector<Thread> retired_;
};

// Hands a batch or the result to the window's thread (task's thread). May throw std::bad_alloc.
void push(Run& run, ErasedApply apply, bool final);

}  // namespace worker_detail

// The window's thread's default wake: makes a window that waits for input draw a frame soon
// (see ui/window.h); does nothing when no window is open.
void wake_window_from_worker() noexcept;

// What a task sees of its worker, on the task's thread.
template <class Target>
class WorkerContext {
 public:
  using Apply = std::move_only_function<void(Target&)>;
  explicit WorkerContext(worker_detail::Run& run) : run_(run) {}

  // Cancellation flag, progress counters and step text of this task.
  [[nodiscard]] TaskControl& control() const noexcept { return *run_.control; }
  [[nodiscard]] const std::shared_ptr<TaskControl>& control_ptr() const noexcept { return run_.control; }
  [[nodiscard]] bool cancelled() const noexcept { return run_.control->cancelled(); }
  // Queues `batch` to be applied on the window's thread before anything posted later; dropped
  // if the task has been superseded by then. Wakes the window. May throw std::bad_alloc.
  void post(Apply batch) {
    worker_detail::push(run_, [f = std::move(batch)](void* t) mutable { f(*static_cast<Target*>(t)); }, false);
  }

 private:
  worker_detail::Run& run_;
};

template <class Target>
class Worker {
 public:
  // Applied on the window's thread to the state the worker serves. Must not throw.
  using Apply = std::move_only_function<void(Target&)>;
  // Runs on the task's thread with its own copies of its inputs; returns the one final result.
  // A task should not throw: an exception that escapes it ends the task with nothing applied.
  using Task = std::move_only_function<Apply(WorkerContext<Target>&)>;

  // `wake` is called on the task's thread after each post and when a task ends.
  explicit Worker(std::function<void()> wake = wake_window_from_worker) : core_(std::move(wake)) {}

  // Cancels and retires the running task, then starts `task` on a thread of its own. Returns the
  // new task's control (to show its progress or cancel it), or null when no thread could be
  // started: then `task` is dropped and nothing runs.
  [[nodiscard]] std::shared_ptr<TaskControl> start(Task task) {
    return core_.start([t = std::move(task)](worker_detail::Run& run) mutable {
      WorkerContext<Target> cx(run);
      Apply result = t(cx);
      if (result) {
        worker_detail::push(run, [f = std::move(result)](void* p) mutable { f(*static_cast<Target*>(p)); }, true);
      }
    });
  }
  // Asks the running task to stop; it stays current and its result is still applied.
  void cancel() noexcept { core_.cancel(); }
  // Retires the running task as start() does, without starting another: its flag is raised,
  // nothing it hands back is applied any more, and poll() joins its thread once it has ended.
  // The owner then sets its state as the cancelled task would have left it.
  void abandon() noexcept { core_.abandon(); }
  // True from start() until the task's end has been seen by poll() (its result applied).
  [[nodiscard]] bool running() const noexcept { return core_.running(); }
  // The running task's control, or null.
  [[nodiscard]] std::shared_ptr<TaskControl> control() const { return core_.control(); }
  // The running task's step and counters, or nothing when idle.
  [[nodiscard]] std::optional<TaskProgress> progress() const {
    auto c = core_.control();
    if (!c) return std::nullopt;
    return c->snapshot();
  }

  // Window's thread, at the start of a frame: applies to `target` the batches posted since the
  // last call and the final result once the task has ended; joins threads of retired tasks
  // that have ended. Never waits for a task. Returns true when anything was applied. An apply may
  // start a new task on this worker.
  bool poll(Target& target) { return core_.poll(&target); }
  // Blocks until the running task has ended and everything it handed back has been applied to
  // `target`. For tests and tools that want an operation's outcome at once; the window never
  // calls it.
  void wait(Target& target) { core_.wait(&target); }

  // Retired tasks whose threads have not been joined yet (tests).
  [[nodiscard]] std::size_t retired_count() const noexcept { return core_.retired_count(); }

 private:
  worker_detail::Core core_;
};

}  // namespace vantrel::desktop
