// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/session/egress_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/error.h"
#include "session_test_support.h"

namespace elvarin::api {
namespace {

using namespace std::chrono_literals;

// Drives the gate that decides whether outgoing transmissions may start, through its readers,
// writers and generation counter. A reader takes a slot and remembers the generation it was
// admitted at; a transmission asked for at that generation is refused once a revocation has moved
// the counter or while a revoking writer is present. A revocation also runs the aborts of
// transmissions still open. The threaded cases poll the gate's own counters before each next step,
// so the order they check comes from observed state.
const EgressGate::Timeout kUnlimited = std::nullopt;
// With a reader inside, a writer given this limit reports timed_out; it still queues behind an
// active writer.
const EgressGate::Timeout kNoWait = std::chrono::duration<double>(0.0);

TEST(EgressGateTest, EveryRevocationInvalidatesEarlierAdmissions) {
  EgressGate gate;
  // The temporary reader gives its slot back at the end of this statement, so just the number is
  // kept.
  const EgressGate::Generation admitted = gate.reader().generation();
  EXPECT_TRUE(gate.transmission(admitted).granted());
  gate.revoke();
  EXPECT_EQ(gate.generation(), admitted + 1);
  EXPECT_FALSE(gate.transmission(admitted).granted());
  EXPECT_TRUE(gate.transmission(admitted + 1).granted());
}

TEST(EgressGateTest, WaitingWriterKeepsNewReadersOutButANestedReaderProceeds) {
  EgressGate gate;
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](std::string event) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(event));
  };

  // Held in an optional so the slot can be released partway through the test.
  std::optional<EgressGate::Reader> held(gate.reader());
  std::thread writer([&] {
    EgressGate::Writer scope = gate.writer(kUnlimited, /*revoke=*/false);
    // Noted while the writer scope is alive, so the late reader cannot record itself first.
    note("writer");
  });
  // The writer must be queued before the late reader starts, or that reader could get a slot at
  // once.
  wait_for([&] { return gate.waiting_writers() == 1; });

  std::thread late_reader([&] {
    EgressGate::Reader scope = gate.reader();
    note("reader");
  });
  wait_for([&] { return gate.waiting_readers() == 1; });

  {
    // This thread already holds a slot, so it may nest one despite the writer.
    EgressGate::Reader nested = gate.reader();
    EXPECT_EQ(gate.reader_slots(), 2u);
  }
  EXPECT_TRUE(order.empty());
  held.reset();
  writer.join();
  late_reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(EgressGateTest, CancelFieldSendsReturnsAtOnceAndRefusesTheReadersNextOperation) {
  EgressGate gate;
  EgressGate::Reader reader = gate.reader();
  {
    EgressGate::Writer cancel = gate.writer(kNoWait, /*revoke=*/true);
    EXPECT_TRUE(cancel.timed_out());
    EXPECT_FALSE(cancel.result().granted());
    // While the revoking writer is present nothing is granted, even at the new generation.
    EXPECT_FALSE(gate.transmission(gate.generation()).granted());
  }
  // The writer is gone by now, so the refusal comes from the reader's old generation alone: 0
  // against 1.
  EXPECT_FALSE(gate.transmission(reader.generation()).granted());
}

TEST(EgressGateTest, RevocationRunsTheAbortOfAnAdmittedTransmission) {
  EgressGate gate;
  auto socket = std::make_shared<FakeLiveSocket>();
  std::atomic<bool> granted{false};
  // Starts as true so the final check passes only if the sender stored a refusal.
  std::atomic<bool> still_granted_after{true};

  std::thread sender([&] {
    EgressGate::Reader reader = gate.reader();
    {
      EgressGate::Transmission send = gate.transmission(reader.generation(), [socket] { socket->close(); });
      granted = send.granted();
      socket->block_until_closed();  // a socket write blocked until the abort shuts it
    }
    still_granted_after = gate.transmission(reader.generation()).granted();
  });
  // Revoking before the abort is registered would leave nothing to close the socket and wake the
  // sender.
  wait_for([&] { return gate.registered_aborts() == 1; });

  // An unlimited revoking writer: revokes first, then waits for the reader to leave.
  EgressGate::Writer writer = gate.writer(kUnlimited, /*revoke=*/true);
  sender.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(socket->closes(), 1);
  EXPECT_FALSE(still_granted_after);
  EXPECT_FALSE(writer.timed_out());
  EXPECT_EQ(gate.registered_aborts(), 0u);
}

TEST(EgressGateTest, AnEndedTransmissionsAbortNeverRuns) {
  EgressGate gate;
  int aborts = 0;
  {
    EgressGate::Transmission send = gate.transmission(gate.generation(), [&] { ++aborts; });
    EXPECT_TRUE(send.granted());
  }
  gate.revoke();
  EXPECT_EQ(aborts, 0);
}

TEST(EgressGateTest, AFailingAbortDoesNotStopTheOthers) {
  EgressGate gate;
  int ran = 0;
  // A fresh gate is at generation 0. The optionals keep both transmissions open, so both aborts
  // are still registered at the revocation.
  std::optional<EgressGate::Transmission> first(gate.transmission(0, [] { throw std::runtime_error("x"); }));
  std::optional<EgressGate::Transmission> second(gate.transmission(0, [&] { ++ran; }));
  gate.revoke();
  EXPECT_EQ(ran, 1);
}

TEST(EgressGateTest, TimedOutNonRevokingWriterWaitsForActiveWritersButNotReaders) {
  EgressGate gate;
  std::atomic<bool> release_reader{false};
  std::thread reader_thread([&] {
    // The slot belongs to another thread, so the writers below are not nested inside a reader of
    // their own.
    EgressGate::Reader slot = gate.reader();
    wait_for([&] { return release_reader.load(); });
  });
  wait_for([&] { return gate.reader_slots() == 1; });

  std::optional<EgressGate::Writer> active(gate.writer(kNoWait, /*revoke=*/true));
  ASSERT_TRUE(active->timed_out());  // the reader was still there
  // A writer that timed out on readers still counts as active until its scope ends, which is what
  // holds back the next writer.
  ASSERT_EQ(gate.active_writers(), 1u);

  std::atomic<bool> entered{false};
  std::optional<EgressWriter> outcome;
  std::thread refresh_storage([&] {
    EgressGate::Writer scope = gate.writer(kNoWait, /*revoke=*/false);
    outcome = scope.result();
    entered = true;
  });
  wait_for([&] { return gate.waiting_writers() == 1; });
  EXPECT_FALSE(entered);
  active.reset();
  refresh_storage.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(gate.reader_slots(), 1u);  // it went ahead past the reader
  release_reader = true;
  reader_thread.join();
}

TEST(EgressGateTest, UncontendedWriterIsGrantedAndRevokingMovesTheGeneration) {
  EgressGate gate;
  {
    EgressGate::Writer writer = gate.writer(kNoWait, /*revoke=*/false);
    EXPECT_TRUE(writer.result().granted());
  }
  EXPECT_EQ(gate.generation(), 0u);
  {
    // A negative limit is no obstacle when nobody is in the way.
    EgressGate::Writer writer = gate.writer(std::chrono::duration<double>(-1.0), /*revoke=*/true);
    EXPECT_TRUE(writer.result().granted());
  }
  EXPECT_EQ(gate.generation(), 1u);
  EXPECT_EQ(gate.active_writers(), 0u);
  EXPECT_EQ(gate.waiting_writers(), 0u);
}

TEST(EgressGateTest, AnUnlimitedWriterInsideAReaderFailsInsteadOfWaitingForItself) {
  EgressGate gate;
  EgressGate::Reader reader = gate.reader();
  // The wait could never end, since this thread's own slot blocks it. The throw leaves no queued
  // writer and no revocation behind.
  EXPECT_THROW(gate.writer(kUnlimited), core::RuntimeError);
  EXPECT_EQ(gate.waiting_writers(), 0u);
  EXPECT_EQ(gate.generation(), 0u);
  EXPECT_TRUE(gate.writer(kNoWait).timed_out());
}

TEST(EgressGateTest, TheSessionWriterBoundIsTwoSeconds) {
  EXPECT_EQ(EGRESS_WRITER_TIMEOUT_SECONDS, std::chrono::duration<double>(2.0));
}

}  // namespace
}  // namespace elvarin::api
