// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/note_style/note_style_admission.h"

namespace elvarin::ui::note_style {

// Guards the admission fields with one mutex and raises the epoch on each real change, so an older
// snapshot is recognisable even after the values go back.
bool NoteStyleAdmission::update(bool writable, const AdmissionOwner& owner) {
  std::lock_guard lock(mutex_);
  if (state_.writable == writable && state_.owner == owner) return false;
  ++state_.epoch;
  state_.writable = writable;
  state_.owner = owner;
  return true;
}

AdmissionSnapshot NoteStyleAdmission::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool protection_read_only(const std::function<bool()>& provider) {
  if (!provider) return false;
  try {
    return provider();
  } catch (...) {
    // Fails closed: a question without an answer blocks writes.
    return true;
  }
}

}  // namespace elvarin::ui::note_style
