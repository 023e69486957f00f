// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window as the approving device gives the account key to a second
// controller playing the new device; and a quit or an account switch in
// the middle of a ceremony, on either side, at each step.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "window_pairing_fixture.h"

namespace elvarin::ui {
namespace {

using namespace window_pairing_testing;

const QString kAuthRetry =
    QStringLiteral("Elvarin needs to confirm it's you before giving this device your account key. Try again.");

// Full custody over words the registry still holds: this device may give
// its key once its person is present.
class WindowApproverTest : public WindowPairingTest {
 protected:
  MainWindow& build_approver(bool with_custody = true) {
    set_user_key(true, 1);
    MainWindow& window = build_signed_in();
    window.show();
    if (!with_custody) return window;
    window_custody()->save(full_record());
    // A fresh reading of the registered key, as the custody screen takes.
    window.key_status_refresh().start_key_status_refresh();
    EXPECT_TRUE(process_until([&] { return !window.key_status_refresh().in_flight(); }));
    return window;
  }

  // Whether this device's words are current, read off the GUI thread as
  // the presence check reads them.
  bool words_current(MainWindow& window) {
    sealing::WordsCustody words;
    std::thread reader([&] { words = window.protection_services().words_custody(kAccountId); });
    reader.join();
    return words.kind == sealing::WordsCustodyKind::FULL && words.current;
  }
};

// The page opened from Settings' "Approve a new device" or from the banner.
struct EntryCase {
  const char* name;
  bool from_banner;
  friend void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }
};

class WindowApproverEntryTest : public WindowApproverTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(WindowApproverEntryTest, TheWindowGivesTheKeyAfterThePersonConfirmsAndTheOtherDeviceInstallsIt) {
  MainWindow& window = build_approver();
  ASSERT_TRUE(words_current(window));
  PairingApproverView* view = approver_at_fingerprint(window, GetParam().from_banner);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(new_device_->fingerprints.front(), view->fingerprint()->text());
  ASSERT_NE(new_device_->controller->confirm(true).status, ConfirmationStatus::REFUSED);
  EXPECT_FALSE(view->give_button()->isEnabled()) << "Give key before the word was typed";
  type_word(*view, QStringLiteral("GIVE"));
  ASSERT_TRUE(view->give_button()->isEnabled());
  view->give_button()->click();

  ASSERT_TRUE(run_until([&] { return view->presentation_state() == "acknowledged" && new_device_->installs > 0; }))
      << view->presentation_state().toStdString() << " / " << view->notice()->text().toStdString();
  EXPECT_EQ(owner_->calls.load(), 1) << "the key left without one presence check";
  EXPECT_TRUE(view->terminal());
  EXPECT_EQ(view->heading()->text(), QStringLiteral("Device added"));
  // The other device holds the account key, received and not typed.
  const auto installed = new_device_->custody->read_record(kAccountId, custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->metadata().state, custody::CustodyState::UK_ONLY);
  const auto material = installed->custody_material(custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(material);
  EXPECT_TRUE(std::ranges::equal(material->uk.bytes(), custody::uk().bytes()));
  const std::optional<core::json::Value> stored = backend_.state().pairing_relay().stored(new_device_session());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("state"), "acknowledged");
}

INSTANTIATE_TEST_SUITE_P(Entries, WindowApproverEntryTest,
                         ::testing::Values(EntryCase{"Settings", false}, EntryCase{"Banner", true}),
                         [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// The window destroyed while its person is being asked to confirm: the
// check ends with it and nothing reads the window that is going.
TEST_F(WindowApproverTest, TheWindowGoingDuringThePresenceCheckEndsItAndGivesNoKey) {
  MainWindow& window = build_approver();
  PairingApproverView* view = approver_at_fingerprint(window);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(new_device_->controller->confirm(true).status, ConfirmationStatus::REFUSED);
  owner_->answer = ScriptedOwner::Answer::HELD;
  type_word(*view, QStringLiteral("GIVE"));
  view->give_button()->click();
  ASSERT_TRUE(process_until([&] { return owner_->holding.load(); }));
  window_.reset();
  EXPECT_TRUE(process_until([&] { return !owner_->holding.load(); }));
  EXPECT_TRUE(owner_->cancelled.load());
  run_until([] { return false; }, 100);
  EXPECT_FALSE(key_sent());
  EXPECT_EQ(new_device_->installs, 0);
}

// Without the typed word, or with the owner not confirmed present, no key
// leaves this device and the page stays on the comparison.
struct HoldCase {
  const char* name;
  const char* typed;
  ScriptedOwner::Answer owner;
  bool give_enabled;
  friend void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }
};

class WindowApproverHoldTest : public WindowApproverTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(WindowApproverHoldTest, NoKeyLeavesWithoutTheWordAndThePresenceCheck) {
  const HoldCase& c = GetParam();
  MainWindow& window = build_approver();
  PairingApproverView* view = approver_at_fingerprint(window);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(new_device_->controller->confirm(true).status, ConfirmationStatus::REFUSED);
  owner_->answer = c.owner;
  type_word(*view, QString::fromUtf8(c.typed));
  EXPECT_EQ(view->give_button()->isEnabled(), c.give_enabled);
  view->give_button()->click();
  if (c.give_enabled) {
    EXPECT_TRUE(run_until([&] { return view->notice()->text() == kAuthRetry; }))
        << view->notice()->text().toStdString();
    EXPECT_EQ(owner_->calls.load(), 1);
  }
  run_until([] { return false; }, 50);
  EXPECT_EQ(owner_->calls.load(), c.give_enabled ? 1 : 0);
  EXPECT_FALSE(key_sent());
  EXPECT_EQ(new_device_->installs, 0);
  EXPECT_FALSE(view->terminal());
  EXPECT_EQ(view->presentation_state(), QStringLiteral("compare"));
  EXPECT_FALSE(new_device_->custody->read_record(kAccountId, custody::CustodyPurpose::RECOVERY).has_value());
}

INSTANTIATE_TEST_SUITE_P(Holds, WindowApproverHoldTest,
                         ::testing::Values(HoldCase{"PresenceRefused", "GIVE", ScriptedOwner::Answer::REFUSED, true},
                                           HoldCase{"ShortWord", "GIV", ScriptedOwner::Answer::PRESENT, false},
                                           HoldCase{"LongerWord", "GIVEN", ScriptedOwner::Answer::PRESENT, false},
                                           HoldCase{"OtherWord", "YES", ScriptedOwner::Answer::PRESENT, false}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

// ---- A quit or an account switch mid-ceremony ---------------------------

enum class Side { NEW_DEVICE, APPROVER };
// Where the ceremony stands: the new device's code shown, both showing the
// fingerprint, and the key being given (the window's person confirmed:
// the approver's presence check is running, or the new device said the
// groups match and waits for the key).
enum class Phase { CODE, FINGERPRINT, GIVING };
enum class Interruption { QUIT, SWITCH };

struct MidCeremonyCase {
  Side side;
  Phase phase;
  Interruption event;
  std::string name() const {
    std::string text = side == Side::APPROVER ? "Approver" : "NewDevice";
    text += phase == Phase::CODE ? "Code" : phase == Phase::FINGERPRINT ? "Fingerprint" : "Giving";
    text += event == Interruption::QUIT ? "Quit" : "AccountSwitch";
    return text;
  }
  friend void PrintTo(const MidCeremonyCase& c, std::ostream* out) { *out << c.name(); }
};

std::vector<MidCeremonyCase> mid_ceremony_cases() {
  std::vector<MidCeremonyCase> cases;
  for (Side side : {Side::NEW_DEVICE, Side::APPROVER}) {
    for (Phase phase : {Phase::CODE, Phase::FINGERPRINT, Phase::GIVING}) {
      for (Interruption event : {Interruption::QUIT, Interruption::SWITCH}) cases.push_back({side, phase, event});
    }
  }
  return cases;
}

class WindowMidCeremonyTest : public WindowApproverTest, public ::testing::WithParamInterface<MidCeremonyCase> {
 protected:
  // Brings the window's side of the ceremony to the case's phase; answers
  // the window's pairing page.
  QWidget* reach(MainWindow& window, const MidCeremonyCase& c) {
    if (c.side == Side::APPROVER) {
      PairingApproverView* view =
          c.phase == Phase::CODE ? approver_page_with_code(window) : approver_at_fingerprint(window);
      if (view == nullptr || c.phase == Phase::CODE) return view;
      EXPECT_NE(new_device_->controller->confirm(true).status, ConfirmationStatus::REFUSED);
      if (c.phase == Phase::GIVING) {
        owner_->answer = ScriptedOwner::Answer::HELD;
        type_word(*view, QStringLiteral("GIVE"));
        view->give_button()->click();
        EXPECT_TRUE(process_until([&] { return owner_->holding.load(); })) << "the presence check never began";
      }
      return view;
    }
    start_approver_device(window);
    if (c.phase == Phase::CODE) {
      host_->open_new_device_pairing();
      PairingView* view = nullptr;
      EXPECT_TRUE(run_until([&] {
        view = part().new_device_view();
        return view != nullptr && !view->value()->text().isEmpty();
      }));
      return view;
    }
    PairingView* view = to_fingerprints(window);
    if (view != nullptr && c.phase == Phase::GIVING) view->match_button()->click();
    return view;
  }

  static bool page_closed(const QPointer<QWidget>& page) {
    if (!page) return true;
    if (auto* approver = qobject_cast<PairingApproverView*>(page.data())) return approver->closed();
    if (auto* new_device = qobject_cast<PairingView*>(page.data())) return new_device->closed();
    return false;
  }
};

TEST_P(WindowMidCeremonyTest, NoKeyMovesAndNothingOfTheCeremonyOutlivesTheInterruption) {
  const MidCeremonyCase& c = GetParam();
  MainWindow& window = build_approver(c.side == Side::APPROVER);
  const QPointer<QWidget> page = reach(window, c);
  ASSERT_FALSE(page.isNull());
  const QPointer<PairingController> controller = part().controller();
  ASSERT_TRUE(controller);

  if (c.event == Interruption::QUIT) {
    ASSERT_TRUE(quit_window(window));
    for (const std::string& line : quit_log_.lines())
      EXPECT_EQ(line.find("timed_out"), std::string::npos) << "the quit waited out its bound: " << line;
    EXPECT_FALSE(part().compose()) << "pairing composed during the quit";
    EXPECT_EQ(part().pending_banner(), nullptr) << "the banner still looks for waiting devices";
  } else {
    switch_account(window);
  }

  if (c.side == Side::APPROVER) {
    if (c.phase == Phase::GIVING) {
      EXPECT_TRUE(process_until([&] { return !owner_->holding.load(); }));
      EXPECT_TRUE(owner_->cancelled.load()) << "the presence check outlived the ceremony";
    }
    // The other device keeps waiting for a key that never comes.
    run_until([] { return false; }, 100);
    EXPECT_FALSE(key_sent()) << "a key left this device without its person's confirmation";
    EXPECT_EQ(new_device_->installs, 0);
    EXPECT_FALSE(new_device_->custody->read_record(kAccountId, custody::CustodyPurpose::RECOVERY).has_value());
  } else {
    // The approving device's person may still confirm: the window takes
    // nothing from it.
    if (approver_->controller->pending_approver_confirmation()) approver_confirms();
    run_until([] { return false; }, 100);
    EXPECT_FALSE(window_custody()->read_record(kAccountId, custody::CustodyPurpose::RECOVERY).has_value());
  }

  EXPECT_TRUE(page_closed(page)) << "the old ceremony's page is still live";
  if (c.event == Interruption::SWITCH) {
    EXPECT_TRUE(!controller || controller->invalidated());
    EXPECT_NE(window.stack()->currentWidget(), page.data());
    ASSERT_TRUE(part().compose());
    ASSERT_NE(part().controller(), nullptr);
    EXPECT_NE(part().controller(), controller.data());
    EXPECT_EQ(part().controller()->account_id(), AccountStore::kSeededId);
    EXPECT_FALSE(part().controller()->terminal_presentation());
    EXPECT_FALSE(part().controller()->approver_busy());
    EXPECT_TRUE(part().approver_view() == nullptr || part().approver_view()->closed());
    EXPECT_TRUE(part().new_device_view() == nullptr || part().new_device_view()->closed());
  }
}

INSTANTIATE_TEST_SUITE_P(Interruptions, WindowMidCeremonyTest, ::testing::ValuesIn(mid_ceremony_cases()),
                         [](const ::testing::TestParamInfo<MidCeremonyCase>& info) { return info.param.name(); });

}  // namespace
}  // namespace elvarin::ui
