// The worker's threads and hand-over queue (see worker.h).
#include "vantrel_desktop/app/worker.h"

#include <system_error>

#include "vantrel_desktop/ui/window.h"

namespace vantrel::desktop {

void wake_window_from_worker() noexcept { wake_window(); }

namespace worker_detail {

void push(Run& run, ErasedApply apply, bool final) {
  {
    const std::lock_guard lock(run.mutex);
    run.queue.push_back(std::move(apply));
    if (final) run.has_result = true;
  }
  run.changed.notify_all();
  if (run.wake) run.wake();
}

Core::Core(std::function<void()> wake) : wake_(std::move(wake)) {}

Core::~Core() {
  retire_current();
  for (Thread& t : retired_) t.run->control->cancel();
  // Each jthread joins as it goes; the tasks have their flags raised.
  retired_.clear();
}

std::shared_ptr<TaskControl> Core::start(std::move_only_function<void(Run&)> body) {
  retire_current();
  try {
    auto run = std::make_shared<Run>();
    run->wake = wake_;
    std::jthread thread([run, b = std::move(body)]() mutable {
      try {
        b(*run);
      } catch (...) {
        // Documented: a task that throws ends with nothing applied.
      }
      {
        const std::lock_guard lock(run->mutex);
        run->ended = true;
      }
      run->changed.notify_all();
      if (run->wake) run->wake();
    });
    current_ = std::move(run);
    current_thread_ = std::move(thread);
    return current_->control;
  } catch (const std::system_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Core::cancel() noexcept {
  if (current_) current_->control->cancel();
}

std::shared_ptr<TaskControl> Core::control() const { return current_ ? current_->control : nullptr; }

void Core::retire_current() noexcept {
  if (!current_) return;
  current_->control->cancel();
  // Reserving can fail only for want of memory; then the thread is joined here instead of later.
  try {
    retired_.push_back(Thread{std::move(current_), std::move(current_thread_)});
  } catch (...) {
    current_thread_ = std::jthread();  // joins
  }
  current_.reset();
  current_thread_ = std::jthread();
}

void Core::reap() {
  std::erase_if(retired_, [](Thread& t) {
    bool ended = false;
    {
      const std::lock_guard lock(t.run->mutex);
      ended = t.run->ended;
    }
    // Past `ended` the thread only wakes the window and returns: joining does not wait on the task.
    if (ended && t.thread.joinable()) t.thread.join();
    return ended;
  });
}

bool Core::poll(void* target) {
  bool applied = false;
  reap();
  while (current_) {
    const std::shared_ptr<Run> run = current_;
    ErasedApply item;
    bool last = false;
    {
      const std::lock_guard lock(run->mutex);
      if (run->queue.empty()) {
        if (!run->ended) break;
        last = true;  // ended with nothing (more) to hand back
      } else {
        item = std::move(run->queue.front());
        run->queue.pop_front();
        last = run->has_result && run->queue.empty();
      }
    }
    // Idle before the result is applied, so the apply may start the next task.
    if (last) retire_current();
    if (item) {
      item(target);
      applied = true;
    }
    if (last) break;
  }
  return applied;
}

void Core::wait(void* target) {
  while (current_) {
    const std::shared_ptr<Run> run = current_;
    {
      std::unique_lock lock(run->mutex);
      run->changed.wait(lock, [&] { return !run->queue.empty() || run->ended; });
    }
    poll(target);
  }
  // A caller that waits wants nothing left running: the retired threads end too.
  for (Thread& t : retired_) t.thread = std::jthread();
  retired_.clear();
}

}  // namespace worker_detail
}  // namespace vantrel::desktop
