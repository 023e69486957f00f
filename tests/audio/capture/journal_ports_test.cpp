// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/journal_ports.h"

#include <gtest/gtest.h>

#include <memory>

#include "audio/capture/wasapi_capturer.h"
#include "audio/journal/journal_errors.h"
#include "audio/journal/journal_manager_test_support.h"
#include "fake_audio_host.h"
#include "support/raised.h"

namespace elvarin::audio {
namespace {

// Checks that the gap counter a capturer reports at stop appears among the failures of a seal that
// goes wrong. The capturer records one block into the journal's own buffers, stop passes the
// counters through the port, and a failing fsync then makes seal throw.
class SessionCaptureJournalTest : public ::testing::Test, public JournalManagerFixture {};

TEST_F(SessionCaptureJournalTest, TheCountersACapturerHandsOverAtStopReachAFailedSeal) {
  auto journal = start("rec-1");
  auto host = std::make_shared<FakeAudioHost>();
  test_support::FakeMonotonicClock clock;
  WasapiCapturer capturer(host, MAX_RECORDING_SECONDS, clock);
  const auto port = std::make_shared<SessionCaptureJournal>(journal);
  EXPECT_EQ(port->recording_id(), "rec-1");
  capturer.replace_buffers(journal->mic(), journal->loopback(), port);
  capturer.start();
  ASSERT_TRUE(host->stream(0)->deliver(int16_bytes(std::vector<short>(4800, 1000)), 4800));
  capturer.stop();

  // Set after stop, so that recording goes through and the failure falls on the seal.
  fs_.failing_fsyncs = 1;
  const auto error = test_support::raised<RecordingStorageError>([&] { journal->seal(); });
  ASSERT_TRUE(error);
  ASSERT_FALSE(error->failures().empty());
  // The capture entry comes last; a single block leaves no gap, hence the zero.
  const StorageFailure& capture = error->failures().back();
  EXPECT_EQ(capture.channel, "capture");
  EXPECT_EQ(capture.detail, "dropped_gap_samples=0");
}

}  // namespace
}  // namespace elvarin::audio
