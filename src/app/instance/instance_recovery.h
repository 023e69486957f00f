// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/instance/recoverable_instance.h"
#include "app/instance/recovery_log.h"
#include "app/ui/message_boxes.h"
#include "core/clock.h"
#include "core/error.h"

namespace elvarin::app {

enum class RecoveryOutcome { kPrimary, kNotified, kCancelled, kRejected, kTimeout, kFailed };
std::string_view to_token(RecoveryOutcome outcome) noexcept;

enum class ProcessWait { kExited, kTimeout, kFailed };

inline constexpr std::chrono::milliseconds kTerminateWait{10000};
inline constexpr std::chrono::milliseconds kTakeOverDeadline{3000};
inline constexpr std::chrono::milliseconds kTakeOverTryWait{100};
inline constexpr int kTakeOverTries = 30;

// The owner of a process that could not be opened or proved to be this
// program of this user in this logon session.
ELVARIN_DEFINE_ERROR(RecoveryProcessError, core::RuntimeError, "RuntimeError");

// A handle on the lock's owner, held from the identity proof to the end of
// recovery (Windows). Thread: the GUI thread.
class RecoveryProcess {
 public:
  virtual ~RecoveryProcess();
  virtual ProcessWait wait(std::chrono::milliseconds timeout) = 0;
  virtual bool terminate() = 0;
  virtual void close() = 0;
};

// Opens the process with the given id after proving its identity; throws
// RecoveryProcessError ("Process unavailable", "Process identity
// rejected", ...) when it cannot.
using RecoveryProcessOpener = std::function<std::unique_ptr<RecoveryProcess>(long long pid)>;

struct RecoveryPorts {
  RecoveryEventSink events;
  std::function<RecoveryChoice()> choice;
  RecoveryProcessOpener open_process;
  const core::MonotonicClock* clock = nullptr;  // not owned; null: the system clock
  long long own_pid = 0;                        // 0: this process's id
};

// The identity of a process as the proof compares it.
struct ProcessIdentity {
  std::string image;              // canonical image path
  std::vector<std::uint8_t> sid;  // the owner's security identifier
  std::uint32_t session = 0;      // logon session id
};

// True only when both image paths and SIDs are non-empty, the paths are
// equal case-folded, the SIDs byte for byte and the sessions equal.
bool recovery_identity_matches(const ProcessIdentity& candidate, const ProcessIdentity& expected);

// Recovery of an instance that holds the lock but does not answer: offers
// to close it, and takes over when it has gone. Run only on Windows (this
// system never does); built against the ports so it can be tested here.
RecoveryOutcome recover_instance(RecoverableInstance& guard, const RecoveryPorts& ports);

}  // namespace elvarin::app
