// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/speaker_name_prompt.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui_kit/widgets/text.h"

namespace elvarin::ui::meeting {

RenameDialog::RenameDialog(const QString& label, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Rename Speaker"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(8);
  // With a buddy the label reads "&" as a mnemonic: doubled, it shows as itself.
  prompt = plain_label(QStringLiteral("Who is %1?").arg(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&"))),
                       this);
  prompt->setObjectName(QStringLiteral("DialogTitle"));
  layout->addWidget(prompt);
  field = new QLineEdit(this);
  field->setPlaceholderText(QStringLiteral("Their Name"));
  // The question names the field for a screen reader, not the placeholder.
  prompt->setBuddy(field);
  if (!label.startsWith(QStringLiteral("Remote"))) {
    field->setText(label);
    field->selectAll();
  }
  layout->addWidget(field);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  field->setFocus();
}

QString RenameDialog::name() const { return field->text().trimmed(); }

std::optional<QString> DialogSpeakerNamePrompt::ask(QWidget* parent, const QString& label) {
  RenameDialog dialog(label, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.name();
}

}  // namespace elvarin::ui::meeting
