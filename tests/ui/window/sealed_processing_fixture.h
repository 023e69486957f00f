// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The real window with the protection gate over the fake backend, set up
// for a zero-access account that records: a capturer with samples, live
// captions over the fake service, and the process's account-mode latch.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "net/websocket_connector.h"
#include "protection_gate_fixture.h"
#include "recording_fixture.h"
#include "sealing/account_mode_latch.h"
#include "support/fake_backend/account_store.h"
#include "ui/protection/first_run_protection_view.h"
#include "ui/record/record_page.h"
#include "ui/window/processing/processing_controller.h"
#include "ui/window/recording/live_caption_controller.h"
#include "ui/window/recording/recording_controller.h"
#include "ui_kit/widgets/record_button.h"

namespace elvarin::ui::sealed_testing {

using test_support::fake_backend::AccountStore;

// Every words file goes where the test chose.
class WordsFileAt final : public WordsFileChooser {
 public:
  explicit WordsFileAt(std::filesystem::path path) : path_(std::move(path)) {}
  std::optional<ChosenWordsFile> choose(QWidget*, const QString&, const std::filesystem::path&,
                                        const QString&) override {
    return ChosenWordsFile{path_, std::string(kWordsTextFilter)};
  }

 private:
  std::filesystem::path path_;
};

class WindowSealedProcessingTest : public ProtectionGateFixture {
 protected:
  WindowSealedProcessingTest() {
    // The sync passes and the pipeline runs read the process's latch, as
    // the program's provider does.
    provider_latch_ = &sealing::get_account_mode_latch();
    backend_.serve_live_captions();
    extra_options_ = [](MainWindowOptions& window_options) {
      window_options.make_capturer = [] {
        auto made = std::make_unique<FakeCapturer>();
        made->start_samples = audio::Samples(2 * audio::TARGET_RATE, 0.1f);
        return std::unique_ptr<audio::AudioCapturer>(std::move(made));
      };
    };
  }
  ~WindowSealedProcessingTest() override {
    // The next test of this process starts from no floor for the account.
    try {
      sealing::get_account_mode_latch().clear_account(AccountStore::kZeroAccessId,
                                                      sealing::ClearReason::ACCOUNT_DELETION);
    } catch (...) {
    }
  }

  ProtectionGateOptions gate_options() {
    ProtectionGateOptions options = clock_.options();
    options.words_chooser = std::make_shared<WordsFileAt>(temp_.path() / "words.txt");
    options.words_folder = temp_.path();
    return options;
  }

  // Signs the zero-access account in and takes it through first-run
  // protection: the words shown, saved, confirmed, the account sealed.
  void protect_zero_access_account(MainWindow& window) {
    sign_in(window, AccountStore::kZeroAccessEmail, AccountStore::kZeroAccessPassword);
    // The service requires protection: readable, nothing writable, and the
    // notice offers to protect now.
    ASSERT_TRUE(pump_until([&] {
      return host_->sealing_refusal_latched() && gate_->sealing_notice() && gate_->sealing_notice()->isVisible();
    }));
    EXPECT_TRUE(host_->protection_mutations_blocked());
    EXPECT_FALSE(window.record_page()->record_button()->isEnabled());
    gate_->sealing_notice_view()->action("protect")->click();
    ASSERT_TRUE(pump_until([&] { return page().pending() != nullptr && !page().busy(); }));
    page().save_button()->click();
    page().confirm_box()->setChecked(true);
    page().confirm_button()->click();
    ASSERT_TRUE(pump_until([&] {
      return !backend_.requests_to("POST", "/v1/me/sealed-v2-ready").empty() && host_->protection_gate_open() &&
             !host_->protection_mutations_blocked() && !page().busy();
    }));
    // The gate's opened work (a sync pass among it) runs from the gate's timers.
    drain_events();
    ASSERT_TRUE(pump_until([&] { return settled(window); }));
    const std::string mode = backend_.keys().with(
        [](auto& data) { return data.accounts[AccountStore::kZeroAccessId].sealing.content_mode; });
    ASSERT_EQ(mode, "sealed");
  }

  void wire_live_captions(MainWindow& window) {
    net::BeastWebSocketConnectorOptions connector_options;
    connector_options.environment = [](std::string_view) { return std::optional<std::string>(); };
    auto connector = std::make_shared<net::BeastWebSocketConnector>(std::move(connector_options));
    window.live_captions()->set_worker_setup_hook([connector](LiveWorkerSetup& setup) {
      setup.connector = connector;
      setup.wait = [](audio::StopSignal& stop, window_logic::LiveDuration) { return stop.is_set(); };
    });
  }

  // Record, then Stop once the recording runs; true once the stopped
  // recording's processing has ended.
  bool record_and_process(MainWindow& window) {
    window.record_page()->record_button()->click();
    if (!pump_until([&] { return window.recording(); })) return false;
    window.record_page()->record_button()->click();
    return pump_until([&] {
      return !window.recording() && window.processing().entries().empty() && !store().list().empty() && settled(window);
    });
  }
};

// The program's composed gate: the zero-access account is held until its
// first-run protection is through, then admitted, and its recording is
// processed sealed.
class WindowComposedSealedGateTest : public WindowSealedProcessingTest {
 protected:
  WindowComposedSealedGateTest() { composed_gate_ = true; }

  QDialog* visible_notice(MainWindow& window) {
    for (QDialog* dialog : window.findChildren<QDialog*>()) {
      if (dialog->windowTitle() == QStringLiteral("Account protection") && dialog->isVisible()) return dialog;
    }
    return nullptr;
  }
  // The protection page's view, not the notice's.
  FirstRunProtectionView* protection_page(MainWindow& window) {
    for (FirstRunProtectionView* view : window.findChildren<FirstRunProtectionView*>()) {
      if (qobject_cast<QDialog*>(view->window()) == nullptr) return view;
    }
    return nullptr;
  }

  // Signs the zero-access account in and takes it through first-run
  // protection as the program composes it; `words`, when given, receives
  // the words the page showed.
  void protect_through_composed_gate(MainWindow& window, std::string* words = nullptr) {
    EXPECT_TRUE(host_->protection_gate_open()) << "signed out, nothing is held";
    sign_in(window, AccountStore::kZeroAccessEmail, AccountStore::kZeroAccessPassword);
    ASSERT_TRUE(pump_until([&] { return visible_notice(window) != nullptr; }));
    EXPECT_TRUE(host_->protection_mutations_blocked());
    EXPECT_FALSE(window.record_page()->record_button()->isEnabled());
    EXPECT_TRUE(backend_.requests_to("POST", "/v1/keys/user").empty());

    FirstRunProtectionView* notice = visible_notice(window)->findChild<FirstRunProtectionView*>();
    ASSERT_NE(notice, nullptr);
    notice->action("protect")->click();
    ASSERT_TRUE(pump_until([&] {
      FirstRunProtectionView* view = protection_page(window);
      return view != nullptr && view->pending() != nullptr && !view->busy();
    }));
    EXPECT_TRUE(host_->protection_mutations_blocked()) << "held while the words are on screen";
    FirstRunProtectionView& view = *protection_page(window);
    if (words != nullptr) *words = std::string(view.pending()->text());
    view.confirm_box()->setChecked(true);
    view.confirm_button()->click();
    ASSERT_TRUE(pump_until([&] {
      return !backend_.requests_to("POST", "/v1/me/sealed-v2-ready").empty() && host_->protection_gate_open() &&
             !host_->protection_mutations_blocked() && !view.busy();
    }));
    drain_events();
    ASSERT_TRUE(pump_until([&] { return settled(window); }));
  }
};

}  // namespace elvarin::ui::sealed_testing
