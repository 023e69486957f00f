// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/startup_diagnostic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "app/instance/secondary_launch.h"
#include "app/startup/launch_args.h"
#include "app/startup/startup_boundary.h"
#include "app/startup/startup_failure_message.h"
#include "core/error.h"
#include "security/key_vault_error.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::app {
namespace {

// Drives the desktop's startup failure reporting from exception to user message: a stage name and
// a captured failure become a record, the record is saved as a private file, and a stage, code and
// saved path become the text shown to the user. The environment passes in version, platform and
// clock, so records come out the same on each run and their hashed codes can be compared with
// literals. Further tests cover the stage tracker, the launch arguments and the outcome of a
// second launch.
std::exception_ptr failure_of(auto&& error) { return std::make_exception_ptr(error); }

// The version is captured by value, so the callable outlives this call, but the clock is held by
// address and must outlive the environment. The default version and the platform facts are hashed
// into the literal codes below, so changing either here breaks those expectations.
StartupDiagnosticEnvironment fixed_environment(const core::WallClock& wall, std::string version = "2.1.0") {
  StartupDiagnosticEnvironment environment;
  environment.version = [version] { return version; };
  environment.platform = [] { return PlatformFacts{"linux", "6.1.0-18-amd64", "x86_64"}; };
  environment.wall = &wall;
  return environment;
}

TEST(SafeIdentifier, KeepsOnlyTheAllowedCharacters) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // Disallowed characters are dropped, not replaced, so "2.0.0 dev!" closes up to "2.0.0dev". The
  // fallback appears when nothing is left, as for "  !!". Bytes outside ASCII go too, which leaves
  // the lone t, and 100 characters are cut to 96.
  for (const Case& c : std::vector<Case>{{"2.0.0 dev!", "2.0.0dev"},
                                         {"a_b+c-d.e", "a_b+c-d.e"},
                                         {"  !!", "unknown"},
                                         {"", "unknown"},
                                         {"\xc3\xa9t\xc3\xa9", "t"},
                                         {std::string(100, 'x'), std::string(96, 'x')}}) {
    EXPECT_EQ(safe_identifier(c.value, "unknown"), c.expected) << c.value;
  }
}

TEST(StartupDiagnostic, RecordHoldsExactlyTheContentFreeMembers) {
  test_support::FakeWallClock wall;
  // The 890 milliseconds show that the time is truncated: the record says 07 seconds, where
  // rounding would give 08.
  wall.set(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} + std::chrono::minutes{6} +
           std::chrono::seconds{7} + std::chrono::milliseconds{890});
  // The message carries a path and the version carries characters that are not allowed. The record
  // may hold the error's class but not its message, and the version is cleaned before it is
  // hashed.
  const auto record = startup_diagnostic("credential_vault", failure_of(core::RuntimeError("secret /home/ana/path")),
                                         fixed_environment(wall, "2.0.0 dev!"));
  // The whole object is compared, so a member added to the record fails here until it is listed.
  const core::json::Value expected = {
      {"schema_version", 1},
      {"event", "desktop_startup_failure"},
      {"occurred_at_utc", "2026-03-04T05:06:07+00:00"},
      // SHA-256 of "credential_vault\nRuntimeError\n2.0.0dev\nlinux\n6.1.0-18-amd64\nx86_64", first 12 digits.
      {"diagnostic_code", "e133081163da"},
      {"stage", "credential_vault"},
      {"error_class", "RuntimeError"},
      {"app_version", "2.0.0dev"},
      {"os", {{"platform", "linux"}, {"release", "6.1.0-18-amd64"}, {"architecture", "x86_64"}}}};
  EXPECT_EQ(record, expected);
  EXPECT_EQ(record["diagnostic_code"].get<std::string>().size(), 12u);
  // Searching the serialised text catches the name in whichever member it might turn up.
  EXPECT_EQ(record.dump().find("ana"), std::string::npos);
}

TEST(StartupDiagnostic, CodeIsStableForTheSameFailureAndDiffersByStage) {
  test_support::FakeWallClock wall;
  const auto environment = fixed_environment(wall);
  const auto first = startup_diagnostic("config", failure_of(core::ValueError("a")), environment);
  // The second failure differs in both time and message, so an equal code shows that neither is
  // part of the hash.
  wall.advance(std::chrono::hours{30});
  const auto again = startup_diagnostic("config", failure_of(core::ValueError("b")), environment);
  const auto other_stage = startup_diagnostic("policy", failure_of(core::ValueError("a")), environment);
  EXPECT_EQ(first["diagnostic_code"], again["diagnostic_code"]);
  EXPECT_NE(first["diagnostic_code"], other_stage["diagnostic_code"]);
  // Computed outside the program: printf 'config\nValueError\n2.1.0\nlinux\n6.1.0-18-amd64\nx86_64' | sha256sum
  EXPECT_EQ(first["diagnostic_code"], "402a027526f3");
  // Only the first hashed line changes here, from config to policy, and that is enough for another
  // code.
  EXPECT_EQ(other_stage["diagnostic_code"], "ac10bc859d3d");
}

TEST(StartupDiagnostic, ErrorClassAndStageFallBacks) {
  test_support::FakeWallClock wall;
  auto environment = fixed_environment(wall);
  struct Case {
    std::exception_ptr failure;
    std::string expected;
  };
  // The application's own errors keep their class name and bad_alloc is reported as MemoryError. A
  // plain standard exception, a thrown int and a null pointer all come out as Exception, so the
  // caller need not have a real exception in hand.
  for (const Case& c : std::vector<Case>{{failure_of(security::KeyVaultUnavailable(-1)), "KeyVaultUnavailable"},
                                         {failure_of(core::OSError("x", 5)), "OSError"},
                                         {failure_of(std::bad_alloc()), "MemoryError"},
                                         {failure_of(std::logic_error("x")), "Exception"},
                                         {failure_of(42), "Exception"},
                                         {nullptr, "Exception"}}) {
    EXPECT_EQ(startup_diagnostic("config", c.failure, environment)["error_class"], c.expected);
  }
  // An unlisted stage is replaced, not echoed, so free text cannot enter the record this way.
  EXPECT_EQ(startup_diagnostic("reticulating", nullptr, environment)["stage"], "unknown");
  // A failing version lookup must not stop the report; the exception is swallowed and the member
  // falls back. The return type is spelled out because a body that only throws would be deduced as
  // void.
  environment.version = []() -> std::string { throw std::runtime_error("unreadable"); };
  EXPECT_EQ(startup_diagnostic("config", nullptr, environment)["app_version"], "unknown");
}

TEST(StartupDiagnostic, PersistWritesAPrivateSortedRecordAndLeavesNoTemporary) {
  elvarin::test_support::TempDir temp;
  // The logs folder is not created here, so saving has to make it, with the owner-only mode
  // checked below.
  const auto destination = temp.path() / "logs" / "startup-failure.json";
  const auto saved = persist_startup_diagnostic(fallback_startup_diagnostic(), destination);
  ASSERT_EQ(saved, destination);
  std::ifstream in(destination);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // The exact bytes are fixed: sorted keys, an indent of two spaces and a closing newline.
  EXPECT_EQ(text,
            "{\n  \"app_version\": \"unknown\",\n  \"diagnostic_code\": \"unavailable\",\n  \"error_class\": "
            "\"Exception\",\n  \"event\": \"desktop_startup_failure\",\n  \"occurred_at_utc\": \"unknown\",\n  "
            "\"os\": {\n    \"architecture\": \"unknown\",\n    \"platform\": \"unknown\",\n    \"release\": "
            "\"unknown\"\n  },\n  \"schema_version\": 1,\n  \"stage\": \"unknown\"\n}\n");
  struct stat info {};
  ASSERT_EQ(::stat(destination.c_str(), &info), 0);
  // The mask strips the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(destination.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(destination.parent_path())) ++entries;
  // A temporary left beside the record would make this 2.
  EXPECT_EQ(entries, 1);
}

TEST(StartupDiagnostic, PersistReportsNothingSavedWhenTheFolderCannotBeMade) {
  elvarin::test_support::TempDir temp;
  // A regular file stands where the parent folder should be, so creating the folder fails whatever
  // rights the test runs with. The failure must come back as an empty result, not as an exception.
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_EQ(persist_startup_diagnostic(fallback_startup_diagnostic(), temp.path() / "file" / "startup-failure.json"),
            std::nullopt);
}

TEST(StartupFailureMessage, TitleAndGuidanceByStage) {
  // The single_instance stage selects its own title and guidance, while config below gets the
  // general wording.
  const auto safe = startup_failure_message("single_instance", "0123456789ab", std::filesystem::path("/x/r.json"));
  EXPECT_EQ(safe.title, "Elvarin Couldn't Start Safely");
  EXPECT_EQ(safe.text,
            "Elvarin could not establish its private single-instance channel. Close other Elvarin processes, check "
            "access to the Elvarin configuration folder, then try again.\n\nDiagnostic code: 0123456789ab\nA "
            "content-free local report was saved at:\n/x/r.json");
  // With an empty code and no saved path the message still has both closing lines: the code reads
  // as unavailable and the path gives way to a sentence saying that nothing was saved.
  const auto other = startup_failure_message("config", "", std::nullopt);
  EXPECT_EQ(other.title, "Elvarin Couldn't Start");
  EXPECT_EQ(other.text,
            "Elvarin couldn't finish starting. Restart the app. If the problem continues, contact support and include "
            "the diagnostic code below.\n\nDiagnostic code: unavailable\nElvarin could not save the content-free "
            "local report.");
}

TEST(StartupBoundary, EntersKnownStagesAndRefusesOthers) {
  StartupBoundary boundary;
  EXPECT_EQ(boundary.stage(), "qt_import");
  boundary.enter("event_loop");
  EXPECT_EQ(boundary.stage(), "event_loop");
  try {
    boundary.enter("warp_drive");
    // Reached only if enter accepts the name; the catch below is the expected way out.
    FAIL();
  } catch (const core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Unknown desktop startup stage.");
  }
  // A refused name leaves the previous stage in place.
  EXPECT_EQ(boundary.stage(), "event_loop");
}

TEST(LaunchArgs, BackgroundIsRemovedWhereverItStands) {
  // The second flag sits between -style and its value, so removing it must bring the pair together
  // again.
  const auto launch = strip_launch_args({"elvarin", "--background", "-style", "--background", "fusion"});
  EXPECT_TRUE(launch.background);
  EXPECT_EQ(launch.arguments, (std::vector<std::string>{"elvarin", "-style", "fusion"}));
  EXPECT_FALSE(strip_launch_args({"elvarin"}).background);
  EXPECT_TRUE(is_frozen_smoke_run({"elvarin", "--frozen-runtime-smoke"}));
  // One more argument beside the smoke flag is enough to make this an ordinary run.
  EXPECT_FALSE(is_frozen_smoke_run({"elvarin", "--frozen-runtime-smoke", "--background"}));
  EXPECT_FALSE(is_frozen_smoke_run({"elvarin"}));
}

TEST(SecondaryLaunch, OutcomeTable) {
  // An empty recovery means there is no recovery outcome to report, and an empty title means there
  // is no message to show.
  struct Case {
    std::optional<RecoveryOutcome> recovery;
    bool notified;
    std::optional<std::string> title;
    int exit_code;
  };
  // A notified instance and a cancelled recovery both end silently with 0. A rejected recovery
  // reads like a failed notification, and the timeout and failure rows are the ones that exit with
  // 1.
  for (const Case& c : std::vector<Case>{{std::nullopt, true, std::nullopt, 0},
                                         {std::nullopt, false, "Elvarin Is Already Running", 0},
                                         {RecoveryOutcome::kCancelled, false, std::nullopt, 0},
                                         {RecoveryOutcome::kRejected, false, "Elvarin Is Already Running", 0},
                                         {RecoveryOutcome::kTimeout, false, "Elvarin Couldn't Reopen", 1},
                                         {RecoveryOutcome::kFailed, false, "Elvarin Couldn't Reopen", 1}}) {
    const auto result = secondary_launch_result(c.recovery, c.notified);
    EXPECT_EQ(result.title, c.title);
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
  EXPECT_EQ(secondary_launch_result(std::nullopt, false).text,
            "Elvarin is already running or starting. Open it from the notification area near the Windows clock.");
  EXPECT_EQ(secondary_launch_result(RecoveryOutcome::kTimeout, false).text,
            "Elvarin did not finish closing within 10 seconds. Try opening it again.");
}

}  // namespace
}  // namespace elvarin::app
