#pragma once
// Cancellation and progress of one long task, shared by the window's thread (which asks for a
// stop and reads how far the task is) and the one worker thread that runs it (which checks for
// the stop and reports). Checking and counting are relaxed atomics, so a task may report after
// every object it handles at no measurable cost; the step text takes a lock and is meant for the
// few moments a task moves to another step.
//
// A TaskControl is made by whoever starts the task and must outlive the worker's use of it
// (share it, e.g. through std::shared_ptr). None of its functions fails or throws, except
// set_text and snapshot, which copy a string and may throw std::bad_alloc.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace vantrel::desktop {

// What the window shows of a running task.
struct TaskProgress {
  std::string text;         // the current step, as the status line words it
  std::uint64_t done = 0;   // units handled so far (bytes, objects, files)
  std::uint64_t total = 0;  // units in all; 0 when the size is not known
  bool cancelled = false;   // a stop has been asked
};

class TaskControl {
 public:
  TaskControl() = default;
  TaskControl(const TaskControl&) = delete;
  TaskControl& operator=(const TaskControl&) = delete;

  // Any thread: asks the task to stop. The task sees it at its next check; asking twice is harmless.
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  // Worker: true once a stop has been asked.
  [[nodiscard]] bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

  // Worker: a new step; resets the counters to "nothing done of an unknown total".
  void set_text(std::string text) {
    {
      const std::lock_guard lock(text_mutex_);
      text_ = std::move(text);
    }
    done_.store(0, std::memory_order_relaxed);
    total_.store(0, std::memory_order_relaxed);
  }
  // Worker: the size of the current step (0: unknown) and how much of it is done.
  void set_total(std::uint64_t total) noexcept { total_.store(total, std::memory_order_relaxed); }
  void set_done(std::uint64_t done) noexcept { done_.store(done, std::memory_order_relaxed); }
  void add_done(std::uint64_t n) noexcept { done_.fetch_add(n, std::memory_order_relaxed); }

  // Window's thread: the step and counters as they are now (the counters may be a moment apart).
  [[nodiscard]] TaskProgress snapshot() const {
    TaskProgress p;
    {
      const std::lock_guard lock(text_mutex_);
      p.text = text_;
    }
    p.done = done_.load(std::memory_order_relaxed);
    p.total = total_.load(std::memory_order_relaxed);
    p.cancelled = cancelled();
    return p;
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  mutable std::mutex text_mutex_;
  std::string text_;
};

namespace task_detail {
inline thread_local TaskControl* t_current = nullptr;
}  // namespace task_detail

// The task the calling thread works for, or null: for code far below the task's entry that
// counts progress or checks for a stop (the object source of an open) without every layer in
// between passing the control on. Set for a stretch of code with TaskScope. Never fails.
[[nodiscard]] inline TaskControl* current_task() noexcept { return task_detail::t_current; }

// Makes `control` (not owned; may be null) the calling thread's current task until the scope
// ends, then restores the previous one. Scopes nest.
class TaskScope {
 public:
  explicit TaskScope(TaskControl* control) noexcept : previous_(task_detail::t_current) {
    task_detail::t_current = control;
  }
  ~TaskScope() { task_detail::t_current = previous_; }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

 private:
  TaskControl* previous_;
};

}  // namespace vantrel::desktop
