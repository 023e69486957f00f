// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/main_window_save_order.h"

#include <algorithm>
#include <limits>

namespace elvarin::ui {

namespace {
// Writes configuration records one at a time under a mutex and drops a placed copy that arrives
// after a later one. The thread-local slot holds the order and place lent to the current thread;
// LentPlace puts the previous pair back when it ends, so lendings nest. save_merged leaves markers
// that later placed saves raise in a copy, until merged_saves_ended limits them to places already
// issued.
struct Lent {
  const ConfigSaveOrder* order = nullptr;
  std::uint64_t place = 0;
};
thread_local Lent lent_here;
}  // namespace

void ConfigSaveOrder::RaisedMarkers::raise_in(core::AppConfig& record) const {
  if (cleanup) record.cache_cleanup_pending = true;
  if (baseline) {
    record.sync_baseline_pending = true;
    record.sync_cursor.reset();
  }
}

ConfigSaveOrder::LentPlace::LentPlace(const ConfigSaveOrder& order, std::uint64_t place) noexcept
    : order_(lent_here.order), place_(lent_here.place) {
  lent_here = Lent{&order, place};
}

ConfigSaveOrder::LentPlace::~LentPlace() { lent_here = Lent{order_, place_}; }

bool ConfigSaveOrder::save(std::uint64_t place, const core::AppConfig& record) {
  std::lock_guard lock(mutex_);
  if (place < written_) return false;
  if (place <= raised_through_ && raised_.any()) {
    core::AppConfig raised = record;
    raised_.raise_in(raised);
    write_(raised);
  } else {
    write_(record);
  }
  written_ = place;
  last_placed_ = record;
  return true;
}

void ConfigSaveOrder::save_unplaced(const core::AppConfig& record) {
  std::lock_guard lock(mutex_);
  write_(record);
}

void ConfigSaveOrder::save_merged(const Merge& merge) {
  std::lock_guard lock(mutex_);
  MergedSave save = merge(last_placed_ ? &*last_placed_ : nullptr);
  // Raised before the write: should it fail, a raised marker is still the
  // safe side for a window save.
  raised_ = save.raised;
  raised_through_ = std::numeric_limits<std::uint64_t>::max();
  write_(save.record);
}

void ConfigSaveOrder::merged_saves_ended() {
  std::lock_guard lock(mutex_);
  // With 7 places issued, the limit drops from the maximum to 7: a save at place 7 still raises
  // the markers, one at 8 does not. A second call keeps 7, even if more places were issued since.
  raised_through_ = std::min(raised_through_, issued_.load());
}

bool ConfigSaveOrder::save_on_worker(const core::AppConfig& record) {
  if (lent_here.order == this && lent_here.place != 0) return save(lent_here.place, record);
  save_unplaced(record);
  return true;
}

}  // namespace elvarin::ui
