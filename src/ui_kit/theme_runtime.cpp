// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/theme_runtime.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QWidget>
#include <optional>
#include <unordered_set>

#include "core/config/app_config.h"
#include "ui_kit/appearance_source.h"
#include "ui_kit/icons.h"
#include "ui_kit/stylesheet.h"

namespace elvarin::ui {
namespace {

// The theme state lives on the application object and goes with it.
class ThemeState final : public QObject {
 public:
  explicit ThemeState(QObject* app) : QObject(app) { setObjectName(QStringLiteral("_elvarin_theme_state")); }

  std::optional<core::AppConfig> config;  // _elvarin_theme_config
  bool scheme_listener = false;           // _elvarin_scheme_listener
  QPointer<QObject> titlebar_filter;      // _elvarin_titlebar_filter
};

ThemeState& state_of(QObject& app) {
  if (auto* state = app.findChild<ThemeState*>(QStringLiteral("_elvarin_theme_state"), Qt::FindDirectChildrenOnly)) {
    return *state;
  }
  return *new ThemeState(&app);
}

struct StandardIconTint {
  QMessageBox::Icon icon;
  std::string_view name;
  Token token;
};
constexpr StandardIconTint kMessageIcons[] = {
    {QMessageBox::Question, "question_circle", Token::textSecondary},
    {QMessageBox::Warning, "warning", Token::warning},
    {QMessageBox::Information, "info", Token::textSecondary},
    {QMessageBox::Critical, "error_circle", Token::recording},
};
constexpr int kMessageIconSize = 40;

void polish_message_box(QMessageBox& box) {
  for (const StandardIconTint& tint : kMessageIcons) {
    if (box.icon() != tint.icon) continue;
    box.setIconPixmap(pixmap(tint.name, std::string(current_palette()[tint.token]), kMessageIconSize, false,
                             box.devicePixelRatioF()));
    break;
  }
  // The stylesheet's paddings must never squeeze a button label.
  for (QAbstractButton* button : box.buttons()) button->setMinimumWidth(button->sizeHint().width());
  if (auto* buttons = box.findChild<QWidget*>(QStringLiteral("qt_msgbox_buttonbox")); buttons && buttons->layout()) {
    buttons->layout()->invalidate();
    buttons->layout()->activate();
  }
  box.adjustSize();
}

class WindowPolish final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    try {
      if (auto* box = qobject_cast<QMessageBox*>(watched)) polish_message_box(*box);
      if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) {
        sync_native_titlebar(widget, current_scheme());
      }
    } catch (...) {
      // A failed polish costs only the tinted icon, never the dialog.
    }
    return false;
  }
};

void refresh_window(QWidget* window, std::unordered_set<QWidget*>& visited) {
  auto visit = [&visited](QWidget* widget) {
    if (!visited.insert(widget).second) return;
    if (auto* aware = dynamic_cast<ThemeAware*>(widget)) aware->refresh_theme();
    widget->update();
  };
  visit(window);
  for (QWidget* child : window->findChildren<QWidget*>()) visit(child);
}

}  // namespace

std::string detect_system_scheme() noexcept {
  try {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return "light";
    return appearance_source().color_scheme() == ColorSchemePreference::kDark ? "dark" : "light";
  } catch (...) {
    return "light";  // the detection never fails a caller
  }
}

std::string apply_theme(QApplication& app, const core::AppConfig& config) {
  const std::string scheme = resolve_scheme(config);
  ThemeState& state = state_of(app);
  state.config = config;
  app.setProperty(kAppliedSchemeProperty, QString::fromStdString(scheme));
  app.setStyleSheet(QString::fromStdString(build_qss(scheme, std::nullopt, qss_icon_urls(scheme))));
  // The one colour Qt 6.4's stylesheets cannot set.
  QPalette colours = QApplication::palette();
  const std::string_view placeholder = palette(scheme)[Token::textSecondary];
  colours.setColor(QPalette::PlaceholderText, QColor(QString::fromLatin1(placeholder.data(), 7)));
  QApplication::setPalette(colours);

  std::unordered_set<QWidget*> visited;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    sync_native_titlebar(window, scheme);
    refresh_window(window, visited);
  }

  if (config.theme == "system" && !state.scheme_listener) {
    state.scheme_listener = true;
    QApplication* application = &app;
    QObject::connect(&appearance_source(), &AppearanceSource::color_scheme_changed, &state, [application, &state]() {
      if (!state.config || state.config->theme != "system") return;
      const core::AppConfig remembered = *state.config;
      apply_theme(*application, remembered);
    });
  }
  return scheme;
}

void sync_native_titlebar(QWidget*, std::string_view) noexcept {
  // The immersive dark-mode attribute is a Windows window-manager call; Linux
  // window managers draw their own decorations.
}

void install_native_titlebar_sync(QApplication& app) noexcept {
  try {
    ThemeState& state = state_of(app);
    if (!state.titlebar_filter.isNull()) return;
    auto* filter = new WindowPolish(&state);
    filter->setObjectName(QStringLiteral("_elvarin_titlebar_filter"));
    app.installEventFilter(filter);
    state.titlebar_filter = filter;
  } catch (...) {
    // Without the filter dialogs keep the toolkit's own icons.
  }
}

bool native_titlebar_sync_installed(const QApplication& app) noexcept {
  auto* state = app.findChild<ThemeState*>(QStringLiteral("_elvarin_theme_state"), Qt::FindDirectChildrenOnly);
  return state != nullptr && !state->titlebar_filter.isNull();
}

bool high_contrast_active() noexcept {
  bool active = false;
  try {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
      active = appearance_source().high_contrast();
    }
  } catch (...) {
    active = false;  // a failing probe is "not active"
  }
  // The Windows system high-contrast setting has no Linux counterpart.
  return active;
}

namespace {
bool is_true(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  return value.typeId() == QMetaType::QString && value.toString() == QStringLiteral("true");
}
}  // namespace

void apply_high_contrast(QWidget* root, bool active) {
  if (root == nullptr) return;
  root->setProperty("highContrast", active);
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    if (is_true(widget->property("recoveryRoot")) || is_true(widget->property("recoveryPrivacyCover"))) {
      widget->setAttribute(Qt::WA_StyledBackground, true);
    }
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
  }
}

void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->updateGeometry();
  widget->update();
}

}  // namespace elvarin::ui
