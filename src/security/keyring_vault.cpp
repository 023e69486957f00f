// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/keyring_vault.h"

#include <utility>

#include "security/secret_service_backend.h"

namespace elvarin::security {

namespace {
// Puts time limits on a blocking secret store by running each backend call on lane_. The closures
// own copies of everything they use, including a share of the backend, and never touch the vault
// itself. A call that overruns its limit can therefore finish after the vault is gone.
constexpr const char* kLaneThreadName = "elvarin-vault";
}  // namespace

KeyringBackend::~KeyringBackend() = default;

// A null backend selects the Secret Service. The status given to the lane is the one its time-outs
// carry.
KeyringVault::KeyringVault(std::string service, Duration read_timeout, Duration write_timeout,
                           std::shared_ptr<KeyringBackend> backend)
    : service_(std::move(service)),
      read_timeout_(read_timeout),
      write_timeout_(write_timeout),
      backend_(backend ? std::move(backend) : make_secret_service_backend()),
      lane_(kKeyringTimeoutStatus) {}

// The name is copied because the caller's view may be gone while a late read still runs.
std::optional<SecureBytes> KeyringVault::get_secret(std::string_view name) {
  return lane_.run(kLaneThreadName, read_timeout_, [backend = backend_, service = service_, name = std::string(name)] {
    return backend->read(service, name);
  });
}

void KeyringVault::set_secret(std::string_view name, std::string_view value) {
  // The thread owns its copy of the value: it may outlive this call.
  lane_.run(kLaneThreadName, write_timeout_,
            [backend = backend_, service = service_, name = std::string(name), value = SecureBytes::copy_of(value)] {
              // The view from text() points into the closure's own buffer, which lasts for the
              // whole write.
              backend->write(service, name, value.text());
              return true;
            });
}

// The backend's false for a missing entry is dropped, while its exceptions still count as
// failures.
void KeyringVault::delete_secret(std::string_view name) {
  // A missing entry is not a failure.
  lane_.run(kLaneThreadName, write_timeout_, [backend = backend_, service = service_, name = std::string(name)] {
    return backend->remove(service, name);
  });
}

bool KeyringVault::drain(Duration timeout) { return lane_.drain(timeout); }

}  // namespace elvarin::security
