// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "ui/pairing/page_fakes.h"
#include "ui/pairing/pairing_approver_view.h"
#include "ui/pairing/pairing_page_sources.h"
#include "ui/pairing/pairing_view.h"
#include "ui/pairing/two_devices_fixture.h"
#include "ui/pairing/typed_field.h"

namespace elvarin::ui::pairing_testing {
namespace {

// Both pages on real controllers over the fake backend's relay: the new
// device's page shows the code, the approver's page takes it typed, both
// compare, and the key moves.
class PairingPagesOverRelayTest : public TwoDevicesTest {
 protected:
  // Builds both pages over the fixture's controllers. The restarts come first, because each source
  // takes a reference to its controller and each page a reference to its source.
  void open_pages() {
    restart(n_);
    restart(a_);
    new_device_source_ = std::make_unique<ControllerNewDeviceSource>(*n_.controller);
    approver_source_ = std::make_unique<ControllerApproverSource>(*a_.controller);
    // Both pages read the fixture's one monotonic clock, so their countdowns can't drift apart.
    const PairingClock clock = [this] { return clocks_.monotonic.load(); };
    new_device_page_ = std::make_unique<PairingView>(*new_device_source_, QStringLiteral("ada@example.com"), clock,
                                                     std::make_shared<testing::RecordingSpeech>());
    // Looks the code up and answers before it returns. A found session starts the run on the page
    // itself, and the result of that start is the answer. approver_page_ is still null when this
    // lambda is made, which works because it is read only when Find is pressed.
    PairingDiscoverRunner discover_runner = [this](const QString& code, auto done) {
      const std::optional<np::RelaySession> found = discover(code.toStdString());
      if (found) session_id_ = found->session_id;
      done(found ? PairingDiscoverResult(approver_page_->start_approver(account(), *found))
                 : PairingDiscoverResult(false));
    };
    // Mints a token for the session being confirmed without asking anybody. An empty token becomes
    // a refusal that the person may retry.
    PairingAuthorizeRunner authorize_runner = [this](const np::ApproverConfirmation& confirmation, WId, bool, auto,
                                                     auto done) {
      const np::GateTokenHandle token = gate_token(confirmation.relay_document->session_id);
      done(token ? np::ApproverGateResult::granted(token)
                 : np::ApproverGateResult::refused(np::ApproverGateFailure::AUTH_RETRY));
    };
    approver_page_ = std::make_unique<PairingApproverView>(*approver_source_, discover_runner, authorize_runner, clock,
                                                           std::make_shared<testing::RecordingSpeech>());
    for (QWidget* page : {static_cast<QWidget*>(new_device_page_.get()), static_cast<QWidget*>(approver_page_.get())}) {
      page->resize(520, 720);
      page->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    }
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  }
  // Takes things down in the reverse order of their use: both pages shut down first, then the
  // pages go before the sources they refer to, and the sources before the base class cleans up.
  // The null checks cover a test that stopped before its pages were built.
  void TearDown() override {
    if (new_device_page_) new_device_page_->shutdown();
    if (approver_page_) approver_page_->shutdown();
    new_device_page_.reset();
    approver_page_.reset();
    new_device_source_.reset();
    approver_source_.reset();
    TwoDevicesTest::TearDown();
  }
  // The new device's code, as its page shows it.
  QString shown_code() {
    EXPECT_TRUE(n_.controller->start_new(account()));
    settle(n_);
    // The code reaches the page only after the controllers have made some steps, so wait for the
    // text instead of reading it at once.
    EXPECT_TRUE(step_until([this] { return !new_device_page_->value()->text().isEmpty(); }));
    return new_device_page_->value()->text();
  }
  void type_and_find(const QString& code) {
    approver_page_->code_field()->setFocus();
    QTest::keyClicks(approver_page_->code_field(), code);
    approver_page_->find_button()->click();
    settle(a_);
  }

  std::unique_ptr<ControllerNewDeviceSource> new_device_source_;
  std::unique_ptr<ControllerApproverSource> approver_source_;
  std::unique_ptr<PairingView> new_device_page_;
  std::unique_ptr<PairingApproverView> approver_page_;
  // Set when a lookup finds a session, and used later to read that session's record from the
  // relay.
  std::string session_id_;
};

TEST_F(PairingPagesOverRelayTest, ATypedCodeInAnyCaseWithLookAlikesPairsBothDevicesThroughTheirPages) {
  open_pages();
  const QString code = shown_code();
  ASSERT_EQ(code.size(), 10);
  EXPECT_EQ(new_device_page_->value()->accessibleName(), "Pairing code");
  // Lower case, and the letters people confuse with 0 and 1.
  QString typed = code.toLower();
  // A code such as 7K01M2QXC4 is typed as 7kolm2qxc4. The page passes it on unchanged, so the
  // lookup has to read it back.
  typed.replace(QLatin1Char('0'), QLatin1Char('o')).replace(QLatin1Char('1'), QLatin1Char('l'));
  type_and_find(typed);
  ASSERT_TRUE(approver_page_->run_identity());
  // The new device's page shows the code and later the fingerprint in the same label, so its text
  // alone proves nothing. The visible match button tells that the comparison has begun.
  ASSERT_TRUE(step_until([this] {
    return !new_device_page_->value()->text().isEmpty() && new_device_page_->match_button()->isVisible() &&
           !approver_page_->fingerprint()->text().isEmpty();
  }));
  EXPECT_EQ(new_device_page_->value()->text(), approver_page_->fingerprint()->text());

  // Both people have to agree: one presses match on the new device, the other types the word and
  // gives the key.
  new_device_page_->match_button()->click();
  settle(n_);
  approver_page_->word_field()->setFocus();
  QTest::keyClicks(approver_page_->word_field(), QStringLiteral("give"));
  ASSERT_TRUE(approver_page_->give_button()->isEnabled());
  approver_page_->give_button()->click();
  settle(a_);
  ASSERT_TRUE(step_until([this] { return new_device_page_->terminal() && approver_page_->terminal(); }));
  EXPECT_EQ(new_device_page_->heading()->text(), "Key received");
  EXPECT_EQ(new_device_page_->stage_header()->accessibleDescription(), "Complete");
  EXPECT_EQ(approver_page_->heading()->text(), "Device added");
  EXPECT_EQ(approver_page_->leave_button()->text(), "Done");
  // Exactly one install, so the key was neither lost nor stored twice.
  EXPECT_EQ(n_.installs, 1);
}

TEST_F(PairingPagesOverRelayTest, ACodeThatMatchesNoWaitingDeviceIsNamedAndStartsNothing) {
  open_pages();
  const QString code = shown_code();
  QString other = code;
  // Changes the first character to 2, or to 3 where it already is 2, so the result always differs
  // from the real code: 7K... becomes 2K..., and 2K... becomes 3K....
  other[0] = code[0] == QLatin1Char('2') ? QLatin1Char('3') : QLatin1Char('2');
  type_and_find(other);
  // With no session found, start_approver is never called, so the page has no run and the
  // controller stays free.
  EXPECT_FALSE(approver_page_->run_identity());
  EXPECT_EQ(testing::shown(approver_page_->notice()), "Couldn't find that device. Check the code and try again.");
  EXPECT_FALSE(a_.controller->approver_busy());
}

TEST_F(PairingPagesOverRelayTest, LeavingTheApproverPageMidCeremonyCancelsItsRun) {
  open_pages();
  type_and_find(shown_code());
  ASSERT_TRUE(approver_page_->run_identity());
  ASSERT_TRUE(step_until([this] { return !approver_page_->fingerprint()->text().isEmpty(); }));
  approver_page_->leave_button()->click();
  settle(a_);
  // Cancelling takes further steps on the controller. The check after this wait reports it if the
  // run never ends.
  step_until([this] { return !a_.controller->approver_busy(); });
  EXPECT_FALSE(a_.controller->approver_busy());
  const std::optional<core::json::Value> stored = relay_store().stored(session_id_);
  ASSERT_TRUE(stored);
  // The relay hears that this device no longer takes part.
  EXPECT_EQ(stored->at("state"), "cancelled");
  // Leaving before Give key means that the new device must not have received a key.
  EXPECT_EQ(n_.installs, 0);
}

}  // namespace
}  // namespace elvarin::ui::pairing_testing
