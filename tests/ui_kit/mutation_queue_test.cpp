// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/mutation_queue.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "support/raised.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui {
namespace {

using thread_testing::application;
using thread_testing::drain_events;
using thread_testing::Gate;
using thread_testing::pump_until;

const QString kFailure = QString::fromUtf8(MUTATION_FAILURE_MESSAGE.data());

// What the jobs did and what reached the callbacks, in order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> steps;       // on the worker thread
  std::vector<std::string> deliveries;  // on the GUI thread
  std::vector<QThread*> callback_threads;

  void step(const std::string& text) {
    std::lock_guard lock(mutex);
    steps.push_back(text);
  }
  std::vector<std::string> steps_copy() {
    std::lock_guard lock(mutex);
    return steps;
  }
};

class MutationQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { application(); }

  // Submits a job that records its start and end, returns `value` or
  // throws, and logs its delivery.
  int submit(MutationQueue& queue, const std::string& name, bool throws = false, std::shared_ptr<Gate> gate = nullptr) {
    auto journal = journal_;
    return queue.submit(
        [journal, name, throws, gate]() -> std::any {
          journal->step("start " + name);
          if (gate) gate->wait();
          journal->step("end " + name);
          if (throws) throw std::runtime_error("refresh_token=secret-value " + name);
          return std::any(name + " result");
        },
        [journal](std::any result) {
          journal->deliveries.push_back("ok " + std::any_cast<std::string>(result));
          journal->callback_threads.push_back(QThread::currentThread());
        },
        [journal](const QString& message) {
          journal->deliveries.push_back("failed " + message.toStdString());
          journal->callback_threads.push_back(QThread::currentThread());
        });
  }

  std::size_t delivered() const { return journal_->deliveries.size(); }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

TEST_F(MutationQueueTest, RunsJobsOneAtATimeInOrderAndDeliversOnTheGuiThread) {
  QObject owner;
  auto* queue = new MutationQueue(&owner);
  EXPECT_EQ(queue->thread_handle(), nullptr);

  std::vector<int> ids;
  ids.push_back(submit(*queue, "a"));
  ids.push_back(submit(*queue, "b", /*throws=*/true));
  ids.push_back(submit(*queue, "c"));
  // A no-op last: it reports only after every earlier job has.
  ids.push_back(submit(*queue, "drained"));
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
  ASSERT_NE(queue->thread_handle(), nullptr);
  EXPECT_EQ(queue->thread_handle()->parent(), &owner);

  ASSERT_TRUE(pump_until([&] { return delivered() == 4; }));
  EXPECT_EQ(journal_->steps_copy(), (std::vector<std::string>{"start a", "end a", "start b", "end b", "start c",
                                                              "end c", "start drained", "end drained"}));
  // The thrown text never travels: only the fixed sentence does.
  EXPECT_EQ(journal_->deliveries, (std::vector<std::string>{"ok a result", "failed " + kFailure.toStdString(),
                                                            "ok c result", "ok drained result"}));
  for (QThread* thread : journal_->callback_threads) EXPECT_EQ(thread, QThread::currentThread());
  queue->shutdown();
  ASSERT_TRUE(pump_until([&] { return queue->thread_handle() == nullptr; }));
}

TEST_F(MutationQueueTest, ShutdownDuringAJobDeliversNothingAndEndsTheThreadOnTheGuiThread) {
  MutationQueue queue;
  auto gate = std::make_shared<Gate>();
  submit(queue, "running", false, gate);
  submit(queue, "queued");
  ASSERT_TRUE(pump_until([&] { return journal_->steps_copy().size() == 1; }));
  QPointer<QThread> thread = queue.thread_handle();
  ASSERT_FALSE(thread.isNull());
  EXPECT_EQ(thread->parent(), &queue);

  queue.shutdown();
  queue.shutdown();  // a second call does nothing
  gate->open();
  ASSERT_TRUE(pump_until([&] { return thread.isNull(); }));
  drain_events();

  EXPECT_EQ(journal_->steps_copy(), (std::vector<std::string>{"start running", "end running"}));
  EXPECT_TRUE(journal_->deliveries.empty());
  EXPECT_EQ(queue.thread_handle(), nullptr);
  const auto refused = test_support::raised<core::RuntimeError>([&] { submit(queue, "late"); });
  ASSERT_TRUE(refused.has_value());
  EXPECT_STREQ(refused->what(), "Mutation queue is shutting down");
  EXPECT_EQ(queue.thread_handle(), nullptr);
}

TEST_F(MutationQueueTest, ShutdownBeforeFirstUseNeverStartsAThread) {
  QObject owner;
  auto* queue = new MutationQueue(&owner);
  queue->shutdown();
  EXPECT_TRUE(test_support::raised<core::RuntimeError>([&] { submit(*queue, "late"); }).has_value());
  EXPECT_EQ(queue->thread_handle(), nullptr);
  EXPECT_TRUE(owner.findChildren<QThread*>().isEmpty());
}

// A queue subclass that watches its worker, as owners' subclasses may.
class WatchedQueue final : public MutationQueue {
 public:
  using MutationQueue::MutationQueue;
  std::vector<QThread*> worker_destroyed_on;
  int threads_finished = 0;

 protected:
  void ensure_started() override {
    const bool starting = thread_handle() == nullptr;
    MutationQueue::ensure_started();
    if (starting) {
      connect(
          worker(), &QObject::destroyed, this, [this] { worker_destroyed_on.push_back(QThread::currentThread()); },
          Qt::DirectConnection);
    }
  }
  void thread_finished() override {
    ++threads_finished;
    MutationQueue::thread_finished();
  }
};

// The window's quit sweep interrupts every child thread: the worker ends, is
// deleted on the GUI thread, and a queue that was not shut down starts a
// fresh worker on the next submission.
TEST_F(MutationQueueTest, InterruptedWorkerEndsAndTheQueueStartsAgain) {
  QObject owner;
  auto* queue = new WatchedQueue(&owner);
  submit(*queue, "first");
  ASSERT_TRUE(pump_until([&] { return delivered() == 1; }));
  QThread* first_thread = queue->thread_handle();
  ASSERT_NE(first_thread, nullptr);

  first_thread->requestInterruption();
  ASSERT_TRUE(pump_until([&] { return queue->threads_finished == 1; }));
  drain_events();
  EXPECT_EQ(queue->thread_handle(), nullptr);
  EXPECT_EQ(queue->worker_destroyed_on, std::vector<QThread*>{QThread::currentThread()});

  EXPECT_EQ(submit(*queue, "second"), 2);
  ASSERT_TRUE(pump_until([&] { return delivered() == 2; }));
  EXPECT_EQ(journal_->deliveries.back(), "ok second result");
  queue->shutdown();
  ASSERT_TRUE(pump_until([&] { return queue->threads_finished == 2; }));
  drain_events();
  EXPECT_EQ(queue->worker_destroyed_on.size(), 2u);
}

// Between the quit sweep's interruption and the queue forgetting the ended
// thread, a submission is refused: accepted, it would get an id whose
// callbacks never run.
TEST_F(MutationQueueTest, AnInterruptedWorkerRefusesJobsUntilItsThreadIsForgotten) {
  enum class Moment { kLoopStillRunning, kThreadEnded };
  for (const Moment moment : {Moment::kLoopStillRunning, Moment::kThreadEnded}) {
    SCOPED_TRACE(moment == Moment::kThreadEnded ? "thread ended" : "loop still running");
    journal_ = std::make_shared<Journal>();
    QObject owner;
    auto* queue = new WatchedQueue(&owner);
    submit(*queue, "first");
    ASSERT_TRUE(pump_until([&] { return delivered() == 1; }));
    QThread* thread = queue->thread_handle();
    ASSERT_NE(thread, nullptr);

    thread->requestInterruption();
    // Waiting here runs no GUI events: the queue still holds the thread.
    if (moment == Moment::kThreadEnded) {
      ASSERT_TRUE(thread->wait(QDeadlineTimer(10000)));
    }
    ASSERT_EQ(queue->thread_handle(), thread);
    const auto refused = test_support::raised<core::RuntimeError>([&] { submit(*queue, "late"); });
    ASSERT_TRUE(refused.has_value());
    EXPECT_STREQ(refused->what(), "Mutation worker is shutting down");

    ASSERT_TRUE(pump_until([&] { return queue->threads_finished == 1; }));
    drain_events();
    EXPECT_EQ(journal_->deliveries, std::vector<std::string>{"ok first result"});
    // Once the ended thread is forgotten, the next job starts a fresh one.
    submit(*queue, "again");
    ASSERT_TRUE(pump_until([&] { return delivered() == 2; }));
    EXPECT_EQ(journal_->deliveries.back(), "ok again result");
    queue->shutdown();
    ASSERT_TRUE(pump_until([&] { return queue->threads_finished == 2; }));
    drain_events();
  }
}

// A queue destroyed inside a job leaves its thread to finish and delete
// itself instead of tearing down a running thread.
TEST_F(MutationQueueTest, DestroyedQueueLetsTheRunningJobEndOnItsOwn) {
  auto queue = std::make_unique<MutationQueue>();
  auto gate = std::make_shared<Gate>();
  submit(*queue, "running", false, gate);
  ASSERT_TRUE(pump_until([&] { return journal_->steps_copy().size() == 1; }));
  QPointer<QThread> thread = queue->thread_handle();
  queue.reset();
  ASSERT_FALSE(thread.isNull());
  gate->open();
  ASSERT_TRUE(pump_until([&] { return thread.isNull(); }));
  drain_events();
  EXPECT_TRUE(journal_->deliveries.empty());
}

TEST(DrainMutationJobsTest, StopsAfterTheJobInProgressAndDropsTheRest) {
  MutationJobList jobs;
  bool stop = false;
  std::vector<std::string> ran;
  std::vector<std::string> reports;
  jobs.push({1, [&]() -> std::any {
               ran.push_back("1");
               return 1;
             }});
  jobs.push({2, [&]() -> std::any {
               ran.push_back("2");
               throw core::ValueError("server said: no");
             }});
  jobs.push({3, [&]() -> std::any {
               ran.push_back("3");
               stop = true;  // a stop requested while this job runs
               return 3;
             }});
  jobs.push({4, [&]() -> std::any {
               ran.push_back("4");
               return 4;
             }});
  drain_mutation_jobs(
      jobs, [&] { return stop; },
      [&](int id, std::any value) {
        reports.push_back("ok " + std::to_string(id) + "=" + std::to_string(std::any_cast<int>(value)));
      },
      [&](int id, std::string_view message) {
        reports.push_back("failed " + std::to_string(id) + " " + std::string(message));
      },
      std::chrono::milliseconds(1));
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(reports, (std::vector<std::string>{"ok 1=1", "failed 2 " + std::string(MUTATION_FAILURE_MESSAGE)}));
  EXPECT_EQ(jobs.size(), 0u);
  // Nothing drains the list any more: it takes no further job.
  EXPECT_FALSE(jobs.push({5, [] { return std::any(); }}));
}

TEST(DrainMutationJobsTest, AnErrorEscapingTheLoopStillDropsTheWaitingJobs) {
  MutationJobList jobs;
  int runs = 0;
  for (int id = 1; id <= 3; ++id) jobs.push({id, [&]() -> std::any { return ++runs; }});
  EXPECT_THROW(drain_mutation_jobs(
                   jobs, [] { return false; }, [](int, std::any) { throw std::runtime_error("receiver broke"); },
                   [](int, std::string_view) {}, std::chrono::milliseconds(1)),
               std::runtime_error);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(jobs.size(), 0u);
  EXPECT_FALSE(jobs.push({4, [] { return std::any(); }}));
}

TEST(MutationWaitTest, WarmPollsWaitTheIntervalAndAnIdleLoopWaitsLonger) {
  using std::chrono::milliseconds;
  struct Case {
    int empty_polls;
    milliseconds interval;
    MutationIdlePolling idle;
    milliseconds expected;
  };
  const MutationIdlePolling defaults;
  const Case cases[] = {
      {0, kMutationPollInterval, defaults, kMutationPollInterval},
      {kMutationWarmPolls - 1, kMutationPollInterval, defaults, kMutationPollInterval},
      {kMutationWarmPolls, kMutationPollInterval, defaults, kMutationIdleWait},
      {1'000'000, kMutationPollInterval, defaults, kMutationIdleWait},
      {0, milliseconds(0), defaults, milliseconds(1)},                       // never less than 1 ms
      {0, milliseconds(5), {0, milliseconds(300)}, milliseconds(300)},       // no warm polls
      {7, milliseconds(2000), {3, milliseconds(1000)}, milliseconds(2000)},  // never below the interval
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.empty_polls);
    EXPECT_EQ(mutation_wait_after(c.empty_polls, c.interval, c.idle), c.expected);
  }
}

// Once idle, the loop waits long, yet a job or a stop (flag, then close, as
// request_stop does) wakes it at once: an idle wait of 30 s would fail the
// 10 s bounds below.
TEST(DrainMutationJobsTest, AnIdleLoopStillTakesAJobAndStopsAtOnce) {
  MutationJobList jobs;
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  int polls = 0;             // stop predicate calls; -1 once the loop ended
  int polls_at_report = -1;  // when job 1 was reported
  const auto wait_for = [&](const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
  };
  const auto request_stop = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    jobs.close();
  };
  std::thread loop([&] {
    drain_mutation_jobs(
        jobs,
        [&] {
          std::lock_guard lock(mutex);
          ++polls;
          changed.notify_all();
          return stop;
        },
        [&](int, std::any) {
          std::lock_guard lock(mutex);
          polls_at_report = polls;
          changed.notify_all();
        },
        [](int, std::string_view) {}, std::chrono::milliseconds(1), {2, std::chrono::seconds(30)});
    std::lock_guard lock(mutex);
    polls = -1;
    changed.notify_all();
  });
  struct JoinOnExit {
    std::function<void()> stop;
    std::thread& loop;
    ~JoinOnExit() {
      stop();
      loop.join();
    }
  } join_on_exit{request_stop, loop};

  // Each wait is preceded by one predicate call; after the first call and
  // two warm polls the loop sits in the long wait.
  ASSERT_TRUE(wait_for([&] { return polls >= 3; }));
  ASSERT_TRUE(jobs.push({1, [] { return std::any(); }}));
  ASSERT_TRUE(wait_for([&] { return polls_at_report >= 0; }));
  // After a job the loop is warm again for two polls, then idle again.
  ASSERT_TRUE(wait_for([&] { return polls >= polls_at_report + 3; }));
  request_stop();
  EXPECT_TRUE(wait_for([&] { return polls == -1; }));
}

// A worker whose idle wait is an hour still takes a job and stops at once,
// however it is asked to: the hang guards below are far shorter than the
// wait, so a stop that waited for the next poll would fail them.
TEST_F(MutationQueueTest, AnIdleWorkerWakesForAJobAndForEveryStop) {
  enum class Stop { kRequestStop, kQuitSweep, kThreadQuit };
  const std::pair<Stop, const char*> stops[] = {
      {Stop::kRequestStop, "request_stop"},
      {Stop::kQuitSweep, "interruption with the thread's quit"},
      {Stop::kThreadQuit, "the thread's quit alone"},
  };
  for (const auto& [stop, name] : stops) {
    SCOPED_TRACE(name);
    QThread thread;
    auto* worker = new MutationQueueWorker(std::chrono::milliseconds(1), {0, std::chrono::hours(1)});
    worker->moveToThread(&thread);
    QObject receiver;
    std::vector<int> reported;
    bool finished = false;
    QObject::connect(&thread, &QThread::started, worker, &MutationQueueWorker::run);
    QObject::connect(
        worker, &MutationQueueWorker::job_finished, &receiver,
        [&](int job_id, std::any) { reported.push_back(job_id); }, Qt::QueuedConnection);
    QObject::connect(
        worker, &MutationQueueWorker::finished, &receiver, [&] { finished = true; }, Qt::QueuedConnection);
    QObject::connect(worker, &MutationQueueWorker::finished, &thread, &QThread::quit, Qt::DirectConnection);
    thread.start();

    worker->submit(1, [] { return std::any(); });
    ASSERT_TRUE(pump_until([&] { return reported.size() == 1; }));
    // Job 1 is done, so the loop is in (or entering) its hour-long wait.
    worker->submit(2, [] { return std::any(); });
    ASSERT_TRUE(pump_until([&] { return reported.size() == 2; }));

    switch (stop) {
      case Stop::kRequestStop:
        worker->request_stop();
        break;
      case Stop::kQuitSweep:
        thread.requestInterruption();
        thread.quit();
        break;
      case Stop::kThreadQuit:
        thread.quit();
        break;
    }
    EXPECT_TRUE(pump_until([&] { return finished; }));
    EXPECT_TRUE(thread.wait(QDeadlineTimer(10000)));
    EXPECT_EQ(reported, (std::vector<int>{1, 2}));
    if (!thread.isFinished()) {
      worker->request_stop();
      thread.wait();
    }
    delete worker;
  }
}

TEST(MutationQueueWorkerTest, RefusesJobsOnceStopped) {
  MutationQueueWorker worker;
  worker.submit(1, [] { return std::any(); });
  worker.request_stop();
  const auto refused = test_support::raised<core::RuntimeError>([&] { worker.submit(2, [] { return std::any(); }); });
  ASSERT_TRUE(refused.has_value());
  EXPECT_STREQ(refused->what(), "Mutation worker is shutting down");
}

}  // namespace
}  // namespace elvarin::ui
