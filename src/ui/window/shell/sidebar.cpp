// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/shell/sidebar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <algorithm>

#include "ui_kit/theme_runtime.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/speaker_avatar.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

const QString kCollapse = QStringLiteral("Collapse navigation");
const QString kExpand = QStringLiteral("Expand navigation");

}  // namespace

QLabel* app_mark(int size, const QIcon& icon, QWidget* parent) {
  QLabel* mark = plain_label({}, parent);
  mark->setFixedSize(size, size);
  if (!icon.isNull()) mark->setPixmap(icon.pixmap(size, size));
  return mark;
}

Sidebar::Sidebar(const std::array<Entry, 4>& entries, const QIcon& icon, std::function<void(int)> navigate,
                 QWidget* parent)
    : QFrame(parent), entries_(entries) {
  setObjectName(QStringLiteral("Sidebar"));
  setFixedWidth(kExpandedWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 20, 16, 16);
  column->setSpacing(6);

  auto* brand = new QHBoxLayout();
  brand->setSpacing(8);
  brand_icon = app_mark(24, icon, this);
  brand_label = plain_label(QStringLiteral("Elvarin"), this);
  brand_label->setProperty("class", "subtitle");
  collapse_navigation = new IconButton("panel_left_contract", kCollapse, this);
  expand_navigation = new IconButton("panel_left_expand", kExpand, this);
  for (IconButton* toggle_button : {collapse_navigation, expand_navigation}) {
    toggle_button->set_variant("subtle");
    toggle_button->set_variant("iconOnly");
    toggle_button->setToolTip(toggle_button->accessibleName());
    connect(toggle_button, &QPushButton::clicked, this, [this] { toggle(); });
  }
  expand_navigation->hide();
  brand->addWidget(brand_icon);
  brand->addWidget(brand_label, 1);
  brand->addWidget(collapse_navigation);
  brand->addWidget(expand_navigation);
  column->addLayout(brand);
  column->addSpacing(16);

  // No QButtonGroup: Qt leaves only the last focused checkable button of a
  // group in the Tab chain, and its arrow keys skip the others, so entries
  // past the first could not be reached from the keyboard. check_page keeps
  // exactly one entry checked.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    IconButton::Options options;
    options.text = QString::fromUtf8(entry.label);
    auto* button = new IconButton(entry.icon, QString::fromUtf8(entry.label), options, this);
    button->set_variant("nav");
    button->setCheckable(true);
    button->setMinimumHeight(36);
    const int page = entry.page;
    // Every toggle navigates, the entry already checked included: a click
    // and assistive technology's toggle action both toggle a checkable
    // button, and only the window's answer (check_page) sets the checks.
    connect(button, &QPushButton::toggled, this, [this, navigate, page](bool) {
      navigate(page);
      // A navigation the window refused leaves the checks as they were.
      check_page(checked_page_);
    });
    // Ctrl+1 to Ctrl+4 choose the entries from anywhere in the window, as
    // a click would (a disabled entry stays closed to them too).
    const QKeySequence keys(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(Qt::Key_1 + i)));
    button->setToolTip(
        QStringLiteral("%1 (%2)").arg(button->accessibleName(), keys.toString(QKeySequence::NativeText)));
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, button, [button] {
      if (button->isEnabled() && button->isVisible()) button->toggle();
    });
    nav_buttons[i] = button;
    column->addWidget(button);
  }
  column->addStretch(1);

  auto* account = new QHBoxLayout();
  account->setSpacing(8);
  account_avatar = new SpeakerAvatar(QString(), 28, this);
  // Signed out shows the person glyph; the signed-in state shows the avatar.
  account_avatar->hide();
  account_person = new IconLabel("person", "textSecondary", 28, this);
  account_labels = new QWidget(this);
  auto* labels = new QVBoxLayout(account_labels);
  labels->setContentsMargins(0, 0, 0, 0);
  labels->setSpacing(2);
  account_email = plain_label({}, account_labels);
  account_email->setSizePolicy(QSizePolicy::Ignored, account_email->sizePolicy().verticalPolicy());
  account_state = plain_label(QStringLiteral("Signed out"), account_labels);
  account_state->setProperty("class", "caption");
  labels->addWidget(account_email);
  labels->addWidget(account_state);
  account->addWidget(account_avatar);
  account->addWidget(account_person);
  account->addWidget(account_labels, 1);
  column->addLayout(account);
}

void Sidebar::toggle() {
  QWidget* focused = QApplication::focusWidget();
  collapsed_ = !collapsed_;
  setFixedWidth(collapsed_ ? kCollapsedWidth : kExpandedWidth);
  brand_icon->setVisible(!collapsed_);
  brand_label->setVisible(!collapsed_);
  collapse_navigation->setVisible(!collapsed_);
  account_labels->setVisible(!collapsed_);
  expand_navigation->setVisible(collapsed_);
  bool focus_on_entry = false;
  for (IconButton* button : nav_buttons) {
    button->setText(collapsed_ ? QString() : button->accessibleName());
    button->setProperty("iconOnly", collapsed_);
    repolish(button);
    button->updateGeometry();
    focus_on_entry = focus_on_entry || focused == button;
  }
  IconButton* visible_toggle = collapsed_ ? expand_navigation : collapse_navigation;
  const QString name = collapsed_ ? kExpand : kCollapse;
  visible_toggle->setAccessibleName(name);
  visible_toggle->setToolTip(name);
  if (focus_on_entry) {
    focused->setFocus(Qt::OtherFocusReason);
  } else {
    visible_toggle->setFocus(Qt::OtherFocusReason);
  }
}

void Sidebar::check_page(int page) {
  if (std::none_of(entries_.begin(), entries_.end(), [page](const Entry& entry) { return entry.page == page; })) return;
  checked_page_ = page;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The window's own choice, not a person's: no navigation back.
    const QSignalBlocker quiet(nav_buttons[i]);
    nav_buttons[i]->setChecked(entries_[i].page == page);
  }
}

void Sidebar::set_entries_enabled(bool enabled) {
  for (IconButton* button : nav_buttons) button->setEnabled(enabled);
}

}  // namespace elvarin::ui
