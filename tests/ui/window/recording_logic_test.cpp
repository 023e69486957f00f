// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <limits>

#include "audio/journal/journal_errors.h"
#include "ui/window/recording/recording_billing.h"
#include "ui/window/recording/recording_scan.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

// ---- billing --------------------------------------------------------------

api::BillingState refused(std::string enforcement, std::int64_t used, std::int64_t allowance) {
  api::BillingState billing;
  billing.can_start_session = false;
  billing.enforcement = std::move(enforcement);
  billing.used_minutes = used;
  billing.allowance_minutes = allowance;
  billing.purchasable = true;
  billing.period_end = "2025-03-05T00:00:00Z";
  return billing;
}

TEST(BillingStartRefusalTest, OnlyASnapshotThatCannotStartRefuses) {
  EXPECT_FALSE(billing_start_refusal(std::nullopt, "help@example.com"));
  api::BillingState admitted = refused("on", 600, 600);
  admitted.can_start_session = true;
  EXPECT_FALSE(billing_start_refusal(admitted, "help@example.com"));
}

TEST(BillingStartRefusalTest, MonthlyAndUnavailableRefusalsDifferInTitleTextAndPlans) {
  const std::string unavailable =
      "Recording isn't available on this account right now. If this looks wrong, contact help@example.com.";
  struct Case {
    api::BillingState billing;
    BillingStartRefusal expected;
  };
  api::BillingState comp = refused("on", 600, 600);
  comp.comp = true;
  api::BillingState no_end = refused("on", 700, 600);
  no_end.period_end.clear();
  const std::string limit(kBillingStartLimit);
  const Case cases[] = {
      {refused("on", 600, 600), {"Monthly minutes used", limit + " You can record again on March 5.", true}},
      {comp, {"Monthly minutes used", limit + " You can record again on March 5.", false}},
      {no_end, {"Monthly minutes used", limit, true}},
      {refused("off", 600, 600), {"Recording unavailable", unavailable, false}},
      {refused("on", 599, 600), {"Recording unavailable", unavailable, false}},
      {refused("on", 0, -1), {"Recording unavailable", unavailable, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.billing.enforcement + " " + std::to_string(c.billing.used_minutes));
    EXPECT_EQ(billing_start_refusal(c.billing, "help@example.com"), c.expected);
  }
}

TEST(BillingStartRefusalTest, TheResetDateIsTheUtcDayWithoutLeadingZero) {
  EXPECT_EQ(billing_reset_date("2025-03-05T00:00:00Z"), "March 5");
  EXPECT_EQ(billing_reset_date("2025-03-05T01:00:00+02:00"), "March 4");
  EXPECT_EQ(billing_reset_date("2025-12-31T23:30:00"), "December 31");
  EXPECT_EQ(billing_reset_date("not a date"), std::nullopt);
}

// ---- the stop-time scan -------------------------------------------------------

class ScriptedChannel final : public CaptureChannel {
 public:
  ScriptedChannel(std::vector<float> samples, int rate = 16000) : samples_(std::move(samples)), rate_(rate) {
    duration_ = static_cast<double>(samples_.size()) / rate_;
  }
  std::int64_t length() const override { return static_cast<std::int64_t>(samples_.size()); }
  int sample_rate() const override { return rate_; }
  std::chrono::duration<double> duration_seconds() const override { return std::chrono::duration<double>(duration_); }
  CheckSamples copy_range(std::int64_t start, std::int64_t end) const override {
    if (fail_reads) throw core::RuntimeError("unreadable");
    return CheckSamples(samples_.begin() + start, samples_.begin() + end);
  }
  double duration_;
  bool fail_reads = false;

 private:
  std::vector<float> samples_;
  int rate_;
};

class ScriptedAudio final : public CaptureCheckAudio {
 public:
  ScriptedAudio(std::shared_ptr<ScriptedChannel> mic, std::shared_ptr<ScriptedChannel> loopback)
      : mic_(std::move(mic)), loopback_(std::move(loopback)) {}
  std::shared_ptr<const CaptureChannel> mic() const override { return mic_; }
  std::shared_ptr<const CaptureChannel> loopback() const override { return loopback_; }

 private:
  std::shared_ptr<ScriptedChannel> mic_;
  std::shared_ptr<ScriptedChannel> loopback_;
};

// The scan's answer through a real check (its views exist only there).
std::optional<std::string> scan(std::shared_ptr<ScriptedChannel> mic, std::shared_ptr<ScriptedChannel> loopback) {
  (void)ui_app();
  CaptureCheckRegistry registry;
  std::optional<std::optional<std::string>> answer;
  auto* check = new CaptureCheck(
      std::make_shared<ScriptedAudio>(std::move(mic), std::move(loopback)), empty_capture_reason,
      [&answer](std::shared_ptr<CaptureCheckAudio>, std::optional<std::string> result) { answer = result; },
      CaptureCheck::Options{nullptr, &registry});
  check->start();
  for (int i = 0; i < 6000 && !answer; ++i) QTest::qWait(5);
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(std::nullopt);
}

std::shared_ptr<ScriptedChannel> channel(double seconds, float value) {
  return std::make_shared<ScriptedChannel>(std::vector<float>(static_cast<std::size_t>(seconds * 16000), value));
}

TEST(EmptyCaptureReasonTest, ProvesOnlyShortOrSilentAudioAndDoubtsEverythingElse) {
  const std::string too_short(kTooShortToTranscribe);
  const std::string no_speech(kNoSpeechDetected);
  EXPECT_EQ(scan(channel(1.2, 0.3f), channel(0.0, 0.0f)), too_short);
  EXPECT_EQ(scan(channel(30.0, 0.0004f), channel(30.0, -0.0004f)), no_speech);
  EXPECT_EQ(scan(channel(2.0, 0.2f), channel(0.0, 0.0f)), std::nullopt);

  // One loud sample anywhere, on the shorter channel too, processes.
  std::vector<float> quiet(16000 * 30, 0.0004f);
  quiet[16000 * 10 + 7] = 0.0005f;
  EXPECT_EQ(scan(std::make_shared<ScriptedChannel>(quiet), channel(3.0, 0.0f)), std::nullopt);
  EXPECT_EQ(scan(channel(30.0, 0.0f), std::make_shared<ScriptedChannel>(quiet)), std::nullopt);
}

TEST(EmptyCaptureReasonTest, InconsistentOrUnreadableChannelsAreNeverProvenEmpty) {
  auto disagreeing = channel(30.0, 0.0f);
  disagreeing->duration_ = 31.0;
  EXPECT_EQ(scan(disagreeing, channel(30.0, 0.0f)), std::nullopt);

  auto unreadable = channel(30.0, 0.0f);
  unreadable->fail_reads = true;
  EXPECT_EQ(scan(channel(30.0, 0.0f), unreadable), std::nullopt);

  std::vector<float> broken(16000 * 3, 0.0f);
  broken[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(scan(std::make_shared<ScriptedChannel>(broken), channel(0.0, 0.0f)), std::nullopt);

  EXPECT_EQ(scan(std::make_shared<ScriptedChannel>(std::vector<float>(100, 0.0f), 0), channel(0.0, 0.0f)),
            std::nullopt);
}

// ---- seal failure details -------------------------------------------------------

TEST(SealFailureDetailsTest, OneLinePerFailureThenTheTrace) {
  audio::StorageFailure write;
  write.step = "write";
  write.exc_class = "OSError";
  write.errno_value = 28;
  write.channel = "mic";
  write.detail = "No space\nleft";
  audio::StorageFailure unnamed;
  const auto failure =
      std::make_exception_ptr(audio::RecordingStorageError("The journal could not be sealed.", {write, unnamed}));
  EXPECT_EQ(seal_failure_details(failure),
            "mic · write · OSError · 28/- · No space left\n"
            "unknown · unknown · unknown · -/- · \n\n"
            "RecordingStorageError: The journal could not be sealed.");
  const auto plain = std::make_exception_ptr(core::RuntimeError("boom"));
  EXPECT_EQ(seal_failure_details(plain), failure_trace(plain));
}

}  // namespace
}  // namespace elvarin::ui
