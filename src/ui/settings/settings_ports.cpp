// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/settings_ports.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ui_kit/widgets/toast.h"

namespace elvarin::ui::settings {
namespace {

// Puts the Settings page's prompts and timers on real Qt widgets, QDesktopServices and QTimer. The
// implementing classes stay in the anonymous namespace, so other code reaches them only through
// the interfaces: make_widget_prompts hands over an object the caller owns, while qt_tickers lends
// one shared factory. Message boxes run modally, so each such call returns only after the person
// has answered.
class WidgetPrompts final : public SettingsPrompts {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // Qt would otherwise guess the format and could render text that looks like markup as rich
    // text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
  bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& confirm_label,
               const QString& cancel_label) override {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setAccessibleDescription(text);
    QPushButton* yes = box.addButton(confirm_label, QMessageBox::DestructiveRole);
    QPushButton* no = box.addButton(cancel_label, QMessageBox::RejectRole);
    // Return and Escape both land on the cancelling button, so a destructive action needs a
    // deliberate choice.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    // Dismissing the box counts as the escape button, so it answers false like a press of Cancel.
    return box.clickedButton() == yes;
  }
  void toast(QWidget* parent, const QString& text) override {
    // Without a parent there is no window to show the toast in, and the message is dropped.
    if (parent != nullptr) Toast::show_message(parent->window(), text);
  }
  bool open_url(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

class QtTicker final : public Ticker {
 public:
  QtTicker(std::chrono::milliseconds interval, bool single_shot, std::function<void()> fire) {
    timer_.setInterval(interval);
    timer_.setSingleShot(single_shot);
    // The connection ends with timer_, a member, so `fire` cannot run once the ticker is
    // destroyed.
    QObject::connect(&timer_, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
  }
  void start() override { timer_.start(); }
  void stop() override { timer_.stop(); }
  bool active() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

class QtTickers final : public TickerFactory {
 public:
  std::unique_ptr<Ticker> make(std::chrono::milliseconds interval, bool single_shot,
                               std::function<void()> fire) override {
    return std::make_unique<QtTicker>(interval, single_shot, std::move(fire));
  }
};

}  // namespace

std::unique_ptr<SettingsPrompts> make_widget_prompts() { return std::make_unique<WidgetPrompts>(); }

void show_finish_current_work(SettingsPrompts& prompts, QWidget* parent, const QString& action) {
  // With `action` "Signing Out" the title reads "Finish Current Work before Signing Out".
  prompts.information(parent, QStringLiteral("Finish Current Work before %1").arg(action),
                      QStringLiteral("If audio capture is active, choose Stop. Then wait for transcription, "
                                     "notes, and sync to finish. This prevents completed background work "
                                     "from being written back after the account cache is erased."));
}

TickerFactory& qt_tickers() {
  // Built on the first call and kept until the program exits; it holds no state, so callers can
  // share it.
  static QtTickers tickers;
  return tickers;
}

}  // namespace elvarin::ui::settings
