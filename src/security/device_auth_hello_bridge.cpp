// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/device_auth_hello_bridge.h"

#include "security/device_auth_cancel_mirror.h"

namespace elvarin::security {
namespace {

// Owns one event: signalled by the mirror, closed when the mirror lets go.
class EventTarget final : public CancelTarget {
 public:
  EventTarget(std::shared_ptr<HelloPlatform> platform, std::uintptr_t event)
      : platform_(std::move(platform)), event_(event) {}
  EventTarget(const EventTarget&) = delete;
  EventTarget& operator=(const EventTarget&) = delete;
  // Runs when the last reference to the target goes, whether the mirror or its watcher held it, so
  // the event is still open during signal().
  ~EventTarget() override { platform_->close_event(event_); }

  void signal() override { platform_->set_event(event_); }

 private:
  // Shared ownership keeps the platform alive for close_event(), however long the target lives.
  std::shared_ptr<HelloPlatform> platform_;
  std::uintptr_t event_;
};

std::int32_t call_bridge(HelloBridge& bridge, std::uintptr_t window, std::uintptr_t event, DeviceAuthPurpose purpose) {
  switch (purpose) {
    // The app-lock export takes no purpose argument; only the other one is passed the integer
    // value.
    case DeviceAuthPurpose::APP_LOCK:
      return bridge.verify_owner_cancelable(window, event);
    case DeviceAuthPurpose::RECOVERY_WORDS:
      return bridge.verify_owner_for_purpose(window, event, static_cast<std::int32_t>(purpose));
  }
  return -1;  // a purpose the bridge does not know: no call, helper_error
}

}  // namespace

HelloBridge::~HelloBridge() = default;
HelloPlatform::~HelloPlatform() = default;

std::optional<DeviceAuthStatus> check_availability(HelloPlatform& platform) noexcept {
  try {
    if (!platform.bridge_exists()) return std::nullopt;
    // The bridge loaded here is a temporary, released at the end of this statement; verify() loads
    // another for the prompt.
    const DeviceAuthStatus status = status_for_bridge_code(platform.load_bridge()->check_availability());
    switch (status) {
      case DeviceAuthStatus::NOT_CONFIGURED:
      case DeviceAuthStatus::DEVICE_ABSENT:
      case DeviceAuthStatus::DISABLED_BY_POLICY:
        return status;
      // Even a status such as HELPER_ERROR does not block the prompt; verify() then reports what
      // the prompt call itself returns.
      default:
        return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
}

HelloBridgeVerifier::HelloBridgeVerifier(std::shared_ptr<HelloPlatform> platform) : platform_(std::move(platform)) {}

DeviceAuthResult HelloBridgeVerifier::verify(std::int64_t window_handle, const CancelFlag* cancel,
                                             DeviceAuthPurpose purpose) {
  if (cancel != nullptr && cancel->is_set()) return DeviceAuthResult::refused(DeviceAuthStatus::CANCELLED);
  try {
    if (!platform_->bridge_exists()) return DeviceAuthResult::refused(DeviceAuthStatus::HELPER_ERROR);
    const std::optional<DeviceAuthStatus> unavailable = check_availability(*platform_);
    // Checked again because the flag may have been set during the availability query; cancellation
    // then takes precedence over an unavailable status.
    if (cancel != nullptr && cancel->is_set()) return DeviceAuthResult::refused(DeviceAuthStatus::CANCELLED);
    if (unavailable) return DeviceAuthResult::refused(*unavailable);

    const std::uintptr_t event = platform_->create_event();
    // From here the target owns the event. The mirror is declared before the bridge, so if the
    // call throws, the bridge is destroyed first and the event is closed after it.
    CancelMirror mirror(std::make_shared<EventTarget>(platform_, event), cancel);
    const std::unique_ptr<HelloBridge> bridge = platform_->load_bridge();
    const std::int32_t code = call_bridge(*bridge, static_cast<std::uintptr_t>(window_handle), event, purpose);
    // Joins the watcher and drops the target, which closes the event, so no set_event() can
    // follow. A code of 0 still counts as verified if the flag was set meanwhile.
    mirror.close();
    if (code == 0) return DeviceAuthResult(true);
    return DeviceAuthResult::refused(status_for_bridge_code(code));
  } catch (...) {
    return DeviceAuthResult::refused(DeviceAuthStatus::HELPER_ERROR);
  }
}

}  // namespace elvarin::security
