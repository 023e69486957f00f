// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/raised.h"
#include "ui_kit/thread_test_app.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {
namespace {

using thread_testing::application;
using thread_testing::Gate;
using thread_testing::pump_until;

// Where a worker ended up, kept apart from the worker so it survives it.
struct WorkerRecord {
  std::atomic<QThread*> destroyed_on{nullptr};
  std::atomic<int> thread_changes{0};
  std::atomic<QThread*> lived_on_after_terminal{nullptr};
};

// A worker with two terminal signals (done, failed) and an earlier one
// (progress). run() waits at a gate, then emits what it was told to.
class ProbeWorker final : public QObject {
  Q_OBJECT

 public:
  ProbeWorker(std::shared_ptr<WorkerRecord> record, std::shared_ptr<Gate> gate, bool fail_after_done)
      : record_(std::move(record)), gate_(std::move(gate)), fail_after_done_(fail_after_done) {}
  ~ProbeWorker() override { record_->destroyed_on.store(QThread::currentThread()); }

  bool terminal_connected() const {
    return isSignalConnected(QMetaMethod::fromSignal(&ProbeWorker::done)) ||
           isSignalConnected(QMetaMethod::fromSignal(&ProbeWorker::failed));
  }

 public Q_SLOTS:
  void run() {
    Q_EMIT progress();
    gate_->wait();
    Q_EMIT done(7);
    record_->lived_on_after_terminal.store(thread());
    if (fail_after_done_) Q_EMIT failed();
  }

 Q_SIGNALS:
  void progress();
  void done(int value);
  void failed();

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ThreadChange) record_->thread_changes.fetch_add(1);
    return QObject::event(event);
  }

 private:
  std::shared_ptr<WorkerRecord> record_;
  std::shared_ptr<Gate> gate_;
  bool fail_after_done_;
};

// A GUI-thread receiver of the worker's result (a view, a dialog).
class ResultReceiver final : public QObject {
  Q_OBJECT

 public:
  std::vector<int> values;
  std::vector<QThread*> threads;

 public Q_SLOTS:
  void take(int value) {
    values.push_back(value);
    threads.push_back(QThread::currentThread());
  }
};

// One worker wired the way every owner wires one.
struct WiredWorker {
  QPointer<QThread> thread;
  QPointer<ProbeWorker> worker;
};

WiredWorker wire_and_start(QObject* owner, ResultReceiver* receiver, const std::shared_ptr<WorkerRecord>& record,
                           const std::shared_ptr<Gate>& gate, bool fail_after_done) {
  auto* thread = new QThread(owner);
  auto* worker = new ProbeWorker(record, gate, fail_after_done);
  worker->moveToThread(thread);
  QObject::connect(thread, &QThread::started, worker, &ProbeWorker::run);
  handoff_worker_on_completion(worker, &ProbeWorker::done, &ProbeWorker::failed);
  QObject::connect(worker, &ProbeWorker::done, thread, &QThread::quit, Qt::DirectConnection);
  QObject::connect(worker, &ProbeWorker::failed, thread, &QThread::quit, Qt::DirectConnection);
  QObject::connect(worker, &ProbeWorker::done, receiver, &ResultReceiver::take);
  QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return WiredWorker{thread, worker};
}

struct HandoffCase {
  std::string name;
  bool receiver_survives;
  bool fail_after_done;
};

void PrintTo(const HandoffCase& handoff_case, std::ostream* out) { *out << handoff_case.name; }

class WorkerHandoffTest : public ::testing::TestWithParam<HandoffCase> {
 protected:
  void SetUp() override { application(); }
};

// The worker comes back to the GUI thread at its first terminal signal and is
// deleted there, whether or not the receiver of its result still exists.
TEST_P(WorkerHandoffTest, WorkerReturnsToTheGuiThreadAndIsDeletedThere) {
  QThread* const gui = QThread::currentThread();
  QObject owner;
  auto receiver = std::make_unique<ResultReceiver>();
  auto record = std::make_shared<WorkerRecord>();
  auto gate = std::make_shared<Gate>();
  const WiredWorker wired = wire_and_start(&owner, receiver.get(), record, gate, GetParam().fail_after_done);

  if (!GetParam().receiver_survives) receiver.reset();
  gate->open();
  ASSERT_TRUE(pump_until([&] { return wired.worker.isNull() && wired.thread.isNull(); }));

  EXPECT_EQ(record->lived_on_after_terminal.load(), gui);
  EXPECT_EQ(record->destroyed_on.load(), gui);
  // Moved to its thread once, and back once: a second terminal signal does not move it again.
  EXPECT_EQ(record->thread_changes.load(), 2);
  if (receiver) {
    EXPECT_EQ(receiver->values, std::vector<int>{7});
    EXPECT_EQ(receiver->threads, std::vector<QThread*>{gui});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerHandoffTest,
                         ::testing::Values(HandoffCase{"ReceiverAlive", true, false},
                                           HandoffCase{"ReceiverDestroyedFirst", false, false},
                                           HandoffCase{"TwoTerminalSignals", true, true}),
                         [](const ::testing::TestParamInfo<HandoffCase>& info) { return info.param.name; });

TEST(WorkerHandoffWiringTest, WorkerWithParentIsRefusedBeforeAnythingIsConnected) {
  application();
  QObject parent;
  auto* worker = new ProbeWorker(std::make_shared<WorkerRecord>(), std::make_shared<Gate>(), false);
  worker->setParent(&parent);
  const auto error = test_support::raised<core::RuntimeError>(
      [&] { handoff_worker_on_completion(worker, &ProbeWorker::done, &ProbeWorker::failed); });
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->what(), "A worker must not have a parent before moving between threads");
  EXPECT_FALSE(worker->terminal_connected());
}

// The hand-off step itself, called as the terminal signal would call it.
TEST(WorkerHandoffStepTest, RefusesWhatItCannotDoAndLeavesTheWorkerWhereItIs) {
  application();
  QThread* const gui = QThread::currentThread();
  QThread elsewhere;
  QThread running;
  running.start();

  struct Case {
    std::string name;
    QThread* worker_on;
    const QThread* captured;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"already on the application thread", gui, gui, std::nullopt},
      {"application thread replaced", &elsewhere, &running, "The application thread changed before worker completion"},
      // Called from the GUI thread for a worker living on another one: Qt refuses the move.
      {"move refused", &running, gui, "Could not return the completed worker to the application thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto worker = std::make_unique<QObject>();
    worker->moveToThread(c.worker_on);
    if (c.failure) {
      const auto error = test_support::raised<core::RuntimeError>(
          [&] { move_worker_to_application_thread(worker.get(), c.captured); });
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->what(), *c.failure);
    } else {
      move_worker_to_application_thread(worker.get(), c.captured);
    }
    EXPECT_EQ(worker->thread(), c.worker_on);
    // Destroyed where it lives, as Qt requires.
    if (c.worker_on == &running) worker.release()->deleteLater();
  }
  running.quit();
  running.wait();
}

}  // namespace
}  // namespace elvarin::ui

#include "worker_test.moc"
