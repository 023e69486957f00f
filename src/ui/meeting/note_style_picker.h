// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage_vocabulary/note_style.h"

class QComboBox;

namespace elvarin::ui::meeting {

// The meeting page's note-style picker: one item per cached style carrying
// its id, and, for a style the meeting names that is no longer listed, one
// disabled item carrying none. Remembers whether the person picked a style
// for the open meeting, so a reload keeps that pick. GUI thread.
class NoteStylePicker {
 public:
  static constexpr char kDefaultSuffix[] = " \u00B7 Default";
  static constexpr char kMissingStyleText[] = "Current style (no longer listed)";

  // The combo is borrowed; it must outlive the picker.
  explicit NoteStylePicker(QComboBox* combo) : combo_(combo) {}

  // Fills the combo with `styles` (creation order) and selects the target:
  // the person's pick when there is one, else `selected_id`, else the first
  // default style. Emits no signal of the combo.
  void load(const std::optional<std::string>& selected_id, const std::vector<storage::NoteStyle>& styles);
  // The person activated an item.
  void picked();
  // A meeting opened, or its notes were regenerated: its own style counts again.
  void reset_choice() noexcept { user_choice_ = false; }

  // The current item's style id; none for the "no longer listed" item or an empty picker.
  std::optional<std::string> current_style_id() const;
  bool user_choice() const noexcept { return user_choice_; }
  const std::optional<std::string>& missing_style_id() const noexcept { return missing_id_; }

 private:
  QComboBox* combo_;
  bool user_choice_ = false;
  std::optional<std::string> missing_id_;
};

}  // namespace elvarin::ui::meeting
