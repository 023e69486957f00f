// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

#include "ui/protection/first_run_protection_view.h"

namespace elvarin::ui {

// Runs one job of the first-run page on its thread. A job that raises
// gives an empty result; the job is dropped before the result leaves.
class FirstRunActionWorker : public QObject {
  Q_OBJECT

 public:
  FirstRunActionWorker(FirstRunProtectionView::Job job, std::uint64_t generation)
      : job_(std::move(job)), generation_(generation) {}

  void run();

 Q_SIGNALS:
  void settled(quint64 generation, const elvarin::ui::FirstRunJobResult& result);

 private:
  FirstRunProtectionView::Job job_;
  std::uint64_t generation_;
};

}  // namespace elvarin::ui
