// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/capture_check.h"

#include <condition_variable>
#include <exception>
#include <system_error>

#include "core/error.h"

namespace elvarin::ui {

// What the check and its inspection thread share: the check's address
// (cleared when the check dies), the cancellation flag, the deadline and
// the count of reads in progress. Its mutex is a leaf but for the one
// queued emission, which only posts an event.
class CaptureCheckRelay {
 public:
  CaptureCheckRelay(CaptureCheck* check, std::shared_ptr<const core::MonotonicClock> clock)
      : check_(check), clock_(std::move(clock)) {}

  void set_deadline(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
  }

  // Admits one read, or fails when the check is over.
  void begin_read() {
    std::lock_guard lock(mutex_);
    if (cancelled_ || (deadline_ && clock_->now() >= *deadline_)) {
      throw core::TimeoutError("Finalized audio check expired");
    }
    ++readers_;
  }

  void end_read() noexcept {
    {
      std::lock_guard lock(mutex_);
      --readers_;
    }
    readers_done_.notify_all();
  }

  void cancel() noexcept {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }

  // Real time: the quit's own deadline.
  bool wait_for_readers(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return readers_done_.wait_until(lock, deadline, [this] { return readers_ == 0; });
  }

  void detach() noexcept {
    std::lock_guard lock(mutex_);
    check_ = nullptr;
    cancelled_ = true;
  }

  // The inspection's one emission; dropped once the check is gone. Holding
  // the mutex keeps the check alive across the emission.
  void emit_completed(CaptureCheck::Result result) {
    std::lock_guard lock(mutex_);
    if (check_ == nullptr) return;
    Q_EMIT check_->completed(std::move(result));
  }

 private:
  std::mutex mutex_;
  std::condition_variable readers_done_;
  CaptureCheck* check_;
  const std::shared_ptr<const core::MonotonicClock> clock_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool cancelled_ = false;
  int readers_ = 0;
};

namespace {

class ReadScope {
 public:
  explicit ReadScope(CaptureCheckRelay& relay) : relay_(relay) { relay_.begin_read(); }
  ~ReadScope() { relay_.end_read(); }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  CaptureCheckRelay& relay_;
};

std::shared_ptr<const core::MonotonicClock> system_clock_handle() {
  // The system clock lives for the whole program; nothing to release.
  return std::shared_ptr<const core::MonotonicClock>(&core::system_monotonic_clock(),
                                                     [](const core::MonotonicClock*) {});
}

// On the inspection thread. Holds the audio only until the views exist, so
// once the result is on its way nothing here keeps the recording.
void inspect(std::shared_ptr<CaptureCheckAudio> audio, const CaptureCheck::Scan& scan,
             const std::shared_ptr<CaptureCheckRelay>& relay) {
  CaptureCheck::Result result;
  try {
    if (audio == nullptr) throw core::ValueError("No captured audio to check");
    const ReadOnlyBuffer mic(audio->mic(), relay);
    const ReadOnlyBuffer loopback(audio->loopback(), relay);
    audio.reset();
    result = scan(CaptureViews{mic, loopback});
  } catch (...) {
    // Any failure, the views' expiry included, is no result.
    result.reset();
  }
  audio.reset();
  relay->emit_completed(std::move(result));
}

}  // namespace

ReadOnlyBuffer::ReadOnlyBuffer(std::shared_ptr<const CaptureChannel> channel, std::shared_ptr<CaptureCheckRelay> relay)
    : channel_(std::move(channel)), relay_(std::move(relay)) {
  if (channel_ == nullptr) throw core::ValueError("The captured audio has no such channel");
}

std::int64_t ReadOnlyBuffer::length() const {
  const ReadScope scope(*relay_);
  return channel_->length();
}

int ReadOnlyBuffer::sample_rate() const {
  const ReadScope scope(*relay_);
  return channel_->sample_rate();
}

std::chrono::duration<double> ReadOnlyBuffer::duration_seconds() const {
  const ReadScope scope(*relay_);
  return channel_->duration_seconds();
}

CheckSamples ReadOnlyBuffer::copy_range(std::int64_t start, std::int64_t end) const {
  const ReadScope scope(*relay_);
  return channel_->copy_range(start, end);
}

bool CaptureCheckRegistry::cancel_all(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<CaptureCheckRelay>> live;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::erase_if(relays_, [](const std::weak_ptr<CaptureCheckRelay>& weak) { return weak.expired(); });
    for (const auto& weak : relays_) {
      if (auto relay = weak.lock()) live.push_back(std::move(relay));
    }
  }
  for (const auto& relay : live) relay->cancel();
  bool all_returned = true;
  for (const auto& relay : live) all_returned = relay->wait_for_readers(deadline) && all_returned;
  return all_returned;
}

std::size_t CaptureCheckRegistry::live_count() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& weak : relays_) count += weak.expired() ? 0 : 1;
  return count;
}

bool CaptureCheckRegistry::enroll(const std::shared_ptr<CaptureCheckRelay>& relay) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  std::erase_if(relays_, [](const std::weak_ptr<CaptureCheckRelay>& weak) { return weak.expired(); });
  relays_.push_back(relay);
  return true;
}

CaptureCheckRegistry& capture_check_registry() {
  // Never destroyed: inspection threads may still enrol or end during exit.
  static auto* registry = new CaptureCheckRegistry();
  return *registry;
}

CaptureCheck::CaptureCheck(std::shared_ptr<CaptureCheckAudio> audio, Scan scan, Deliver deliver)
    : CaptureCheck(std::move(audio), std::move(scan), std::move(deliver), Options{}) {}

CaptureCheck::CaptureCheck(std::shared_ptr<CaptureCheckAudio> audio, Scan scan, Deliver deliver, Options options)
    : audio_(std::move(audio)),
      scan_(std::move(scan)),
      deliver_(std::move(deliver)),
      clock_(options.clock != nullptr ? std::move(options.clock) : system_clock_handle()),
      registry_(options.registry != nullptr ? options.registry : &capture_check_registry()),
      relay_(std::make_shared<CaptureCheckRelay>(this, clock_)),
      timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &CaptureCheck::handle_timeout);
  // Finishing always runs on the creating thread, whoever emits.
  connect(this, &CaptureCheck::completed, this, &CaptureCheck::finish, Qt::QueuedConnection);
}

CaptureCheck::~CaptureCheck() { relay_->detach(); }

void CaptureCheck::start() {
  if (started_) return;
  started_ = true;
  deadline_ = clock_->now() + std::chrono::milliseconds(TIMEOUT_MS);
  relay_->set_deadline(*deadline_);
  timer_->start(TIMEOUT_MS);
  if (!registry_->enroll(relay_)) {
    finish(std::nullopt);
    return;
  }
  try {
    thread_ = core::BoundedThread("capture-check", [audio = audio_, scan = std::move(scan_), relay = relay_]() mutable {
      inspect(std::move(audio), scan, relay);
    });
  } catch (const std::system_error&) {
    finish(std::nullopt);
  }
}

void CaptureCheck::handle_timeout() { finish(std::nullopt); }

void CaptureCheck::finish(std::optional<std::string> result) {
  if (!deliver_) return;
  Deliver deliver = std::move(deliver_);
  deliver_ = nullptr;
  timer_->stop();
  // A result that comes at or after the deadline is uncertain.
  if (deadline_ && clock_->now() >= *deadline_) result.reset();
  relay_->cancel();
  std::shared_ptr<CaptureCheckAudio> audio = std::move(audio_);
  audio_.reset();
  try {
    deliver(std::move(audio), std::move(result));
  } catch (...) {
    // The receiver reports its own failures; the check must still go.
  }
  deleteLater();
}

}  // namespace elvarin::ui
