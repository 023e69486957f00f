// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/linux_audio_host.h"

#include <portaudio.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/error.h"

namespace elvarin::audio {
namespace {

using Clock = std::chrono::steady_clock;

// How long a server query or a stream's connection may take.
constexpr auto kServerTimeout = std::chrono::seconds(5);
// Every poll takes the loop's lock, so this pause trades how late an answer is noticed, about 5
// ms, against how often the loop's thread is held up.
constexpr auto kServerPoll = std::chrono::milliseconds(5);

// Must stay in step with sample_size, because block lengths are computed from that: kInt24 counts
// 3 bytes there and paInt24 is packed into 3 bytes here.
PaSampleFormat pa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::kFloat32:
      return paFloat32;
    case SampleFormat::kInt32:
      return paInt32;
    case SampleFormat::kInt24:
      return paInt24;
    case SampleFormat::kInt16:
      return paInt16;
    case SampleFormat::kInt8:
      return paInt8;
    case SampleFormat::kUInt8:
      return paUInt8;
  }
  return paInt16;
}

// One PortAudio reference: Pa_Initialize counts its callers.
class PortAudioInstance {
 public:
  PortAudioInstance() {
    // A failed Pa_Initialize must not be paired with Pa_Terminate. Throwing from the constructor
    // ensures that, since the destructor then does not run.
    if (Pa_Initialize() != paNoError) throw CaptureLibraryMissing(kCaptureLibraryMissing);
  }
  ~PortAudioInstance() { Pa_Terminate(); }
  // A copy would call Pa_Terminate a second time for one Pa_Initialize.
  PortAudioInstance(const PortAudioInstance&) = delete;
  PortAudioInstance& operator=(const PortAudioInstance&) = delete;
};

// What PortAudio's callback thread reaches: kept alive by the stream.
struct PortAudioTap {
  StreamCallback callback;
  std::function<void()> finished;
  // One sample for each channel: 16-bit stereo gives 2 * 2 = 4.
  std::size_t frame_bytes = 0;
};

int portaudio_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* user) {
  auto& tap = *static_cast<PortAudioTap*>(user);
  const auto* bytes = static_cast<const std::byte*>(input);
  // A null input becomes an empty span while the frame count is still passed on, so the receiver
  // can tell how long the gap was. With data, 512 frames of 4 bytes give a span of 2048 bytes.
  const std::span<const std::byte> block =
      bytes == nullptr ? std::span<const std::byte>() : std::span<const std::byte>(bytes, frames * tap.frame_bytes);
  return tap.callback(block, frames) ? paContinue : paAbort;
}

void portaudio_finished(void* user) {
  auto& tap = *static_cast<PortAudioTap*>(user);
  if (tap.finished) tap.finished();
}

// Runs one PortAudio input stream. The destructor closes the stream first; then the members go in
// reverse order, the tap before the instance. So no callback meets a freed tap, and Pa_Terminate
// cannot come before Pa_CloseStream.
class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(std::shared_ptr<PortAudioInstance> instance, const StreamRequest& request, StreamCallback callback,
                  std::function<void()> finished)
      : instance_(std::move(instance)), tap_(std::make_unique<PortAudioTap>()) {
    // The tap is filled before the stream is opened because its address becomes the callbacks'
    // user pointer. It lives on the heap, so that address stays fixed.
    tap_->callback = std::move(callback);
    tap_->finished = std::move(finished);
    tap_->frame_bytes = static_cast<std::size_t>(sample_size(request.format) * request.channels);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(request.device.index);
    PaStreamParameters parameters{};
    parameters.device = request.device.index;
    parameters.channelCount = request.channels;
    parameters.sampleFormat = pa_format(request.format);
    // Without device information a latency of 0.05 seconds is suggested.
    parameters.suggestedLatency = info != nullptr ? info->defaultLowInputLatency : 0.05;
    const PaError opened =
        Pa_OpenStream(&stream_, &parameters, nullptr, request.sample_rate,
                      static_cast<unsigned long>(request.frames_per_buffer), paNoFlag, portaudio_callback, tap_.get());
    if (opened != paNoError) throw core::RuntimeError("The microphone stream could not be opened.");
    // PortAudio accepts this callback only while the stream is stopped, so it is set before
    // start() can be called.
    Pa_SetStreamFinishedCallback(stream_, portaudio_finished);
  }
  ~PortAudioStream() override { close(); }

  void start() override {
    if (stream_ == nullptr || Pa_StartStream(stream_) != paNoError) {
      throw core::RuntimeError("The microphone stream could not be started.");
    }
  }
  bool is_active() override {
    if (stream_ == nullptr) return false;
    const PaError active = Pa_IsStreamActive(stream_);
    // PortAudio answers 1 for active, 0 for inactive and a negative code for an error, which must
    // not be read as inactive.
    if (active < 0) throw core::RuntimeError("The microphone stream could not be asked.");
    return active == 1;
  }
  void stop() override {
    // Aborting does not wait for pending buffers, as Pa_StopStream would.
    if (stream_ != nullptr) Pa_AbortStream(stream_);
  }
  void close() override {
    // Pa_CloseStream ends the callbacks before it returns.
    if (stream_ != nullptr) Pa_CloseStream(stream_);
    // The null pointer makes a second close() do nothing, which the destructor relies on after an
    // explicit close. It also makes a later start() throw.
    stream_ = nullptr;
  }

 private:
  // Shared with the session, so PortAudio stays initialised while a stream outlives the session
  // that opened it.
  std::shared_ptr<PortAudioInstance> instance_;
  std::unique_ptr<PortAudioTap> tap_;
  PaStream* stream_ = nullptr;
};

// A threaded main loop and its context. Every pa_* call on the context or
// its streams runs under the loop's lock (Lock); callbacks run on the
// loop's thread with the lock held.
class PulseConnection {
 public:
  // Connects to the default sound server and returns only once the context is ready. Each failure
  // after the loop is created frees what exists by hand, because the destructor does not run when
  // a constructor throws.
  PulseConnection() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) throw CaptureLibraryMissing(kCaptureLibraryMissing);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Elvarin");
    if (context_ == nullptr) {
      pa_threaded_mainloop_free(loop_);
      throw CaptureLibraryMissing(kCaptureLibraryMissing);
    }
    // This only begins the connection; it completes on the loop's thread, hence the wait below. No
    // lock is needed yet because that thread starts last. The flag keeps the client library from
    // launching a server itself.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
      release();
      throw core::RuntimeError("The sound server is not available.");
    }
    bool failed = false;
    const bool ready = wait_until([&] {
      const pa_context_state_t state = pa_context_get_state(context_);
      // A failed or terminated context ends the wait at once instead of using up the five seconds;
      // the flag then tells that outcome from readiness.
      failed = !PA_CONTEXT_IS_GOOD(state);
      return failed || state == PA_CONTEXT_READY;
    });
    if (!ready || failed) {
      release();
      throw core::RuntimeError("The sound server is not available.");
    }
  }
  ~PulseConnection() { release(); }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Must not be taken on the loop's own thread, where callbacks already run with the lock held.
  // For the same reason wait_until and run, which use it, must not be called from a callback.
  class Lock {
   public:
    explicit Lock(const PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const noexcept { return context_; }

  // Polls `done` under the lock until it answers true (true), or the time
  // runs out (false).
  template <class Done>
  bool wait_until(Done done) const {
    const auto deadline = Clock::now() + kServerTimeout;
    for (;;) {
      {
        Lock lock(*this);
        if (done()) return true;
      }
      // Checked after the condition, so the condition is tested at least once and an answer found
      // in the last round still counts. The lock is already released here, since the loop's thread
      // needs it to process the answer during the sleep.
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kServerPoll);
    }
  }

  // Runs one operation to its end; false when the server did not answer in time.
  template <class Start>
  bool run(Start start) const {
    pa_operation* operation = nullptr;
    {
      Lock lock(*this);
      // A dead context is refused at once rather than waited on.
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      operation = start();
      if (operation == nullptr) return false;
    }
    // Any end of the operation counts, so true does not prove that the request succeeded;
    // server_defaults also checks what its callback stored.
    const bool done = wait_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    Lock lock(*this);
    // After cancelling, the operation's callback no longer runs. This matters because
    // server_defaults and monitor_sources pass it the address of a local variable that is gone
    // once they return.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
  }

 private:
  void release() noexcept {
    if (loop_ == nullptr) return;
    // Stopping waits for the loop's thread to end, so the lock must not be held here. Afterwards
    // the context and the loop can be taken down without locking.
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct ServerDefaults {
  std::string sink;
  std::string source;
};

std::optional<ServerDefaults> server_defaults(const PulseConnection& connection) {
  struct Answer {
    bool got = false;
    ServerDefaults defaults;
  } answer;
  const bool done = connection.run([&] {
    return pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* user) {
          // PulseAudio takes a plain function pointer, so the lambda captures nothing and reaches
          // the answer through the user pointer.
          auto& a = *static_cast<Answer*>(user);
          if (info == nullptr) return;
          a.got = true;
          // The names belong to the library and last only for the callback, so they are copied
          // into strings.
          a.defaults.sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
          a.defaults.source = info->default_source_name != nullptr ? info->default_source_name : "";
        },
        &answer);
  });
  if (!done || !answer.got) return std::nullopt;
  return answer.defaults;
}

std::vector<LoopbackEndpoint> monitor_sources(const PulseConnection& connection) {
  struct Answer {
    std::vector<LoopbackEndpoint> endpoints;
    std::vector<std::pair<std::uint32_t, std::size_t>> sinks;  // monitored sink index, endpoint
  } answer;
  const bool listed = connection.run([&] {
    return pa_context_get_source_info_list(
        connection.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
          // The callback runs once for each source and then once more with eol set and no info. A
          // source that monitors no sink, such as a microphone, has PA_INVALID_INDEX and is
          // skipped.
          if (eol != 0 || info == nullptr || info->monitor_of_sink == PA_INVALID_INDEX) return;
          auto& a = *static_cast<Answer*>(user);
          LoopbackEndpoint endpoint;
          endpoint.index = static_cast<int>(info->index);
          endpoint.name = info->name != nullptr ? info->name : "";
          endpoint.sample_rate = static_cast<int>(info->sample_spec.rate);
          endpoint.max_input_channels = info->sample_spec.channels;
          endpoint.host_api = kPulseHostApi;
          // The server converts to 32-bit float for us.
          endpoint.sample_width = 4;
          // This is a sink name like the one in ServerDefaults, which lets
          // find_default_loopback_device match the two exactly.
          if (info->monitor_of_sink_name != nullptr) endpoint.monitor_of = info->monitor_of_sink_name;
          a.endpoints.push_back(std::move(endpoint));
        },
        &answer);
  });
  if (!listed) throw core::RuntimeError("The sound server did not list its sources.");
  return answer.endpoints;
}

// A record stream on a monitor source, connected corked ("opened stopped").
class PulseRecordStream final : public InputStream {
 public:
  PulseRecordStream(std::shared_ptr<PulseConnection> connection, const StreamRequest& request, StreamCallback callback,
                    std::function<void()> finished)
      : connection_(std::move(connection)),
        callback_(std::move(callback)),
        finished_(std::move(finished)),
        frame_bytes_(static_cast<std::size_t>(sample_size(request.format) * request.channels)) {
    // The sample specification below is fixed to 32-bit float, while frame_bytes_ follows the
    // request; any other format would make the two disagree.
    if (request.format != SampleFormat::kFloat32)
      throw core::RuntimeError("The call-audio stream could not be opened.");
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = static_cast<std::uint32_t>(request.sample_rate);
    spec.channels = static_cast<std::uint8_t>(request.channels);
    {
      PulseConnection::Lock lock(*connection_);
      stream_ = pa_stream_new(connection_->context(), "Elvarin call audio", &spec, nullptr);
      if (stream_ == nullptr) throw core::RuntimeError("The call-audio stream could not be opened.");
      // Both callbacks are set before connecting so that no early state change is missed. They
      // hold a raw pointer to this object, so it must stay in place until release_locked clears
      // them.
      pa_stream_set_read_callback(stream_, &PulseRecordStream::on_readable, this);
      pa_stream_set_state_callback(stream_, &PulseRecordStream::on_state, this);
      pa_buffer_attr attributes{};
      attributes.maxlength = static_cast<std::uint32_t>(-1);
      // The wanted block size in bytes: 1024 frames of stereo float give 1024 * 8 = 8192.
      attributes.fragsize = static_cast<std::uint32_t>(request.frames_per_buffer * frame_bytes_);
      // Never moved to another source: a vanished device must end the stream.
      const auto flags =
          static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
      if (pa_stream_connect_record(stream_, request.device.name.c_str(), &attributes, flags) < 0) {
        release_locked();
        throw core::RuntimeError("The call-audio stream could not be opened.");
      }
    }
    // The lock scope above has ended, because the connection can only progress while the loop's
    // thread can take the lock.
    bool failed = false;
    const bool ready = connection_->wait_until([&] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      failed = !PA_STREAM_IS_GOOD(state);
      return failed || state == PA_STREAM_READY;
    });
    if (!ready || failed) {
      PulseConnection::Lock lock(*connection_);
      // Detaches the callbacks before the throw, so none can reach an object whose construction
      // failed.
      release_locked();
      throw core::RuntimeError("The call-audio stream could not be opened.");
    }
  }
  ~PulseRecordStream() override { close(); }

  void start() override { set_corked(false); }
  void stop() override { set_corked(true); }
  bool is_active() override {
    PulseConnection::Lock lock(*connection_);
    if (stream_ == nullptr) return false;
    // aborted_ is checked too because the corking requested in on_readable completes later, and
    // until then the stream still looks uncorked.
    return pa_stream_get_state(stream_) == PA_STREAM_READY && pa_stream_is_corked(stream_) == 0 && !aborted_;
  }
  void close() override {
    // Callbacks run with this lock held, so taking it waits for a running one to finish.
    PulseConnection::Lock lock(*connection_);
    release_locked();
  }

 private:
  void set_corked(bool corked) {
    const bool done = connection_->run([&]() -> pa_operation* {
      // On a closed stream no operation starts, run answers false, and both start() and stop()
      // throw.
      if (stream_ == nullptr) return nullptr;
      return pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr);
    });
    if (!done) throw core::RuntimeError("The call-audio stream could not be started.");
  }

  // With the loop's lock held: no callback of this stream runs after it.
  void release_locked() noexcept {
    if (stream_ == nullptr) return;
    // The callbacks go before the disconnect, so the state change it causes does not reach
    // finished_ and a deliberate close is not reported as the stream ending on its own.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void on_readable(pa_stream* stream, std::size_t, void* user) {
    auto& self = *static_cast<PulseRecordStream*>(user);
    // Several fragments may be queued; each round peeks at one and drops it.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Zero bytes means the buffer is empty, so there is nothing to drop. A hole differs: its
      // data is null but its length is not zero.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (!self.aborted_) {
        const std::size_t frames = bytes / self.frame_bytes_;
        // A hole (no data) is handed over as an empty block of its length.
        const std::span<const std::byte> block =
            data == nullptr
                ? std::span<const std::byte>()
                : std::span<const std::byte>(static_cast<const std::byte*>(data), frames * self.frame_bytes_);
        if (!self.callback_(block, frames)) {
          self.aborted_ = true;
          // set_corked cannot be used here, as it would wait for the very thread that runs this
          // callback. The corking is only requested, and its reference is released at once.
          if (pa_operation* corking = pa_stream_cork(stream, 1, nullptr, nullptr)) pa_operation_unref(corking);
        }
      }
      // Dropped even after an abort; otherwise the readable size would not shrink and the loop
      // would not end.
      pa_stream_drop(stream);
    }
  }

  static void on_state(pa_stream* stream, void* user) {
    auto& self = *static_cast<PulseRecordStream*>(user);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self.finished_) self.finished_();
  }

  // Shared with the session, so the loop and its lock outlive this stream's close().
  const std::shared_ptr<PulseConnection> connection_;
  const StreamCallback callback_;
  const std::function<void()> finished_;
  const std::size_t frame_bytes_;
  pa_stream* stream_ = nullptr;  // under the loop's lock
  bool aborted_ = false;         // under the loop's lock
};

// Opens each library on first use and keeps it for the session: PortAudio for the microphone, the
// sound server for loopback. With no server the loopback queries answer with nothing, whereas a
// PortAudio that fails to initialise throws.
class LinuxAudioSession final : public AudioHostSession {
 public:
  std::optional<LoopbackHostApi> loopback_host_api() override {
    const PulseConnection* connection = pulse();
    if (connection == nullptr) return std::nullopt;
    const std::optional<ServerDefaults> defaults = server_defaults(*connection);
    if (!defaults) return std::nullopt;
    return LoopbackHostApi{kPulseHostApi, defaults->sink};
  }

  std::vector<LoopbackEndpoint> loopback_endpoints() override {
    const PulseConnection* connection = pulse();
    if (connection == nullptr) return {};
    return monitor_sources(*connection);
  }

  std::optional<DeviceInfo> default_input_device() override {
    // Called for its effect: PortAudio must be initialised before the queries below.
    portaudio();
    const PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr) return std::nullopt;
    DeviceInfo device;
    device.index = index;
    device.name = info->name != nullptr ? info->name : "";
    device.sample_rate = static_cast<int>(info->defaultSampleRate);
    // ALSA's pulse device offers up to 32 channels; a microphone has one or two.
    device.channels = std::clamp(info->maxInputChannels, 0, 2);
    device.host_api = info->hostApi;
    // ALSA's default device follows the server's default source, which is
    // what changes when the user picks another microphone.
    if (device.name == "default" || device.name == "pulse") {
      if (const PulseConnection* connection = pulse()) {
        // "default" becomes, for instance, "default (usb_mic)", so a changed source shows up as a
        // changed name. Without an answer the name stays as it was.
        if (const auto defaults = server_defaults(*connection)) device.name += " (" + defaults->source + ")";
      }
    }
    return device;
  }

  std::unique_ptr<InputStream> open_input_stream(const StreamRequest& request, StreamCallback callback,
                                                 std::function<void()> finished) override {
    // The flag picks the library, because a device's index or name only has meaning in the one
    // that listed it.
    if (request.device.is_loopback) {
      if (pulse() == nullptr) throw core::RuntimeError("The sound server is not available.");
      return std::make_unique<PulseRecordStream>(pulse_, request, std::move(callback), std::move(finished));
    }
    return std::make_unique<PortAudioStream>(portaudio(), request, std::move(callback), std::move(finished));
  }

 private:
  const std::shared_ptr<PortAudioInstance>& portaudio() {
    if (!portaudio_) portaudio_ = std::make_shared<PortAudioInstance>();
    return portaudio_;
  }

  // Null when no server answers; asked again at the next call.
  const PulseConnection* pulse() {
    if (!pulse_) {
      try {
        pulse_ = std::make_shared<PulseConnection>();
      } catch (const core::Error&) {
        // The failure is not remembered: pulse_ stays empty, so a server started later can still
        // be found.
        return nullptr;
      }
    }
    return pulse_.get();
  }

  std::shared_ptr<PortAudioInstance> portaudio_;
  std::shared_ptr<PulseConnection> pulse_;
};

class LinuxAudioHost final : public AudioHost {
 public:
  // Opening a session touches neither library, so a missing one shows up at the first query that
  // needs it.
  std::unique_ptr<AudioHostSession> open_session() override { return std::make_unique<LinuxAudioSession>(); }
};

}  // namespace

std::shared_ptr<AudioHost> make_linux_audio_host() { return std::make_shared<LinuxAudioHost>(); }

}  // namespace elvarin::audio
