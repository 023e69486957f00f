// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/appearance_source.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>

#include "ui_kit/portal_appearance.h"

namespace elvarin::ui {
namespace {

class CurrentAppearance final : public AppearanceSource {
 public:
  using AppearanceSource::AppearanceSource;

  ColorSchemePreference color_scheme() const override { return current().color_scheme(); }
  bool high_contrast() const override { return current().high_contrast(); }

  void replace(std::unique_ptr<AppearanceSource> source) {
    delete source_.data();
    source_ = nullptr;
    if (!source) return;
    source->setParent(this);
    QObject::connect(source.get(), &AppearanceSource::color_scheme_changed, this,
                     &AppearanceSource::color_scheme_changed);
    QObject::connect(source.get(), &AppearanceSource::contrast_changed, this, &AppearanceSource::contrast_changed);
    source_ = source.release();
  }

 private:
  AppearanceSource& current() const {
    if (source_.isNull()) {
      std::unique_ptr<AppearanceSource> found = PortalAppearanceSource::connect(QDBusConnection::sessionBus());
      if (!found) found = std::make_unique<NullAppearanceSource>();
      const_cast<CurrentAppearance*>(this)->replace(std::move(found));
    }
    return *source_;
  }

  QPointer<AppearanceSource> source_;
};

// Parented to the application, so it goes with it and never outlives the bus.
CurrentAppearance* relay() {
  static QPointer<CurrentAppearance> instance;
  if (instance.isNull()) instance = new CurrentAppearance(QCoreApplication::instance());
  return instance.data();
}

}  // namespace

AppearanceSource& appearance_source() {
  if (QCoreApplication::instance() == nullptr) {
    static NullAppearanceSource none;
    return none;
  }
  return *relay();
}

void set_appearance_source(std::unique_ptr<AppearanceSource> source) {
  if (QCoreApplication::instance() == nullptr) return;
  relay()->replace(std::move(source));
}

}  // namespace elvarin::ui
