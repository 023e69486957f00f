// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include "custody/restoration_copy.h"
#include "custody/restoration_vocabulary.h"
#include "security/secure_bytes.h"

class QObject;

namespace elvarin::ui {

class CustodyRestoreView;

// An answer a runner hands back that is not a restoration outcome; the
// screen paints it as a restore that did not finish.
struct UnreadableAnswer {};

// Nothing (monostate), an outcome, or something unreadable.
using RestoreAnswer = std::variant<std::monostate, custody::RestorationOutcome, UnreadableAnswer>;

// Called once, from any thread (also before the runner returns).
using RestoreCompletion = std::function<void(RestoreAnswer)>;
// Runners are called on the GUI thread, return promptly and may do their
// work anywhere.
using OpenRunner = std::function<void(RestoreCompletion)>;
// The phrase has its outer white space removed and is never empty.
using SubmitRunner = std::function<void(security::SecureBytes phrase, RestoreCompletion)>;

// Carries completions to the view's thread. The view detaches itself when
// it is destroyed, after which a completion is dropped; the lock keeps a
// post from racing that destruction.
class RestoreMailbox {
 public:
  explicit RestoreMailbox(CustodyRestoreView* view) : view_(view) {}
  void detach();
  void post(custody::RestorePath path, std::uint64_t token, RestoreAnswer answer);

 private:
  std::mutex mutex_;
  CustodyRestoreView* view_;
};

}  // namespace elvarin::ui
