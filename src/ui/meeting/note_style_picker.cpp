// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/note_style_picker.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QStandardItemModel>

namespace elvarin::ui::meeting {

void NoteStylePicker::load(const std::optional<std::string>& selected_id,
                           const std::vector<storage::NoteStyle>& styles) {
  std::optional<std::string> target = selected_id;
  if (user_choice_) target = current_style_id() ? current_style_id() : missing_id_;
  if (!target) {
    for (const storage::NoteStyle& style : styles) {
      if (style.is_default) {
        target = style.id;
        break;
      }
    }
  }

  const QSignalBlocker blocker(combo_);
  combo_->clear();
  missing_id_.reset();
  int target_index = -1;
  for (const storage::NoteStyle& style : styles) {
    QString label = QString::fromStdString(style.name);
    if (style.is_default) label += QString::fromUtf8(kDefaultSuffix);
    combo_->addItem(label, QString::fromStdString(style.id));
    if (target && style.id == *target && target_index < 0) target_index = combo_->count() - 1;
  }
  if (target && target_index < 0) {
    missing_id_ = target;
    combo_->addItem(QString::fromUtf8(kMissingStyleText));
    const int index = combo_->count() - 1;
    if (auto* model = qobject_cast<QStandardItemModel*>(combo_->model())) {
      if (QStandardItem* item = model->item(index)) item->setEnabled(false);
    }
    combo_->setCurrentIndex(index);
  } else {
    combo_->setCurrentIndex(target_index >= 0 ? target_index : (combo_->count() > 0 ? 0 : -1));
  }
}

void NoteStylePicker::picked() {
  user_choice_ = true;
  missing_id_.reset();
}

std::optional<std::string> NoteStylePicker::current_style_id() const {
  const QVariant data = combo_->currentData();
  if (data.typeId() != QMetaType::QString) return std::nullopt;
  return data.toString().toStdString();
}

}  // namespace elvarin::ui::meeting
