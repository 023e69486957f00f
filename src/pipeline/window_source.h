// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace elvarin::pipeline {

// An opaque window identifier, meaningful only within one pass.
using WindowHandle = std::uint64_t;

// The desktop's window list, one pass at a time: the platform facility
// under call detection (X11 on Linux). Any method may throw a
// core::OSError or core::ValueError for one window; the pass then skips
// that window. Titles read here must never be logged or kept.
// Thread: one pass at a time, on the scan worker.
class WindowSource {
 public:
  virtual ~WindowSource() = default;

  // Starts a pass: the top-level windows in enumeration order. A failure
  // (an exception) means the pass has no windows.
  virtual std::vector<WindowHandle> top_level_windows() = 0;
  virtual bool is_visible(WindowHandle window) = 0;
  // The title's stored size in UTF-8 bytes without reading it; 0 or less
  // when there is none.
  virtual std::int64_t title_size(WindowHandle window) = 0;
  // The title as UTF-8 (invalid sequences allowed); empty when it cannot be
  // read.
  virtual std::string read_title(WindowHandle window) = 0;
  // The local id of the owning process; 0 or less when unknown.
  virtual std::int64_t process_id(WindowHandle window) = 0;
  // The process's executable name in the form the call tables use (a
  // Windows file name such as "zoom.exe"); empty when it cannot be told or
  // the program is not one the tables name.
  virtual std::string executable_name(std::int64_t process_id) = 0;
  // Ends the pass (releases whatever the pass opened). Never throws.
  virtual void end_pass() noexcept {}
};

// The source used where there is no window system to ask: never any window.
class NoWindowSource final : public WindowSource {
 public:
  std::vector<WindowHandle> top_level_windows() override { return {}; }
  bool is_visible(WindowHandle) override { return false; }
  std::int64_t title_size(WindowHandle) override { return 0; }
  std::string read_title(WindowHandle) override { return {}; }
  std::int64_t process_id(WindowHandle) override { return 0; }
  std::string executable_name(std::int64_t) override { return {}; }
};

}  // namespace elvarin::pipeline
