// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QCheckBox>
#include <QLabel>

#include "protection_gate_fixture.h"
#include "sealing/first_run_protection.h"
#include "ui/window/protection/custody_sealing_services.h"

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;

class WindowProtectionGateTest : public ProtectionGateFixture {};

TEST_F(WindowProtectionGateTest, Explore) {
  MainWindow& window = build_window();
  window.show();
  sign_in(window);
  bool ok = pump_until([&] { return checked(window); });
  pump_until([] { return false; });
  auto dump = [&](const char* at) {
    std::cerr << at << " ok=" << ok << " open=" << gate_->gate_open() << " ro=" << gate_->read_only()
              << " page=" << window.current_page() << "/" << gate_->protection_page()
              << " gate=" << (gate_->model() ? std::string(sealing::to_token(gate_->model()->gate())) : "-")
              << " pres=" << page().presentation_name().value_or("-")
              << " title=" << page().title_label()->text().toStdString() << " body=" << page().body_label()->text().left(80).toStdString()
              << " reason=" << (gate_->model() && gate_->model()->reason() ? sealing::to_token(*gate_->model()->reason()) : std::string("-"))
              << " settled=" << window.content_mode().authoritative_read_settled(AccountStore::kSeededId)
              << " busy=" << page().busy() << " adm=" << sealing::to_token(gate_->admission()) << "\n";
  };
  dump("signed in");
  for (const auto& r : backend_.requests()) std::cerr << "  " << r.method << " " << r.target << "\n";
  std::cerr << "stage=" << sealing::to_token(window.protection_services().stage()) << "\n";
  click("protect");
  ok = pump_until([&] { return !page().busy() && page().pending(); });
  dump("protect");
  for (const auto& r : backend_.requests()) std::cerr << "  " << r.method << " " << r.target << "\n";
  page().confirm_box()->setChecked(true);
  page().confirm_button()->click();
  ok = pump_until([&] { return gate_->gate_open() && !page().busy(); });
  dump("confirm");
  for (const auto& r : backend_.requests()) if (r.method != "GET") std::cerr << "  " << r.method << " " << r.target << "\n";
  clock_.advance(40);
  ok = pump_until([&] { return !page().busy(); });
  dump("later");
}

}  // namespace
}  // namespace elvarin::ui
