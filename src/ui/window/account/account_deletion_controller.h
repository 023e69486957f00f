// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace elvarin::ui {

class AccountDeletionHost;

// Deletes the signed-in account after the person confirmed it: the cleanup
// marker is saved first, the server request runs on a worker behind the
// progress dialog, then every local erasure step runs whatever the one
// before it did, all of them on the clean-up's worker over a copy of the
// record, and one message tells what did not finish. A server that
// answers with a refusal leaves everything on this device as it was; an
// answer that never came counts as unconfirmed and the device is erased.
// GUI thread.
class AccountDeletionController {
 public:
  explicit AccountDeletionController(AccountDeletionHost& host) : host_(host) {}

  void delete_account();

  // A definite "no" from the server (a 4xx answer), as against a deletion
  // whose outcome is unknown (transport failure, time-out, 5xx, cancel).
  static bool server_refused(const std::exception_ptr& failure);

 private:
  enum class Server { kConfirmed, kUnconfirmed, kRefused, kNotSent };
  Server request_deletion();
  // Puts the marker back as it was before this deletion began.
  void keep_account(bool previous_pending);

  AccountDeletionHost& host_;
  std::optional<std::string> previous_owner_email_;
};

}  // namespace elvarin::ui
