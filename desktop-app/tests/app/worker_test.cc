// The worker's hand-over: results reach the target only through poll on the owning thread, in
// the order they were made; a superseded task's output is dropped and its thread is reaped
// without the owner waiting for it; cancel keeps the task current so its result still lands.
#include "vantrel_desktop/app/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::desktop {
namespace {

using namespace std::chrono_literals;

struct Target {
  std::vector<std::string> log;
  std::thread::id applied_on;
};
using W = Worker<Target>;

// Polls until `done` or two seconds pass; the owner's frame loop in miniature.
template <class Pred>
bool poll_until(W& w, Target& t, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    w.poll(t);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Worker, BatchesThenResultAppliedInOrderOnThePollingThreadOnly) {
  std::atomic<int> wakes{0};
  W w([&] { ++wakes; });
  Target t;
  std::latch posted(1);
  std::latch may_finish(1);
  auto control = w.start([&](WorkerContext<Target>& cx) -> W::Apply {
    cx.control().set_text("step");
    cx.control().set_total(3);
    for (int i = 0; i < 3; ++i) {
      cx.post([i](Target& x) { x.log.push_back("batch " + std::to_string(i)); });
      cx.control().add_done(1);
    }
    posted.count_down();
    may_finish.wait();
    return [](Target& x) {
      x.log.push_back("result");
      x.applied_on = std::this_thread::get_id();
    };
  });
  ASSERT_NE(control, nullptr);
  posted.wait();
  // Nothing lands without poll, whatever the task has done.
  EXPECT_TRUE(t.log.empty());
  EXPECT_TRUE(w.running());
  const auto progress = w.progress();
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->text, "step");
  EXPECT_EQ(progress->done, 3u);
  EXPECT_EQ(progress->total, 3u);

  EXPECT_TRUE(w.poll(t));
  EXPECT_EQ(t.log, (std::vector<std::string>{"batch 0", "batch 1", "batch 2"}));
  EXPECT_TRUE(w.running());  // the result is still to come
  may_finish.count_down();
  ASSERT_TRUE(poll_until(w, t, [&] { return !w.running(); }));
  EXPECT_EQ(t.log.back(), "result");
  EXPECT_EQ(t.applied_on, std::this_thread::get_id());
  EXPECT_FALSE(w.progress());
  EXPECT_GE(wakes.load(), 4);  // three posts and the result at least
}

TEST(Worker, StartingAnotherRetiresTheRunningTaskWithoutWaitingAndDropsItsOutput) {
  W w([] {});
  Target t;
  std::latch release_first(1);
  std::atomic<bool> first_saw_cancel{false};
  auto first = w.start([&](WorkerContext<Target>& cx) -> W::Apply {
    cx.post([](Target& x) { x.log.push_back("first batch"); });
    release_first.wait();  // a task that is stuck where it cannot check its flag
    first_saw_cancel = cx.cancelled();
    cx.post([](Target& x) { x.log.push_back("first late batch"); });
    return [](Target& x) { x.log.push_back("first result"); };
  });
  ASSERT_NE(first, nullptr);

  const auto before = std::chrono::steady_clock::now();
  auto second = w.start([](WorkerContext<Target>&) -> W::Apply {
    return [](Target& x) { x.log.push_back("second result"); };
  });
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);  // did not join the stuck task
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->cancelled());
  EXPECT_FALSE(second->cancelled());

  ASSERT_TRUE(poll_until(w, t, [&] { return !w.running(); }));
  EXPECT_EQ(t.log, std::vector<std::string>{"second result"});
  // The second one's thread is reaped once it has ended; the stuck one is kept, not joined.
  ASSERT_TRUE(poll_until(w, t, [&] { return w.retired_count() == 1; }));

  release_first.count_down();
  ASSERT_TRUE(poll_until(w, t, [&] { return w.retired_count() == 0; }));
  EXPECT_TRUE(first_saw_cancel);
  EXPECT_EQ(t.log, std::vector<std::string>{"second result"});
}

TEST(Worker, CancelKeepsTheTaskCurrentAndItsCancelledResultLands) {
  W w([] {});
  Target t;
  auto control = w.start([](WorkerContext<Target>& cx) -> W::Apply {
    while (!cx.cancelled()) std::this_thread::sleep_for(1ms);
    return [](Target& x) { x.log.push_back("cancelled"); };
  });
  ASSERT_NE(control, nullptr);
  w.cancel();
  EXPECT_TRUE(w.running());
  w.wait(t);
  EXPECT_FALSE(w.running());
  EXPECT_EQ(t.log, std::vector<std::string>{"cancelled"});
}

TEST(Worker, ResultMayStartTheNextTaskAndAThrowingTaskEndsWithNothingApplied) {
  W w([] {});
  Target t;
  auto first = w.start([&w](WorkerContext<Target>&) -> W::Apply {
    return [&w](Target& x) {
      x.log.push_back("first");
      auto next = w.start([](WorkerContext<Target>&) -> W::Apply {
        return [](Target& y) { y.log.push_back("chained"); };
      });
      if (!next) x.log.push_back("no thread");
    };
  });
  ASSERT_NE(first, nullptr);
  w.wait(t);
  EXPECT_EQ(t.log, (std::vector<std::string>{"first", "chained"}));

  auto throwing = w.start([](WorkerContext<Target>& cx) -> W::Apply {
    cx.post([](Target& x) { x.log.push_back("before throw"); });
    throw std::runtime_error("task failed");
  });
  ASSERT_NE(throwing, nullptr);
  w.wait(t);
  EXPECT_FALSE(w.running());
  EXPECT_EQ(t.log.back(), "before throw");
}

TEST(Worker, DestroyingCancelsAndJoinsEveryTask) {
  std::atomic<int> ended{0};
  {
    W w([] {});
    for (int i = 0; i < 3; ++i) {
      auto c = w.start([&](WorkerContext<Target>& cx) -> W::Apply {
        while (!cx.cancelled()) std::this_thread::sleep_for(1ms);
        ++ended;
        return nullptr;
      });
      ASSERT_NE(c, nullptr);
    }
  }
  EXPECT_EQ(ended.load(), 3);
}

}  // namespace
}  // namespace vantrel::desktop
