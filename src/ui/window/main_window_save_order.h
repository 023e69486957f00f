// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "core/config/app_config.h"

namespace elvarin::ui {

// The order of the window's configuration saves, whichever thread writes
// them. A save takes its place on the GUI thread, as its whole-record copy
// of the window's record is taken; one whose place comes before a save
// already written is dropped, so a late copy never overwrites a newer one.
//
// Dropping is sound because the copy written first was taken later from the
// same record on the same thread: it holds every change the dropped copy
// held. A copy carrying a change the record takes only later (a marker, once
// it is on disk; an erasure's step, once its worker ended) is the exception:
// its caller learns of the drop and saves again once the record carries it.
//
// Copies another thread keeps of its own (a sync pass's) have no place: they
// are written as they come, never dropped and dropping nothing. Such a copy
// may be merged over the record the window wrote last, so that a setting
// the window saved meanwhile is not written back to its older value. The
// erasure markers it raised are raised in every placed save too, until the
// window's record holds the pass's end, so a window save during an erasure
// never lowers them on disk.
class ConfigSaveOrder {
 public:
  using Writer = std::function<void(const core::AppConfig&)>;
  struct RaisedMarkers {
    bool cleanup = false;   // cache_cleanup_pending
    bool baseline = false;  // sync_baseline_pending, with the cursor reset
    bool any() const noexcept { return cleanup || baseline; }
    void raise_in(core::AppConfig& record) const;
  };
  struct MergedSave {
    core::AppConfig record;
    RaisedMarkers raised;
  };
  // Given the record the last placed save wrote (null: none yet), answers
  // the record to write and the markers it raised.
  using Merge = std::function<MergedSave(const core::AppConfig* last_placed)>;

  // While it lives, saves this thread makes through save_on_worker take
  // `place`: the place of the copy a worker's steps save from.
  class LentPlace {
   public:
    LentPlace(const ConfigSaveOrder& order, std::uint64_t place) noexcept;
    ~LentPlace();
    LentPlace(const LentPlace&) = delete;
    LentPlace& operator=(const LentPlace&) = delete;

   private:
    const ConfigSaveOrder* order_;
    std::uint64_t place_;
  };

  explicit ConfigSaveOrder(Writer write) : write_(std::move(write)) {}

  // GUI thread, as the copy is taken.
  std::uint64_t take_place() noexcept { return issued_.fetch_add(1) + 1; }
  // Any thread. False, writing nothing, when a later place was written
  // first; raises what the write raised, and the place stays open.
  bool save(std::uint64_t place, const core::AppConfig& record);
  // Any thread; outside the order.
  void save_unplaced(const core::AppConfig& record);
  // Any thread; outside the order: writes what `merge` answers. The record
  // it is given cannot change until the write returned. From then on placed
  // saves raise the markers it answers, which replace any raised before.
  void save_merged(const Merge& merge);
  // GUI thread, once the window's record took the merging thread's end (or
  // refused it): copies taken from now on need none of its markers.
  void merged_saves_ended();
  // Off the GUI thread: at the place lent to this thread, else outside the
  // order; answers as save does.
  bool save_on_worker(const core::AppConfig& record);

 private:
  Writer write_;
  std::atomic<std::uint64_t> issued_{0};
  std::mutex mutex_;
  std::uint64_t written_ = 0;  // guarded by mutex_
  // What the last placed save was given, without raised markers; guarded
  // by mutex_, as are the two below.
  std::optional<core::AppConfig> last_placed_;
  RaisedMarkers raised_;
  // Places up to this one raise them.
  std::uint64_t raised_through_ = 0;
};

}  // namespace elvarin::ui
