// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/protection/custody_restore_view.h"
#include "ui/protection/secure_word_field.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui::testing_restore {

using custody::RestorationOutcome;
using custody::RestorationRefusal;
using custody::RestorationState;

// Runners that only record their calls; the test answers them.
struct ScriptedRunners {
  // Completions are kept, not called, so a test can answer late or more than once.
  std::vector<RestoreCompletion> opens;
  std::vector<RestoreCompletion> retries;
  std::vector<RestoreCompletion> submits;
  // Plain copies, because the secure buffer is gone once the submit runner returns.
  std::vector<std::string> phrases;
  // What the field held when the submit runner ran.
  std::vector<QString> field_at_submit;
  // Runs inside the submit runner instead of recording, when set.
  std::function<void(security::SecureBytes, RestoreCompletion)> submit_override;
  int pairing_calls = 0;
  // Target and text of each announcement, in the order they were made.
  std::vector<std::pair<QWidget*, QString>> announcements;
};

// Passes the length explicitly, since a string_view need not end in a null character.
inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Base for the restore view tests. It builds the view with scripted runners that capture this
// fixture, so the fixture must outlive the view; TearDown destroys the view while runs and the
// clock still exist.
class RestoreViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_app(); }
  void TearDown() override { view.reset(); }

  CustodyRestoreOptions options(bool blocking) {
    CustodyRestoreOptions o;
    o.blocking = blocking;
    o.open_runner = [this](RestoreCompletion done) { runs.opens.push_back(std::move(done)); };
    o.retry_runner = [this](RestoreCompletion done) { runs.retries.push_back(std::move(done)); };
    o.submit_runner = [this](security::SecureBytes phrase, RestoreCompletion done) {
      // Read before anything else, to show whether the field was already emptied at submit. The
      // view pointer is null until make() has finished constructing it.
      runs.field_at_submit.push_back(view ? view->words_field()->text() : QString());
      // With an override the phrase and completion are moved into it, so phrases and submits do
      // not grow, though field_at_submit does.
      if (runs.submit_override) {
        runs.submit_override(std::move(phrase), std::move(done));
        return;
      }
      runs.phrases.emplace_back(phrase.text());
      runs.submits.push_back(std::move(done));
    };
    // Reads the member on each call, so a test can move time after the view is built.
    o.clock = [this] { return clock_seconds; };
    o.announce = [this](QWidget* target, const QString& text) { runs.announcements.emplace_back(target, text); };
    return o;
  }

  // Builds and shows the view; the first show starts the open dispatch.
  void make(CustodyRestoreOptions o) {
    view = std::make_unique<CustodyRestoreView>(std::move(o));
    view->resize(480, 900);
    view->show();
    // Qt gives keyboard focus only within the active window.
    QApplication::setActiveWindow(view.get());
  }
  void make_settings() { make(options(false)); }
  void make_blocking(bool with_pairing = true, std::function<bool()> recommended = {}) {
    CustodyRestoreOptions o = options(true);
    // Without pairing the handler stays empty, which is how the view learns the option is
    // unavailable.
    if (with_pairing) o.pairing_handler = [this] { ++runs.pairing_calls; };
    o.pairing_recommended = std::move(recommended);
    make(std::move(o));
  }

  // Answers the last open dispatch as resting.
  void open_resting(std::int64_t attempts = 5) {
    // A failed assertion leaves only this helper, not the calling test, but it does keep back()
    // off an empty vector.
    ASSERT_FALSE(runs.opens.empty());
    runs.opens.back()(RestorationOutcome::eligible_words(attempts));
  }

  void type(const QString& text) { view->words_field()->setText(text); }

  QString status_title() const { return view->status_texts().first; }
  QString status_body() const { return view->status_texts().second; }

  std::vector<QString> announced_texts() const {
    std::vector<QString> out;
    for (const auto& [target, text] : runs.announcements) out.push_back(text);
    return out;
  }

  ScriptedRunners runs;
  double clock_seconds = 1772600765.0;  // 2026-03-04 05:06:05 UTC
  std::unique_ptr<CustodyRestoreView> view;
};

}  // namespace elvarin::ui::testing_restore
