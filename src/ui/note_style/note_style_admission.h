// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace elvarin::ui::note_style {

// (signed-in account id or none, the window's protection generation).
using AdmissionOwner = std::pair<std::optional<std::string>, std::int64_t>;

struct AdmissionSnapshot {
  std::int64_t epoch = 0;
  bool writable = true;
  AdmissionOwner owner{std::nullopt, 0};
};

// Whether note styles may be written now, shared by the window, the page
// and the workers. Any thread; one lock guards the three fields.
class NoteStyleAdmission {
 public:
  // False and no change when both equal the current values; otherwise the
  // epoch grows and both are stored.
  bool update(bool writable, const AdmissionOwner& owner);
  AdmissionSnapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  AdmissionSnapshot state_;
};

// No provider: not read-only; a provider that throws: read-only.
bool protection_read_only(const std::function<bool()>& provider);

}  // namespace elvarin::ui::note_style
