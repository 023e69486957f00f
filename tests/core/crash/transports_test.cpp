// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "core/crash/consent_aware_transport.h"
#include "core/crash/event_only_transport.h"
#include "fake_crash_transport.h"
#include "support/fake_clock.h"

namespace elvarin::core::crash {
namespace {

using json::Value;
using namespace std::chrono_literals;

// Exercises two envelope stages separately: one reduces a mixed envelope to its events and hands
// them to a sink, the other queues envelopes and sends them through a network leg. RecordingSink
// keeps what the first stage passes on, while FakeNetwork is shared with the second stage's leg,
// so a test can still read it after the transport is gone. Blocking that network holds a send in
// progress, which makes the state of the queue behind it predictable. Both stages take
// ReportFlags, which can halt them.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps what the event-only transport passes on.
class RecordingSink final : public EnvelopeSink {
 public:
  void capture_envelope(Envelope envelope) override { envelopes.push_back(std::move(envelope)); }
  bool flush(std::chrono::milliseconds) override {
    ++flushes;
    return true;
  }
  void shutdown() override { ++shutdowns; }
  std::vector<Envelope> envelopes;
  int flushes = 0;
  int shutdowns = 0;
};

EnvelopeItem item(const char* type, std::string payload) {
  return EnvelopeItem{Value{{"type", type}}, std::move(payload)};
}

// Two events sit among an attachment and a session, and the header carries more than an id, so
// that a stray item or a copied header entry breaks the exact comparison.
Envelope mixed_envelope() {
  Envelope envelope;
  envelope.header = Value{{"event_id", "e1"}, {"dsn", "https://k@example.com/1"}, {"sdk", Value{{"name", "x"}}}};
  envelope.items.push_back(item("attachment", "bytes of a screenshot"));
  envelope.items.push_back(item("event", R"({"event_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","level":"error"})"));
  envelope.items.push_back(item("session", "{}"));
  envelope.items.push_back(item("event", R"({"event_id":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})"));
  return envelope;
}

TEST(EventOnlyTransport, SendsEachEventAloneUnderANewHeader) {
  auto sink = std::make_shared<RecordingSink>();
  test_support::FakeWallClock wall;
  ReportFlags flags;
  EventOnlyTransport transport(sink, flags, wall);
  transport.capture_envelope(mixed_envelope());
  ASSERT_EQ(sink->envelopes.size(), 2u);
  // The length counts the payload's 63 bytes without the line end that follows it. sent_at is
  // predictable because the test leaves its fake clock untouched.
  EXPECT_EQ(sink->envelopes[0].serialize(),
            "{\"event_id\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"sent_at\":\"2026-01-01T00:00:00+00:00\"}\n"
            "{\"type\":\"event\",\"length\":63}\n"
            "{\"event_id\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"level\":\"error\"}\n");
  EXPECT_EQ(sink->envelopes[1].header["event_id"], "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_TRUE(transport.flush(1s));
  EXPECT_EQ(sink->flushes, 1);
}

TEST(EventOnlyTransport, PassesNothingOnceHalted) {
  // Each flag is set alone, so either one has to be enough to halt the transport.
  for (bool stop : {true, false}) {
    auto sink = std::make_shared<RecordingSink>();
    test_support::FakeWallClock wall;
    ReportFlags flags;
    (stop ? flags.stopped : flags.cancelled)->store(true);
    EventOnlyTransport transport(sink, flags, wall);
    transport.capture_envelope(mixed_envelope());
    // A halted flush reports false without asking the sink, hence the zero flushes below.
    EXPECT_FALSE(transport.flush(1s));
    transport.shutdown();
    EXPECT_TRUE(sink->envelopes.empty());
    EXPECT_EQ(sink->flushes, 0);
    EXPECT_EQ(sink->shutdowns, 1);  // shutting down is always passed on
  }
}

// The id is pasted into the JSON text unescaped, so it must not contain quotes or backslashes.
Envelope one_event(const char* id) {
  Envelope envelope;
  envelope.header["event_id"] = id;
  envelope.items.push_back(item("event", std::string("{\"event_id\":\"") + id + "\"}"));
  return envelope;
}

TEST(ConsentAwareTransport, SendsQueuedEnvelopesInOrder) {
  auto network = std::make_shared<FakeNetwork>();
  ReportFlags flags;
  ConsentAwareTransport transport(std::make_unique<FakeCrashTransport>(network), flags);
  transport.capture_envelope(one_event("a"));
  transport.capture_envelope(one_event("b"));
  // Capturing does not wait for the send, so without this flush the snapshot could miss an
  // envelope.
  ASSERT_TRUE(transport.flush(10s));
  auto sent = network->snapshot();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(lines_of(sent[0])[0], R"({"event_id":"a"})");
  EXPECT_EQ(lines_of(sent[1])[0], R"({"event_id":"b"})");
}

TEST(ConsentAwareTransport, ShutdownDiscardsTheQueueWithoutWaitingForTheNetwork) {
  auto network = std::make_shared<FakeNetwork>();
  // Set before a transport exists, so no other thread can be reading it and the mutex is not
  // needed yet.
  network->blocked = true;  // the first send never comes back on its own
  ReportFlags flags;
  auto transport = std::make_unique<ConsentAwareTransport>(std::make_unique<FakeCrashTransport>(network), flags);
  transport->capture_envelope(one_event("a"));
  // Once "a" is inside send(), the envelopes captured next are surely waiting behind it.
  ASSERT_TRUE(network->wait_for_sends(1));
  transport->capture_envelope(one_event("b"));
  transport->capture_envelope(one_event("c"));
  transport->shutdown();  // returns although the send is still blocked
  transport->capture_envelope(one_event("d"));
  // The send is still blocked here, so destruction must not wait for it either; the release comes
  // only afterwards.
  transport.reset();
  network->release();
  EXPECT_FALSE(network->wait_for_sends(2, std::chrono::seconds{0}));
  EXPECT_EQ(network->snapshot().size(), 1u);
}

TEST(ConsentAwareTransport, QueuesNothingOnceAFlagIsSet) {
  auto network = std::make_shared<FakeNetwork>();
  network->blocked = true;
  ReportFlags flags;
  ConsentAwareTransport transport(std::make_unique<FakeCrashTransport>(network), flags);
  transport.capture_envelope(one_event("a"));
  ASSERT_TRUE(network->wait_for_sends(1));
  transport.capture_envelope(one_event("b"));  // queued behind the blocked send
  // "b" is already queued when the flag is set and "c" is not yet captured, so the test covers
  // both sides of the change.
  flags.stopped->store(true);
  transport.capture_envelope(one_event("c"));
  network->release();
  transport.shutdown();
  EXPECT_EQ(network->snapshot().size(), 1u);  // "b" was dropped at its turn
}

}  // namespace
}  // namespace elvarin::core::crash
