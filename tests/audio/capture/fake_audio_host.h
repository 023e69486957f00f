// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture/audio_host.h"
#include "core/error.h"

namespace elvarin::audio {

// A scripted audio host: tests set the devices it reports, fail any step,
// and drive each opened stream's callback by hand.
class FakeAudioHost final : public AudioHost {
 public:
  // The state of one opened stream, held jointly by the host's list and the FakeInputStream given
  // to the capturer. It stays readable after the capturer drops its stream, so a test can still
  // check closed.
  struct Stream {
    StreamRequest request;
    StreamCallback callback;
    std::function<void()> finished;
    bool started = false;
    bool active = false;
    bool closed = false;
    bool ask_fails = false;

    // One block of native bytes; answers what the callback answered.
    bool deliver(const std::vector<std::byte>& bytes, std::size_t frames) {
      // Runs the callback on the calling thread, so its effects are visible when deliver returns.
      // A false answer ends the stream as an aborting callback would, but finished is not called;
      // a test that needs it calls it itself.
      const bool go_on = callback(bytes, frames);
      if (!go_on) active = false;
      return go_on;
    }
  };

  // The scripted state, shared with every session.
  std::optional<LoopbackHostApi> host_api = LoopbackHostApi{7, "Speakers"};
  std::vector<LoopbackEndpoint> endpoints = {{3, "Speakers.monitor", 48000, 2, 7, 4, "Speakers"}};
  std::optional<DeviceInfo> input = DeviceInfo{1, "Microphone", 48000, 1, SampleFormat::kInt16, false, 0};
  bool library_missing = false;
  bool input_library_missing = false;  // as PortAudio failing at its first use
  // Open numbers start at 0, so -1 matches none of them.
  int fail_open_at = -1;               // the n-th stream open (from 0) throws
  std::function<void(int)> on_open;    // runs before each open, with its number
  bool endpoint_query_fails = false;

  // Entries are added and not removed, so the index is the order of opening across restarts: after
  // a first start opened 0 and 1, the next one opens 2 and 3.
  std::vector<std::shared_ptr<Stream>> streams;
  int sessions_open = 0;
  int sessions_made = 0;

  // Throws std::out_of_range for a stream that was not opened.
  std::shared_ptr<Stream> stream(std::size_t i) const { return streams.at(i); }
  int open_streams() const {
    int open = 0;
    for (const auto& s : streams) open += s->closed ? 0 : 1;
    return open;
  }

  std::unique_ptr<AudioHostSession> open_session() override;
};

class FakeAudioSession final : public AudioHostSession {
 public:
  // Counts itself for as long as it lives, so sessions_open shows a session left behind. It keeps
  // a plain reference, so the host must outlive it.
  explicit FakeAudioSession(FakeAudioHost& host) : host_(host) { ++host_.sessions_open; }
  ~FakeAudioSession() override { --host_.sessions_open; }

  std::optional<LoopbackHostApi> loopback_host_api() override { return host_.host_api; }
  std::vector<LoopbackEndpoint> loopback_endpoints() override {
    if (host_.endpoint_query_fails) throw core::RuntimeError("query failed");
    return host_.endpoints;
  }
  std::optional<DeviceInfo> default_input_device() override {
    // Fails after the session already exists, unlike library_missing, which stops open_session
    // itself.
    if (host_.input_library_missing) throw CaptureLibraryMissing(kCaptureLibraryMissing);
    return host_.input;
  }
  std::unique_ptr<InputStream> open_input_stream(const StreamRequest& request, StreamCallback callback,
                                                 std::function<void()> finished) override;

 private:
  FakeAudioHost& host_;
};

class FakeInputStream final : public InputStream {
 public:
  explicit FakeInputStream(std::shared_ptr<FakeAudioHost::Stream> state) : state_(std::move(state)) {}
  void start() override {
    state_->started = true;
    state_->active = true;
  }
  bool is_active() override {
    if (state_->ask_fails) throw core::RuntimeError("asking failed");
    return state_->active;
  }
  void stop() override { state_->active = false; }
  void close() override {
    // Closing also ends activity, so a close without a stop leaves no stream that looks active.
    state_->active = false;
    state_->closed = true;
  }

 private:
  std::shared_ptr<FakeAudioHost::Stream> state_;
};

inline std::unique_ptr<AudioHostSession> FakeAudioHost::open_session() {
  if (library_missing) throw CaptureLibraryMissing(kCaptureLibraryMissing);
  // Counted after the library check, so a refused session raises neither counter.
  ++sessions_made;
  return std::make_unique<FakeAudioSession>(*this);
}

inline std::unique_ptr<InputStream> FakeAudioSession::open_input_stream(const StreamRequest& request,
                                                                        StreamCallback callback,
                                                                        std::function<void()> finished) {
  // Taken before the hook and the failure check, so both see the same number. A refused open adds
  // no entry, and the next attempt gets that number again.
  const int number = static_cast<int>(host_.streams.size());
  if (host_.on_open) host_.on_open(number);
  if (number == host_.fail_open_at) throw core::RuntimeError("open failed");
  auto state = std::make_shared<FakeAudioHost::Stream>();
  state->request = request;
  state->callback = std::move(callback);
  state->finished = std::move(finished);
  host_.streams.push_back(state);
  return std::make_unique<FakeInputStream>(state);
}

// Little-endian bytes of 16-bit samples.
inline std::vector<std::byte> int16_bytes(const std::vector<short>& samples) {
  std::vector<std::byte> out;
  for (const short s : samples) {
    // Going through unsigned keeps the shift free of sign bits: -2 becomes 0xFFFE and gives FE,
    // FF; 1000 is 0x03E8 and gives E8, 03.
    const auto u = static_cast<unsigned short>(s);
    out.push_back(static_cast<std::byte>(u & 0xFF));
    out.push_back(static_cast<std::byte>(u >> 8));
  }
  return out;
}

}  // namespace elvarin::audio
