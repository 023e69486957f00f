// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The signed self-update driven through the window as make_main_window
// composes it: Settings' Check for Updates and the 6-hourly timer.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <span>

#include "core/json/json.h"
#include "core/sha256.h"
#include "crypto/ed25519.h"
#include "net/curl_transport.h"
#include "net_port/http_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "ui/settings/settings_view.h"
#include "update/update_error.h"
#include "update/update_flow.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

std::string as_text(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

const std::string kPackageUrl = "https://downloads.example.test/elvarin_999.0.0_amd64.deb";

// The release route, the package and its signature, by URL.
class UpdateServer final : public net::HttpTransport {
 public:
  std::map<std::string, std::string> bodies;
  // Requests under this origin go to the real service on loopback.
  std::string loopback_origin;
  net::CurlTransport loopback;

  net::ExchangeEnd send(const net::HttpRequest& request, net::ResponseHandler& handler) override {
    if (!loopback_origin.empty() && request.url.rfind(loopback_origin, 0) == 0) return loopback.send(request, handler);
    std::lock_guard lock(mutex_);
    const auto found = bodies.find(request.url);
    if (handler.on_head(net::ResponseHead{found == bodies.end() ? 404 : 200, {}}) == net::BodyDecision::kStop ||
        found == bodies.end()) {
      return net::ExchangeEnd::kStopped;
    }
    handler.on_body(found->second);
    return net::ExchangeEnd::kComplete;
  }
  void abort_in_flight() noexcept override {}
  void close() override {}
  bool is_network() const noexcept override { return false; }

 private:
  std::mutex mutex_;
};

class UpdateAnswers final : public UpdatePrompts {
 public:
  bool ask_yes_cancel(QWidget*, const std::string& title, const std::string& text) override {
    questions.push_back(title + ": " + text);
    return true;
  }
  void warning(QWidget*, const std::string& title, const std::string& text) override {
    warnings.push_back(title + ": " + text);
  }
  std::vector<std::string> questions;
  std::vector<std::string> warnings;
};

class WindowUpdateTest : public WindowFixture {
 protected:
  WindowUpdateTest() {
    seed_[3] = std::byte{42};
    publisher_key_ = as_text(crypto::ed25519_public_key(seed_));
    package_ = "!<arch>\ndebian-binary   " + std::string(5000, 'e');
    signature_ = sign(package_);
  }

  std::string sign(const std::string& bytes) const {
    return as_text(crypto::ed25519_sign(seed_, std::as_bytes(std::span(bytes))));
  }

  core::json::Value manifest() const {
    core::json::Value manifest = core::json::Value::object();
    manifest["version"] = "999.0.0";
    manifest["url"] = kPackageUrl;
    manifest["sha256"] = core::sha256_hex(package_);
    manifest["size_bytes"] = static_cast<std::int64_t>(package_.size());
    return manifest;
  }

  void serve() {
    server_->bodies[config_.server_url + "/v1/releases/windows"] =
        core::json::dump(manifest(), core::json::canonical());
    server_->bodies[kPackageUrl] = package_;
    server_->bodies[kPackageUrl + ".sig"] = signature_;
  }

  MainWindow& build_packaged(update::PackageInstaller installer) {
    serve();
    MainWindowOptions window_options = options();
    window_options.update_platform = [this, installer = std::move(installer)] {
      return UpdatePlatform{true, publisher_key_, installer, server_};
    };
    window_options.update_prompts = [this] {
      auto answers = std::make_unique<UpdateAnswers>();
      answers_ = answers.get();
      return std::unique_ptr<UpdatePrompts>(std::move(answers));
    };
    return build(std::move(window_options));
  }

  static QPushButton* check_button(MainWindow& window) { return window.settings_view()->controls().check_updates; }

  static int toasts_saying(MainWindow& window, const QString& text) {
    int count = 0;
    for (QLabel* label : window.findChildren<QLabel*>()) count += label->text() == text ? 1 : 0;
    return count;
  }

  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 2000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  std::array<std::byte, 32> seed_{};
  std::string publisher_key_;
  std::string package_;
  std::string signature_;
  std::shared_ptr<UpdateServer> server_ = std::make_shared<UpdateServer>();
  UpdateAnswers* answers_ = nullptr;
};

TEST_F(WindowUpdateTest, ADevelopmentBuildsManualCheckSaysWhereUpdatesRun) {
  MainWindow& window = build();
  const QString said = QString::fromUtf8(update::kUnpackagedToast.data());
  ASSERT_TRUE(check_button(window)->isEnabled());
  check_button(window)->click();
  EXPECT_EQ(toasts_saying(window, said), 1);
  // The automatic check says nothing.
  timers_.timers.at("update")->fire();
  EXPECT_EQ(toasts_saying(window, said), 1);
}

// The first check comes 15 s after start and asks only when it found one.
TEST_F(WindowUpdateTest, APackagedBuildChecksSoonAfterStart) {
  MainWindow& window = build_packaged([](int) {});
  ASSERT_EQ(timers_.timers.count("first_update_check"), 1u);
  EXPECT_EQ(timers_.timers.at("first_update_check")->interval(), std::chrono::milliseconds(15000));
  EXPECT_TRUE(timers_.timers.at("first_update_check")->active());
  timers_.timers.at("first_update_check")->fire();
  ASSERT_TRUE(process_until([&] { return answers_ && !answers_->questions.empty(); }));
  EXPECT_TRUE(process_until([&] { return window.update_controller().quitting(); }));
}

TEST_F(WindowUpdateTest, APackagedBuildInstallsTheCheckedPackageAndQuits) {
  std::string installed;
  std::mutex installed_mutex;
  MainWindow& window = build_packaged([&](int fd) {
    std::string bytes(package_.size() + 1, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    std::lock_guard lock(installed_mutex);
    installed = bytes.substr(0, got < 0 ? 0 : static_cast<std::size_t>(got));
  });
  check_button(window)->click();
  ASSERT_TRUE(process_until([&] { return window.update_controller().quitting(); }));
  ASSERT_NE(answers_, nullptr);
  EXPECT_EQ(answers_->questions,
            std::vector<std::string>{"Elvarin Update Available: " + update::update_prompt_text("999.0.0")});
  EXPECT_TRUE(answers_->warnings.empty()) << ::testing::PrintToString(answers_->warnings);
  std::lock_guard lock(installed_mutex);
  EXPECT_EQ(installed, package_);
}

// The release route asked of the service itself, on loopback: one GET that
// carries no credentials and asks for the body as stored.
TEST_F(WindowUpdateTest, TheOfferComesFromTheServiceWithoutCredentials) {
  test_support::fake_backend::FakeBackend backend;
  backend.start();
  backend.route("GET", "/v1/releases/windows", [offer = manifest()](const test_support::fake_backend::RouteRequest&) {
    return test_support::fake_backend::json_response(200, offer);
  });
  config_.server_url = backend.base_url();
  server_->loopback_origin = backend.base_url();
  std::atomic<int> installs{0};
  MainWindow& window = build_packaged([&installs](int) { ++installs; });
  check_button(window)->click();
  ASSERT_TRUE(process_until([&] { return window.update_controller().quitting(); }));
  const auto asked = backend.requests_to("GET", "/v1/releases/windows");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "");
  EXPECT_EQ(asked[0].header("Accept-Encoding"), "identity");
  EXPECT_EQ(installs.load(), 1);
  window_.reset();
  backend.stop();
}

TEST_F(WindowUpdateTest, ARefusedUpdateSaysWhyAndInstallsNothing) {
  struct Case {
    const char* name;
    bool bad_signature;
    bool installer_refuses;
    std::string_view sentence;
  };
  for (const Case& c : {Case{"bad signature", true, false, update::kPublisherMismatch},
                        Case{"installer refuses", false, true, update::kPackageNotInstalled}}) {
    SCOPED_TRACE(c.name);
    window_.reset();
    answers_ = nullptr;
    signature_ = sign(package_);
    if (c.bad_signature) signature_[0] ^= 1;
    int installs = 0;
    MainWindow& window = build_packaged([&installs, refuses = c.installer_refuses](int) {
      ++installs;
      if (refuses) throw update::UpdateError(std::string(update::kPackageNotInstalled));
    });
    check_button(window)->click();
    ASSERT_TRUE(process_until([&] { return answers_ && !answers_->warnings.empty(); }));
    EXPECT_EQ(answers_->warnings, std::vector<std::string>{"Update Was Not Installed: Elvarin rejected the update "
                                                           "before launch. " +
                                                           std::string(c.sentence)});
    EXPECT_EQ(installs, c.installer_refuses ? 1 : 0);
    EXPECT_TRUE(window.isEnabled());
    EXPECT_FALSE(window.update_controller().quitting());
  }
}

}  // namespace
}  // namespace elvarin::ui
