// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/first_run_action_worker.h"

namespace elvarin::ui {

// Calls the job, turns an exception into an empty result, and emits settled once with the stored
// generation.
void FirstRunActionWorker::run() {
  FirstRunJobResult result;
  try {
    if (job_) result.value = job_();
  } catch (...) {
    result.value.reset();
  }
  job_ = nullptr;
  Q_EMIT settled(generation_, result);
}

}  // namespace elvarin::ui
