// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/client/elvarin_client.h"
#include "custody/custody_startup_lifecycle.h"
#include "custody/key_status_reader.h"
#include "custody/spare_key_service.h"

namespace elvarin::custody {

// What the spare key service reads of the main window. Every member answers
// without I/O.
//
// Thread: capture reads the client and the account on the GUI thread; the
// service's workers read every member, so each must be safe there too.
class SpareKeyHost {
 public:
  virtual ~SpareKeyHost() = default;
  // The window's current backend client; null while there is none.
  virtual std::shared_ptr<api::ElvarinClient> backend_client() const = 0;
  // Null when the window has none.
  virtual std::shared_ptr<const KeyStatusReader> key_status_reader() const = 0;
  // The configuration's device id, none when missing.
  virtual std::optional<std::string> device_id() const = 0;
  // The configuration's cache owner id: the account of record.
  virtual std::optional<std::string> cache_owner_id() const = 0;
  // The launch's custody start-up; null while there is none.
  virtual const CustodyStartupLifecycle* custody_lifecycle() const = 0;
};

// The window's one spare key service. The vault is resolved on first use,
// once: the custody start-up's handle, or create_custody_vault() while it
// has none; records are read through one store over that vault; overflow
// bodies live under the custody checkpoints folder. Touches nothing when
// built. `host` must outlive the service.
std::unique_ptr<SpareKeyService> build_spare_key_service(const SpareKeyHost& host);

}  // namespace elvarin::custody
