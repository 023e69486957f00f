// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;

namespace elvarin::ui::meeting {

// Asks the person for a speaker's new name. The transcript pane asks
// through this port so tests answer without a modal loop. GUI thread.
class SpeakerNamePrompt {
 public:
  virtual ~SpeakerNamePrompt() = default;
  // The entered name, or none when the person cancelled. `label` is the
  // name the pane shows for the speaker now.
  virtual std::optional<QString> ask(QWidget* parent, const QString& label) = 0;
};

// The rename dialog: "Who is {label}?" over one name field. A label
// starting with "Remote" leaves the field empty (a placeholder name is not
// worth editing); any other starts in the field, fully selected.
class RenameDialog : public QDialog {
 public:
  explicit RenameDialog(const QString& label, QWidget* parent = nullptr);

  // The field's text, trimmed.
  QString name() const;

  QLabel* prompt;
  QLineEdit* field;
};

// The real prompt: RenameDialog, modal.
class DialogSpeakerNamePrompt final : public SpeakerNamePrompt {
 public:
  std::optional<QString> ask(QWidget* parent, const QString& label) override;
};

}  // namespace elvarin::ui::meeting
