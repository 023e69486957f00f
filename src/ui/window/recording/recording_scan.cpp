// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/recording_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio/journal/journal_errors.h"
#include "core/error.h"

namespace elvarin::ui {

namespace {

constexpr std::int64_t kBlock = 16000;
constexpr double kMinimumSeconds = 1.5;
constexpr double kAudioFloor = 0.0005;

struct Channel {
  double duration = 0.0;
  std::int64_t length = 0;
};

std::optional<Channel> read_channel(const ReadOnlyBuffer& buffer) {
  const double duration = buffer.duration_seconds().count();
  const std::int64_t length = buffer.length();
  const double rate = buffer.sample_rate();
  if (!std::isfinite(duration) || duration < 0.0 || !std::isfinite(rate) || rate <= 0.0 || length < 0) {
    return std::nullopt;
  }
  const double measured = static_cast<double>(length) / rate;
  const double tolerance = std::max(1e-9, 1e-9 * std::max(std::fabs(duration), std::fabs(measured)));
  if (std::fabs(duration - measured) > tolerance) return std::nullopt;
  return Channel{duration, length};
}

// The block's peak, or none when the copy is short or holds a non-finite
// sample; the copy is zeroed either way.
std::optional<double> block_peak(const ReadOnlyBuffer& buffer, std::int64_t start, std::int64_t end) {
  CheckSamples block = buffer.copy_range(start, end);
  std::optional<double> peak = 0.0;
  if (static_cast<std::int64_t>(block.size()) != end - start) peak.reset();
  for (const float sample : block) {
    if (!peak) break;
    if (!std::isfinite(sample)) {
      peak.reset();
      break;
    }
    peak = std::max(*peak, static_cast<double>(std::fabs(sample)));
  }
  std::fill(block.begin(), block.end(), 0.0f);
  return peak;
}

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

std::string number_or_dash(const std::optional<int>& value) { return value ? std::to_string(*value) : "-"; }

}  // namespace

std::optional<std::string> empty_capture_reason(const CaptureViews& views) noexcept {
  try {
    const std::optional<Channel> mic = read_channel(views.mic);
    const std::optional<Channel> loopback = read_channel(views.loopback);
    if (!mic || !loopback) return std::nullopt;
    const double duration = std::max(mic->duration, loopback->duration);
    const std::int64_t longest = std::max(mic->length, loopback->length);
    double peak = 0.0;
    for (std::int64_t position = 0; position < longest; position += kBlock) {
      for (const auto& [buffer, channel] : {std::pair{&views.mic, mic}, std::pair{&views.loopback, loopback}}) {
        if (channel->length <= position) continue;
        const std::optional<double> block = block_peak(*buffer, position, std::min(position + kBlock, channel->length));
        if (!block) return std::nullopt;
        peak = std::max(peak, *block);
      }
      if (duration >= kMinimumSeconds && peak >= kAudioFloor) return std::nullopt;
    }
    if (duration < kMinimumSeconds) return std::string(kTooShortToTranscribe);
    if (peak < kAudioFloor) return std::string(kNoSpeechDetected);
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

std::shared_ptr<const CaptureChannel> CapturedCheckAudio::mic() const {
  return std::make_shared<CaptureChannelAdapter<audio::SampleBuffer>>(audio_.mic());
}

std::shared_ptr<const CaptureChannel> CapturedCheckAudio::loopback() const {
  return std::make_shared<CaptureChannelAdapter<audio::SampleBuffer>>(audio_.loopback());
}

std::string failure_trace(const std::exception_ptr& failure) {
  std::string trace;
  std::exception_ptr current = failure;
  for (int depth = 0; current && depth < 8; ++depth) {
    std::exception_ptr next;
    try {
      std::rethrow_exception(current);
    } catch (const core::Error& error) {
      trace += std::string(error.type_token()) + ": " + error.what();
      next = error.cause();
    } catch (const std::exception& error) {
      trace += std::string("Error: ") + error.what();
    } catch (...) {
      trace += "Error: unknown failure";
    }
    if (next) trace += "\n";
    current = next;
  }
  return trace;
}

std::string seal_failure_details(const std::exception_ptr& failure) {
  const std::string trace = failure_trace(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const audio::RecordingStorageError& error) {
    std::string lines;
    for (const audio::StorageFailure& entry : error.failures()) {
      try {
        const std::string line = one_line(entry.channel.empty() ? "unknown" : entry.channel) + " · " +
                                 one_line(entry.step.empty() ? "unknown" : entry.step) + " · " +
                                 one_line(entry.exc_class.value_or("unknown")) + " · " +
                                 number_or_dash(entry.errno_value) + "/" + number_or_dash(entry.winerror) + " · " +
                                 one_line(entry.detail);
        if (!lines.empty()) lines += "\n";
        lines += line;
      } catch (...) {
      }
    }
    if (!lines.empty()) return lines + "\n\n" + trace;
  } catch (...) {
  }
  return trace;
}

}  // namespace elvarin::ui
