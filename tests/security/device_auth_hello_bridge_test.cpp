// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/device_auth_hello_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/thread_role.h"
#include "security/device_auth_cancel_mirror.h"

namespace elvarin::security {
namespace {

using Status = DeviceAuthStatus;

// A recognisable number to compare in the recorded calls. The fake never uses it as a real handle.
constexpr std::uintptr_t kEvent = 0x51;

// Stands in for ElvarinHello.dll and the Win32 event calls, recording every call.
class FakeHelloPlatform final : public HelloPlatform {
 public:
  struct Call {
    std::string name;
    std::uintptr_t window = 0;
    std::uintptr_t event = 0;
    // Stays at -1 for calls that carry no purpose, so it can't be mistaken for the purpose value 0
    // or 1.
    std::int32_t purpose = -1;
  };

  bool exists = true;
  bool load_fails = false;
  bool create_event_fails = false;
  std::int32_t availability_code = 0;
  // Runs inside check_availability before the code is returned, which lets a test change state
  // between the start of a verification and its prompt.
  std::function<void()> on_availability;
  // The answer of either verify call; by default code 0.
  std::function<std::int32_t()> verify_answer = [] { return 0; };

  bool bridge_exists() override {
    record({"bridge_exists"});
    return exists;
  }
  std::unique_ptr<HelloBridge> load_bridge() override {
    record({"load_bridge"});
    // The call is recorded before the throw, so failed attempts show up in the log too.
    if (load_fails) throw std::runtime_error("LoadLibrary failed");
    return std::make_unique<Bridge>(*this);
  }
  std::uintptr_t create_event() override {
    record({"create_event"});
    if (create_event_fails) throw std::runtime_error("CreateEvent failed");
    return kEvent;
  }
  void set_event(std::uintptr_t event) override {
    // This has to come before the lock below: record takes the same mutex, and std::mutex can't be
    // locked twice by one thread.
    record({"set_event", 0, event});
    std::lock_guard lock(mutex_);
    // The flag stays true once set, so a prompt that starts waiting after the signal returns at
    // once instead of missing it.
    signalled_ = true;
    changed_.notify_all();
  }
  void close_event(std::uintptr_t event) noexcept override { record({"close_event", 0, event}); }

  // Blocks the calling prompt until the event is signalled (bounded, so a
  // broken mirror fails the test instead of hanging it).
  bool wait_until_signalled() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return signalled_; });
  }

  // Returns a copy made under the lock, because the cancel watcher or a prompt on another thread
  // may still be recording.
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Call& call : calls_) out.push_back(call.name);
    return out;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  class Bridge final : public HelloBridge {
   public:
    // The bridge keeps a plain reference, so the fake platform must outlive every bridge it hands
    // out.
    explicit Bridge(FakeHelloPlatform& owner) : owner_(owner) {}
    std::int32_t check_availability() override {
      owner_.record({"check_availability"});
      if (owner_.on_availability) owner_.on_availability();
      return owner_.availability_code;
    }
    std::int32_t verify_owner_cancelable(std::uintptr_t window, std::uintptr_t event) override {
      owner_.record({"verify_owner_cancelable", window, event});
      // The answer runs with the mutex free. One that calls wait_until_signalled would otherwise
      // keep set_event from recording and signalling.
      return owner_.verify_answer();
    }
    std::int32_t verify_owner_for_purpose(std::uintptr_t window, std::uintptr_t event, std::int32_t purpose) override {
      owner_.record({"verify_owner_for_purpose", window, event, purpose});
      return owner_.verify_answer();
    }

   private:
    FakeHelloPlatform& owner_;
  };

  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
  std::vector<Call> calls_;
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class HelloBridgeVerifierTest : public testing::Test {
 protected:
  // Declared before the verifier because members are initialised in order and the verifier is
  // built from this pointer. Sharing it lets the tests adjust the fake and read its log after the
  // verifier has used it.
  std::shared_ptr<FakeHelloPlatform> platform = std::make_shared<FakeHelloPlatform>();
  HelloBridgeVerifier verifier{platform};
};

struct BridgeCode {
  std::int32_t code;
  Status status;
};
// GoogleTest finds this by overload and prints the code in a failure message instead of the
// struct's raw bytes.
void PrintTo(const BridgeCode& c, std::ostream* out) { *out << "code " << c.code; }

class HelloBridgeCodeTest : public HelloBridgeVerifierTest, public testing::WithParamInterface<BridgeCode> {};

TEST_P(HelloBridgeCodeTest, VerifyCodeBecomesTheResult) {
  const auto [code, status] = GetParam();
  // The init-capture makes a copy, since C++17 doesn't let a lambda capture a structured binding
  // by its plain name.
  platform->verify_answer = [code = code] { return code; };
  const DeviceAuthResult result = verify_user_result(0x1234, verifier);
  EXPECT_EQ(result.status(), status);
  // Code 0 is the one value that may verify. Code 8, for example, must give NOT_VERIFIED with
  // verified() false.
  EXPECT_EQ(result.verified(), code == 0);
  EXPECT_EQ(result.guidance(), std::nullopt);
}

// Several codes share a status: 2 and 4 are both CANCELLED, 1 and 8 both NOT_VERIFIED. A number
// outside the table, such as 42, becomes HELPER_ERROR rather than a plain refusal.
INSTANTIATE_TEST_SUITE_P(Codes, HelloBridgeCodeTest,
                         testing::Values(BridgeCode{0, Status::VERIFIED}, BridgeCode{1, Status::NOT_VERIFIED},
                                         BridgeCode{2, Status::CANCELLED}, BridgeCode{3, Status::TIMEOUT},
                                         BridgeCode{4, Status::CANCELLED}, BridgeCode{5, Status::DEVICE_ABSENT},
                                         BridgeCode{6, Status::NOT_CONFIGURED},
                                         BridgeCode{7, Status::DISABLED_BY_POLICY}, BridgeCode{8, Status::NOT_VERIFIED},
                                         BridgeCode{42, Status::HELPER_ERROR}, BridgeCode{90, Status::HELPER_ERROR},
                                         BridgeCode{100, Status::HELPER_ERROR}));

TEST_F(HelloBridgeVerifierTest, PurposeChoosesTheExportAndTheEventIsClosedOnce) {
  EXPECT_TRUE(verify_user_result(0x1234, verifier, nullptr, DeviceAuthPurpose::APP_LOCK).verified());
  EXPECT_TRUE(verify_user_result(0x99, verifier, nullptr, DeviceAuthPurpose::RECOVERY_WORDS).verified());
  std::vector<FakeHelloPlatform::Call> prompts;
  int closes = 0;
  for (const auto& call : platform->calls()) {
    // rfind with position 0 tests for a prefix, so this collects prompts made through either
    // export, in call order.
    if (call.name.rfind("verify_owner", 0) == 0) prompts.push_back(call);
    if (call.name == "close_event") ++closes;
  }
  // An assertion that ends the test, because the lines below index both elements.
  ASSERT_EQ(prompts.size(), 2U);
  EXPECT_EQ(prompts[0].name, "verify_owner_cancelable");
  EXPECT_EQ(prompts[0].window, 0x1234U);
  EXPECT_EQ(prompts[0].event, kEvent);
  EXPECT_EQ(prompts[1].name, "verify_owner_for_purpose");
  EXPECT_EQ(prompts[1].window, 0x99U);
  // RECOVERY_WORDS reaches the bridge as its enumerator value, 1. APP_LOCK goes through the export
  // that takes no purpose.
  EXPECT_EQ(prompts[1].purpose, 1);
  // One close for each of the two verifications. A missing close would leak an event, and an extra
  // one would close a handle no longer owned.
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(contains(platform->names(), "set_event"));
}

TEST_F(HelloBridgeVerifierTest, UnknownPurposeIsAHelperErrorWithoutAPrompt) {
  // The value 7 matches neither APP_LOCK (0) nor RECOVERY_WORDS (1), so no export can be chosen.
  // The event still has to be closed on this path.
  const auto result = verify_user_result(1, verifier, nullptr, static_cast<DeviceAuthPurpose>(7));
  EXPECT_EQ(result.status(), Status::HELPER_ERROR);
  const auto names = platform->names();
  EXPECT_FALSE(contains(names, "verify_owner_cancelable"));
  EXPECT_FALSE(contains(names, "verify_owner_for_purpose"));
  EXPECT_TRUE(contains(names, "close_event"));
}

TEST_F(HelloBridgeVerifierTest, AvailabilityRefusalsSkipThePrompt) {
  for (const auto& [code, status] : {std::pair{6, Status::NOT_CONFIGURED}, std::pair{5, Status::DEVICE_ABSENT},
                                     std::pair{7, Status::DISABLED_BY_POLICY}}) {
    // A fresh platform and verifier hide the fixture's own, so calls recorded for one code can't
    // satisfy or spoil the checks for the next.
    auto platform = std::make_shared<FakeHelloPlatform>();
    platform->availability_code = code;
    HelloBridgeVerifier verifier(platform);
    EXPECT_EQ(verify_user_result(1, verifier), DeviceAuthResult::refused(status));
    // The standalone check must give the same status that the verification was refused with.
    EXPECT_EQ(check_availability(*platform), status);
    EXPECT_FALSE(contains(platform->names(), "verify_owner_cancelable"));
    EXPECT_FALSE(contains(platform->names(), "create_event"));
  }
}

TEST_F(HelloBridgeVerifierTest, OtherAvailabilityCodesGoAheadAndPrompt) {
  for (const std::int32_t code : {0, 1, 2, 3, 4, 8, 42, 90}) {
    platform->availability_code = code;
    // An empty optional means the check found no reason to refuse. Codes 5, 6 and 7 refuse; the
    // ones listed here, even 42 and 90, leave the decision to the prompt.
    EXPECT_EQ(check_availability(*platform), std::nullopt) << code;
  }
  // The availability code is 1 but the prompt answers 0, so a verified result proves that the
  // prompt's code decides.
  platform->availability_code = 1;
  EXPECT_TRUE(verify_user_result(1, verifier).verified());
}

TEST_F(HelloBridgeVerifierTest, MissingBridgeIsAHelperErrorWithoutLoading) {
  platform->exists = false;
  EXPECT_EQ(verify_user_result(1, verifier), DeviceAuthResult::refused(Status::HELPER_ERROR));
  // The availability check stays silent about a missing bridge, and the error is reported by the
  // verification above.
  EXPECT_EQ(check_availability(*platform), std::nullopt);
  EXPECT_FALSE(contains(platform->names(), "load_bridge"));
}

TEST_F(HelloBridgeVerifierTest, LoadAndEventFailuresAreHelperErrors) {
  platform->load_fails = true;
  // A failed load isn't an availability refusal, so the check returns nothing instead of letting
  // the exception out.
  EXPECT_EQ(check_availability(*platform), std::nullopt);
  EXPECT_EQ(verify_user_result(1, verifier), DeviceAuthResult::refused(Status::HELPER_ERROR));
  // The event is closed even though the bridge could not be loaded, so the error path releases it
  // as well.
  EXPECT_TRUE(contains(platform->names(), "close_event"));

  auto no_event = std::make_shared<FakeHelloPlatform>();
  no_event->create_event_fails = true;
  HelloBridgeVerifier second(no_event);
  EXPECT_EQ(verify_user_result(1, second), DeviceAuthResult::refused(Status::HELPER_ERROR));
  // Without an event the prompt could not be cancelled, so it must not be shown at all.
  EXPECT_FALSE(contains(no_event->names(), "verify_owner_cancelable"));
}

TEST_F(HelloBridgeVerifierTest, NonPositiveHandleNeverTouchesTheBridge) {
  EXPECT_EQ(verify_user_result(0, verifier), DeviceAuthResult::refused(Status::NOT_VERIFIED));
  // The handle is rejected before even bridge_exists is asked.
  EXPECT_TRUE(platform->names().empty());
}

TEST_F(HelloBridgeVerifierTest, CancelSetBeforehandOrDuringAvailabilityIsCancelled) {
  CancelFlag cancel;
  cancel.set();
  EXPECT_EQ(verify_user_result(1, verifier, &cancel), DeviceAuthResult::refused(Status::CANCELLED));
  // A flag that is already set ends the call before the platform is asked anything.
  EXPECT_TRUE(platform->names().empty());

  CancelFlag later;
  // The flag goes up while availability is being checked, and the code returned is still 0. The
  // CANCELLED result therefore shows that the flag is looked at again before prompting.
  platform->on_availability = [&later] { later.set(); };
  EXPECT_EQ(verify_user_result(1, verifier, &later), DeviceAuthResult::refused(Status::CANCELLED));
  EXPECT_FALSE(contains(platform->names(), "verify_owner_cancelable"));
}

TEST_F(HelloBridgeVerifierTest, CancelDuringThePromptSignalsTheEventBeforeItIsClosed) {
  // Tells the test that the prompt is showing, so the cancel can't arrive early and take the path
  // without a prompt. A promise can be fulfilled once, so a second prompt would throw here.
  std::promise<void> prompt_up;
  platform->verify_answer = [&] {
    prompt_up.set_value();
    // Code 2 maps to CANCELLED and code 1 to NOT_VERIFIED, so a signal that never arrives gives a
    // different prompt answer.
    return platform->wait_until_signalled() ? 2 : 1;
  };
  CancelFlag cancel;
  // The verification blocks inside the prompt, so it needs its own thread while this one sets the
  // flag.
  auto verification = std::async(std::launch::async, [&] { return verify_user_result(1, verifier, &cancel); });
  prompt_up.get_future().wait();
  cancel.set();
  EXPECT_EQ(verification.get(), DeviceAuthResult::refused(Status::CANCELLED));

  // One copy is kept for all the searches below, since iterators from separate names() calls would
  // belong to different vectors.
  const auto names = platform->names();
  const auto set = std::find(names.begin(), names.end(), "set_event");
  const auto close = std::find(names.begin(), names.end(), "close_event");
  ASSERT_NE(set, names.end());
  ASSERT_NE(close, names.end());
  // Signalling must come first: once closed, the handle is no longer valid to signal.
  EXPECT_LT(set - names.begin(), close - names.begin());
  EXPECT_EQ(std::count(names.begin(), names.end(), "set_event"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "close_event"), 1);
}

TEST_F(HelloBridgeVerifierTest, AFlagNeverSetLeavesTheEventUnsignalled) {
  CancelFlag cancel;
  EXPECT_TRUE(verify_user_result(1, verifier, &cancel).verified());
  cancel.set();  // after the verification: the mirror is gone
  EXPECT_FALSE(contains(platform->names(), "set_event"));
}

// Records the name of the thread that signals it.
class RecordingTarget final : public CancelTarget {
 public:
  // Holds a reference, so the promise must outlive the target and the mirror that owns it.
  explicit RecordingTarget(std::promise<std::string>& signalled) : signalled_(signalled) {}
  // The name is read on the signalling thread itself. A second signal would make set_value throw,
  // because the promise is already fulfilled.
  void signal() override { signalled_.set_value(core::ThreadRole::current()); }

 private:
  std::promise<std::string>& signalled_;
};

// The watcher runs under its own thread name and releases the target only
// after it has ended.
TEST(CancelMirrorTest, WatcherIsNamedAndSignalsOnce) {
  std::promise<std::string> signalled;
  auto target = std::make_shared<RecordingTarget>(signalled);
  // Observes the target without keeping it alive. After the move below, the test holds no owning
  // pointer of its own.
  std::weak_ptr<RecordingTarget> watch = target;
  CancelFlag cancel;
  CancelMirror mirror(std::move(target), &cancel);
  cancel.set();
  // Blocks until the watcher has signalled, so close can't overtake the signal.
  EXPECT_EQ(signalled.get_future().get(), CancelMirror::kThreadName);
  mirror.close();
  // Expiry shows that close has dropped the last owning pointer, the watcher's included.
  EXPECT_TRUE(watch.expired());
  // Closing again must be accepted and do nothing harmful, as the mirror's destructor still runs
  // after this.
  mirror.close();
}

}  // namespace
}  // namespace elvarin::security
