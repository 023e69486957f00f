// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/icon_widgets.h"

#include <fmt/format.h>

#include <QEvent>
#include <array>
#include <utility>

#include "core/error.h"
#include "ui_kit/icons.h"
#include "ui_kit/theme_runtime.h"

namespace elvarin::ui {
namespace {

constexpr std::array<std::string_view, 8> kExclusiveVariants = {"nav",    "tab",    "quiet",   "accent",
                                                                "danger", "subtle", "segment", "destructive"};
constexpr std::string_view kIconOnly = "iconOnly";

bool is_set(const QWidget& widget, const char* name) { return widget.property(name).toBool(); }

// Guards a re-tint against the style events its own work raises.
class Reentry {
 public:
  explicit Reentry(bool& flag) : flag_(flag) { flag_ = true; }
  ~Reentry() { flag_ = false; }
  Reentry(const Reentry&) = delete;
  Reentry& operator=(const Reentry&) = delete;

 private:
  bool& flag_;
};

}  // namespace

IconButton::IconButton(std::string icon_name, const QString& accessible_name, Options options, QWidget* parent)
    : QPushButton(options.text, parent), icon_name_(std::move(icon_name)), options_(std::move(options)) {
  if (accessible_name.trimmed().isEmpty()) {
    throw core::ValueError("IconButton requires a non-empty accessible_name");
  }
  setAccessibleName(accessible_name);
  setToolTip(accessible_name);
  setIconSize(QSize(options_.size, options_.size));
  ready_ = true;
  tint();
}

void IconButton::set_variant(std::string_view variant) {
  if (variant == kIconOnly) {
    setProperty("iconOnly", true);
  } else {
    bool known = false;
    for (std::string_view candidate : kExclusiveVariants) known = known || candidate == variant;
    if (!known) throw core::ValueError(fmt::format("Unknown button variant: {}", variant));
    for (std::string_view candidate : kExclusiveVariants) {
      setProperty(std::string(candidate).c_str(), candidate == variant);
    }
  }
  repolish(this);
  tint();
}

std::string IconButton::tint_role() const {
  if (is_set(*this, "accent") || is_set(*this, "danger")) return "onAccent";
  if (is_set(*this, "quiet")) return "accent";
  return options_.role;
}

void IconButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) tint();
}

void IconButton::tint() {
  if (!ready_ || tinting_) return;
  Reentry guard(tinting_);
  setIcon(themed_icon(icon_name_, tint_role(), options_.size, options_.filled));
}

IconLabel::IconLabel(std::string icon_name, std::string role, int size, QWidget* parent)
    : QLabel(parent), icon_name_(std::move(icon_name)), role_(std::move(role)), size_(size) {
  setFixedSize(size_, size_);
  setAlignment(Qt::AlignCenter);
  ready_ = true;
  tint();
}

void IconLabel::set_icon(std::string icon_name, std::string role) {
  icon_name_ = std::move(icon_name);
  role_ = std::move(role);
  tint();
}

void IconLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) tint();
}

void IconLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  // Qt 6.4 has no device-pixel-ratio change event: a window moved to another
  // screen is shown again, and the glyph follows then.
  tint();
}

void IconLabel::tint() {
  if (!ready_ || tinting_) return;
  Reentry guard(tinting_);
  setPixmap(ui::pixmap(icon_name_, role_color(role_), size_, false, devicePixelRatioF()));
}

}  // namespace elvarin::ui
