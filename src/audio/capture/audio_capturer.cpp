// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/audio_capturer.h"

#include <algorithm>
#include <cmath>

#include "audio/ring_buffer.h"
#include "core/error.h"

namespace elvarin::audio {

const std::shared_ptr<SampleBuffer>& DetachedBuffers::instance() {
  static const std::shared_ptr<SampleBuffer> shared = std::make_shared<DetachedBuffers>();
  return shared;
}

void DetachedBuffers::refuse() { throw core::RuntimeError(std::string(kDetachedMessage)); }

int DetachedBuffers::sample_rate() const { refuse(); }
std::optional<Seconds> DetachedBuffers::max_duration_seconds() const { refuse(); }
void DetachedBuffers::append(std::span<const float>) { refuse(); }
bool DetachedBuffers::limit_reached() const { refuse(); }
Samples DetachedBuffers::read_all() const { refuse(); }
Samples DetachedBuffers::copy_range(std::int64_t, std::int64_t) const { refuse(); }
Seconds DetachedBuffers::duration_seconds() const { refuse(); }
std::int64_t DetachedBuffers::length() const { refuse(); }
void DetachedBuffers::zero() { refuse(); }
std::optional<std::int64_t> DetachedBuffers::remaining_queue_samples() const { refuse(); }

double rms(std::span<const float> samples) noexcept {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (const float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

int frames_for(int sample_rate) noexcept { return std::max(256, sample_rate / 10); }

AudioCapturer::AudioCapturer(int sample_rate, double max_recording_seconds)
    : mic_(std::make_shared<RingBuffer>(sample_rate, Seconds(max_recording_seconds))),
      loopback_(std::make_shared<RingBuffer>(sample_rate, Seconds(max_recording_seconds))) {}

void AudioCapturer::restart() {
  stop();
  start();
}

std::shared_ptr<SampleBuffer> AudioCapturer::mic() const {
  std::lock_guard lock(slots_mutex_);
  return mic_;
}

std::shared_ptr<SampleBuffer> AudioCapturer::loopback() const {
  std::lock_guard lock(slots_mutex_);
  return loopback_;
}

std::shared_ptr<CaptureJournal> AudioCapturer::journal() const {
  std::lock_guard lock(slots_mutex_);
  return journal_;
}

void AudioCapturer::replace_buffers(std::shared_ptr<SampleBuffer> mic, std::shared_ptr<SampleBuffer> loopback,
                                    std::shared_ptr<CaptureJournal> journal) {
  if (!mic || !loopback) throw core::ValueError("capture buffers must not be null");
  {
    std::lock_guard lock(slots_mutex_);
    if (running_.load()) throw core::RuntimeError(std::string(kBuffersLockedMessage));
    mic_ = std::move(mic);
    loopback_ = std::move(loopback);
    journal_ = std::move(journal);
  }
  buffers_replaced();
}

void AudioCapturer::release_buffers() {
  std::lock_guard lock(slots_mutex_);
  if (running_.load()) throw core::RuntimeError(std::string(kBuffersLockedMessage));
  mic_ = DetachedBuffers::instance();
  loopback_ = DetachedBuffers::instance();
  journal_.reset();
}

std::optional<std::string> AudioCapturer::storage_interruption() const {
  for (const auto& buffer : {mic(), loopback()}) {
    if (auto error = buffer->storage_error(); error && !error->empty()) return error;
  }
  return std::nullopt;
}

void AudioCapturer::report_counters(const CaptureCounters& counters) const {
  const auto journal = this->journal();
  if (!journal) return;
  // Once per slot it backs, as a two-channel journal expects.
  for (int slot = 0; slot < 2; ++slot) journal->note_capture_diagnostics(counters);
}

CapturedAudio CapturedAudio::take_from(AudioCapturer& capturer, std::shared_ptr<CaptureJournal> journal) {
  auto mic = capturer.mic();
  auto loopback = capturer.loopback();
  std::string kind(capturer.source_kind());
  const bool retry = capturer.is_recovery_retry();
  capturer.release_buffers();
  auto taken = std::make_shared<TakenBuffers>(std::move(mic), std::move(loopback), std::move(kind), retry);
  std::optional<std::string> id = journal ? journal->recording_id() : std::nullopt;
  return CapturedAudio(std::move(taken), std::move(journal), nullptr, std::move(id));
}

CapturedAudio CapturedAudio::from_recovered(std::shared_ptr<RecoveredAudio> facade) {
  if (!facade) throw core::TypeError("a recovered recording is required");
  std::optional<std::string> id = facade->recording_id();
  return CapturedAudio(facade, facade, facade, std::move(id));
}

}  // namespace elvarin::audio
