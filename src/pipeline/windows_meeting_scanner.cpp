// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/windows_meeting_scanner.h"

#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/unicode.h"
#include "pipeline/call_classifier.h"
#include "pipeline/x11_window_source.h"

namespace elvarin::pipeline {
namespace {

// Ends the source's pass however the pass is left.
class PassScope {
 public:
  explicit PassScope(WindowSource& source) : source_(source) {}
  ~PassScope() { source_.end_pass(); }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

 private:
  WindowSource& source_;
};

}  // namespace

std::vector<WindowObservation> visible_windows(WindowSource& source) noexcept {
  std::vector<WindowObservation> observations;
  try {
    PassScope pass(source);
    std::vector<WindowHandle> windows;
    try {
      windows = source.top_level_windows();
    } catch (...) {
      return {};  // a failed enumeration is a pass without windows
    }
    // Names of the processes asked in this pass; dropped with the pass.
    std::unordered_map<std::int64_t, std::string> names;
    for (const WindowHandle window : windows) {
      try {
        if (!source.is_visible(window)) continue;
        const std::int64_t size = source.title_size(window);
        if (size <= 0 || size > kMaxTitleBytes) continue;
        std::string title = source.read_title(window);
        if (title.empty() || core::unicode::length(title) > kMaxTitleCharacters) continue;
        if (!has_title_marker(title)) continue;
        const std::int64_t pid = source.process_id(window);
        auto cached = names.find(pid);
        if (cached == names.end()) {
          std::string name;
          try {
            name = pid > 0 ? source.executable_name(pid) : std::string();
          } catch (const std::exception&) {
            // An unreadable process has no name; it is not asked again.
          }
          cached = names.emplace(pid, normalize_executable(name)).first;
        }
        if (!is_supported_executable(cached->second)) continue;
        observations.push_back(WindowObservation{cached->second, std::move(title), pid});
      } catch (const std::exception&) {
        // This window vanished or could not be read; the others still count.
      }
    }
  } catch (...) {
    return {};  // out of memory mid-pass: no candidates rather than a failure
  }
  return observations;
}

WindowsMeetingScanner::WindowsMeetingScanner(std::unique_ptr<WindowSource> source) : source_(std::move(source)) {
  if (!source_) source_ = std::make_unique<NoWindowSource>();
}

std::vector<MeetingCandidate> WindowsMeetingScanner::scan() {
  try {
    return classify_observations(visible_windows(*source_));
  } catch (...) {
    return {};  // a failing scan counts as no candidates
  }
}

std::unique_ptr<MeetingScanner> make_desktop_meeting_scanner() {
  return std::make_unique<WindowsMeetingScanner>(std::make_unique<X11WindowSource>());
}

}  // namespace elvarin::pipeline
