// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/discovery_qt_ports.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui {
namespace {

using thread_testing::application;
using thread_testing::drain_events;
using thread_testing::Gate;
using thread_testing::pump_until;

// What ran where, shared with worker threads.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<QThread*> threads;

  void add(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    threads.push_back(QThread::currentThread());
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
  bool has(const std::string& event) {
    const auto seen = copy();
    return std::find(seen.begin(), seen.end(), event) != seen.end();
  }
};

// Reports itself through the delivery port when it dies without running,
// as discovery's jobs do.
class DropReporter {
 public:
  DropReporter(DiscoveryDeliver deliver, std::shared_ptr<Journal> journal)
      : deliver_(std::move(deliver)), journal_(std::move(journal)) {}
  ~DropReporter() {
    if (ran_) return;
    auto journal = journal_;
    deliver_([journal] { journal->add("dropped"); });
  }
  void run() {
    ran_ = true;
    journal_->add("ran");
  }

 private:
  DiscoveryDeliver deliver_;
  std::shared_ptr<Journal> journal_;
  std::atomic<bool> ran_{false};
};

class DiscoveryQtPortsTest : public ::testing::Test {
 protected:
  void SetUp() override { application(); }
  std::function<void()> mark(const std::string& event) {
    return [journal = journal_, event] { journal->add(event); };
  }
  QList<QTimer*> timers(QObject& owner) { return owner.findChildren<QTimer*>(); }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

TEST_F(DiscoveryQtPortsTest, SubmittedJobsRunOneAfterAnotherOnTheQueuesWorker) {
  QObject owner;
  auto* queue = new MutationQueue(&owner);
  elvarin::pairing::DiscoveryPorts ports;
  install_discovery_qt_ports(ports, queue, &owner);
  ASSERT_TRUE(ports.submit && ports.schedule && ports.deliver);
  for (const char* name : {"first", "second", "third"}) ports.submit(mark(name));
  ASSERT_TRUE(pump_until([&] { return journal_->copy().size() == 3; }));
  EXPECT_EQ(journal_->copy(), (std::vector<std::string>{"first", "second", "third"}));
  for (QThread* thread : journal_->threads) {
    EXPECT_EQ(thread, queue->thread_handle());
    EXPECT_NE(thread, QThread::currentThread());
  }
  queue->shutdown();
  ASSERT_TRUE(pump_until([&] { return queue->thread_handle() == nullptr; }));
}

TEST_F(DiscoveryQtPortsTest, AJobTheQueueDropsUnrunReportsThroughDeliver) {
  QObject owner;
  auto* queue = new MutationQueue(&owner);
  const DiscoverySubmit submit = discovery_submit(queue);
  const DiscoveryDeliver deliver = discovery_deliver(&owner);
  auto gate = std::make_shared<Gate>();
  submit([journal = journal_, gate] {
    journal->add("blocking");
    gate->wait();
  });
  auto reporter = std::make_shared<DropReporter>(deliver, journal_);
  submit([reporter] { reporter->run(); });
  reporter.reset();
  ASSERT_TRUE(pump_until([&] { return journal_->has("blocking"); }));
  queue->shutdown();
  gate->open();
  ASSERT_TRUE(pump_until([&] { return journal_->has("dropped"); }));
  EXPECT_FALSE(journal_->has("ran"));
  EXPECT_EQ(journal_->threads.back(), QThread::currentThread()) << "the report lands on the GUI thread";
}

TEST_F(DiscoveryQtPortsTest, SubmitAfterTheQueueIsGoneOrShutDownRaisesAndDropsTheJobUnrun) {
  QObject owner;
  const DiscoveryDeliver deliver = discovery_deliver(&owner);
  auto* queue = new MutationQueue(&owner);
  const DiscoverySubmit submit = discovery_submit(queue);
  queue->shutdown();
  EXPECT_THROW(submit(mark("after shutdown")), core::RuntimeError);
  delete queue;
  auto reporter = std::make_shared<DropReporter>(deliver, journal_);
  try {
    submit([reporter] { reporter->run(); });
    ADD_FAILURE() << "a job was taken by a queue that is gone";
  } catch (const core::RuntimeError& error) {
    EXPECT_STREQ(error.what(), "The pairing worker is gone.");
  }
  reporter.reset();
  ASSERT_TRUE(pump_until([&] { return journal_->has("dropped"); }));
  EXPECT_FALSE(journal_->has("after shutdown"));
}

TEST_F(DiscoveryQtPortsTest, AWakeIsOnePreciseSingleShotTimerRoundedUpToWholeMilliseconds) {
  struct Case {
    double seconds;
    int milliseconds;
  };
  const std::vector<Case> cases = {{1.5, 1500},
                                   {0.0001, 1},
                                   {180.0, 180000},
                                   {-3.0, 0},
                                   {std::nan(""), 0},
                                   {std::numeric_limits<double>::infinity(), 0},
                                   {1e12, std::numeric_limits<int>::max()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    QObject owner;
    const auto wake = discovery_schedule(&owner)(c.seconds, [] {});
    const auto armed = timers(owner);
    ASSERT_EQ(armed.size(), 1);
    EXPECT_EQ(armed[0]->interval(), c.milliseconds);
    EXPECT_TRUE(armed[0]->isSingleShot());
    EXPECT_EQ(armed[0]->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(armed[0]->isActive());
    wake->cancel();
    EXPECT_FALSE(armed[0]->isActive());
  }
}

TEST_F(DiscoveryQtPortsTest, AWakeFiresOnceOnTheOwnersThreadAndMayBeCancelledAfterwards) {
  QObject owner;
  const auto wake = discovery_schedule(&owner)(0, mark("fired"));
  EXPECT_TRUE(journal_->copy().empty()) << "never inside the call";
  ASSERT_TRUE(pump_until([&] { return journal_->has("fired"); }));
  ASSERT_TRUE(pump_until([&] { return timers(owner).empty(); }));
  wake->cancel();
  wake->cancel();
  drain_events();
  EXPECT_EQ(journal_->copy(), std::vector<std::string>{"fired"});
  EXPECT_EQ(journal_->threads[0], QThread::currentThread());
}

TEST_F(DiscoveryQtPortsTest, ACancelledDroppedOrOwnerlessWakeNeverFires) {
  QObject owner;
  const DiscoverySchedule schedule = discovery_schedule(&owner);
  const auto cancelled = schedule(0, mark("cancelled"));
  cancelled->cancel();
  cancelled->cancel();
  auto dropped = schedule(0, mark("dropped"));
  dropped.reset();
  auto* gone = new QObject;
  const DiscoverySchedule gone_schedule = discovery_schedule(gone);
  const auto orphaned = gone_schedule(0, mark("owner gone"));
  delete gone;
  orphaned->cancel();
  const auto late = gone_schedule(0, mark("armed after the owner went"));
  const auto witness = schedule(0, mark("witness"));
  ASSERT_TRUE(pump_until([&] { return journal_->has("witness"); }));
  drain_events();
  EXPECT_EQ(journal_->copy(), std::vector<std::string>{"witness"});
  late->cancel();
}

TEST_F(DiscoveryQtPortsTest, DeliveryRunsOnTheOwnersThreadFromAnyThreadNeverInsideTheCall) {
  QObject owner;
  const DiscoveryDeliver deliver = discovery_deliver(&owner);
  deliver(mark("from the GUI thread"));
  EXPECT_TRUE(journal_->copy().empty());
  std::thread worker([&] { deliver(mark("from a worker")); });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return journal_->copy().size() == 2; }));
  EXPECT_EQ(journal_->copy(), (std::vector<std::string>{"from the GUI thread", "from a worker"}));
  for (QThread* thread : journal_->threads) EXPECT_EQ(thread, QThread::currentThread());
}

TEST_F(DiscoveryQtPortsTest, DeliveryDoesNothingOnceItsOwnerIsGone) {
  auto* owner = new QObject;
  const DiscoveryDeliver deliver = discovery_deliver(owner);
  auto held = std::make_shared<int>(0);
  deliver([held, journal = journal_] { journal->add("waiting when the owner went"); });
  delete owner;
  EXPECT_EQ(held.use_count(), 1) << "the waiting callback went with its owner";
  std::thread worker([&] { deliver(mark("queued from a worker after")); });
  worker.join();
  deliver(mark("queued after"));
  QObject other;
  discovery_deliver (&other)(mark("witness"));
  ASSERT_TRUE(pump_until([&] { return journal_->has("witness"); }));
  drain_events();
  EXPECT_EQ(journal_->copy(), std::vector<std::string>{"witness"});
}

}  // namespace
}  // namespace elvarin::ui
