// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "qt_test_app.h"
#include "security/keyring_vault.h"
#include "support/temp_dir.h"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;

// Two minutes, applied separately to starting the program and to waiting for its end.
constexpr int kProcessLimitMs = 120000;

// A file that cannot be opened reads as an empty string, without an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file and folder below `folder`, relative to it.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code error;
  // The error_code forms keep a missing or unreadable folder from throwing. A folder that does not
  // exist gives an empty set.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    out.insert(fs::relative(it->path(), folder).string());
  }
  return out;
}

// Every item the Secret Service holds, in any collection.
std::set<std::string> vault_items() {
  // Qt needs the map type registered before it can marshal it as a D-Bus argument.
  qDBusRegisterMetaType<QMap<QString, QString>>();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
  // An empty attribute map sets no condition, so the search matches items whatever their
  // attributes.
  call << QVariant::fromValue(QMap<QString, QString>());
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  std::set<std::string> out;
  // The service answers with two lists of paths, unlocked items and locked items. Both go into one
  // set, so a locked entry is counted too.
  for (const QVariant& argument : reply.arguments()) {
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(argument.value<QDBusArgument>())) {
      out.insert(path.path().toStdString());
    }
  }
  return out;
}

// The program as the package lays it out under a scratch root:
// <root>/bin/elvarin and <root>/share/elvarin, whose files a case may
// leave out or change.
struct PackageRoot {
  fs::path root;
  fs::path program() const { return root / "bin" / "elvarin"; }
  fs::path data() const { return root / "share" / "elvarin"; }
};

fs::path built_program() { return fs::path(ELVARIN_APP_BINARY); }
// Goes up from <prefix>/bin/elvarin to <prefix> and then down to its share folder, the same layout
// that PackageRoot describes.
fs::path built_data() { return built_program().parent_path().parent_path() / "share" / "elvarin"; }

// A hard link keeps /proc/self/exe inside the root without copying the program.
PackageRoot make_package_root(const fs::path& root) {
  // The program may be a hard link to the built one, so a case must never write into it: that
  // would change the build's own program. The data files are real copies and may be changed or
  // removed.
  PackageRoot package{root};
  fs::create_directories(package.program().parent_path());
  std::error_code error;
  fs::create_hard_link(built_program(), package.program(), error);
  // Linking fails across file systems, for instance, and a plain copy then takes its place.
  if (error) fs::copy_file(built_program(), package.program());
  fs::create_directories(package.data() / "shared" / "crypto");
  fs::copy_file(built_data() / "ca-certificates.pem", package.data() / "ca-certificates.pem");
  fs::copy_file(built_data() / "shared" / "crypto" / "bip39_english.txt",
                package.data() / "shared" / "crypto" / "bip39_english.txt");
  return package;
}

// The self-check in a private home and temporary folder, on the private
// session bus and keyring of run_self_check_test.sh.
class SelfCheckProcessTest : public ::testing::Test {
 protected:
  // Gives the child process empty folders, a report path and a cleaned environment, then records
  // the vault's content. Only the environment for the child is changed, not that of the test
  // process.
  void SetUp() override {
    // Skipping here leaves scratch_ empty and the test body does not run, but TearDown still does.
    if (std::getenv("ELVARIN_PRIVATE_SECRET_SERVICE") == nullptr) {
      GTEST_SKIP() << "needs the private session bus and keyring of run_self_check_test.sh";
    }
    qt_app();
    // The scratch root sits beside the build's program so that a hard link works.
    scratch_ = built_program().parent_path().parent_path() / "self-check-scratch" /
               ("case-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    // An earlier run with the same process id may have left a folder of this name, and its files
    // would look like leftovers of the program.
    fs::remove_all(scratch_);
    for (const char* folder : {"home", "config", "data", "state", "cache", "tmp"}) {
      fs::create_directories(scratch_ / folder);
    }
    // Starts from the inherited environment because the child needs the address of the private
    // session bus. The entries below replace or remove what must not be inherited.
    environment_ = QProcessEnvironment::systemEnvironment();
    const auto set = [this](const char* name, const fs::path& value) {
      environment_.insert(QString::fromUtf8(name), QString::fromStdString(value.string()));
    };
    set("HOME", scratch_ / "home");
    set("XDG_CONFIG_HOME", scratch_ / "config");
    set("XDG_DATA_HOME", scratch_ / "data");
    set("XDG_STATE_HOME", scratch_ / "state");
    set("XDG_CACHE_HOME", scratch_ / "cache");
    set("TMPDIR", scratch_ / "tmp");
    set("ELVARIN_FROZEN_SMOKE_REPORT", report_dir_.path() / "report.json");
    // The sanitized program: the font and bus libraries keep caches for the
    // process's life, as the window suites suppress too.
    std::ofstream(suppressions_.path() / "lsan.supp") << "leak:libfontconfig.so\nleak:libdbus-1.so\n";
    set("LSAN_OPTIONS", "suppressions=" + (suppressions_.path() / "lsan.supp").string());
    // Inherited display settings would make the result depend on the desktop or on the test
    // runner. NoDisplayForTheWindow also relies on DISPLAY being absent.
    environment_.remove("QT_QPA_PLATFORM");
    environment_.remove("DISPLAY");
    environment_.remove("WAYLAND_DISPLAY");
    // With this opt-in inherited, the development file vault would not be refused as the passing
    // report expects.
    environment_.remove("ELVARIN_ALLOW_INSECURE_DEV_VAULT");
    // The baseline for expect_nothing_left(). It must be read before the program runs.
    items_before_ = vault_items();
  }

  void TearDown() override {
    std::error_code ignored;
    // An empty path means that SetUp skipped the test before creating anything. Errors are ignored
    // so that cleanup cannot throw.
    if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
  }

  // The exit code, or -1 when it did not end in time, -2 on a crash.
  int run(const fs::path& program) {
    QProcess process;
    process.setProcessEnvironment(environment_);
    // The child's error output appears directly in the test log, which helps when a check fails.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromStdString(program.string()), {QStringLiteral("--frozen-runtime-smoke")});
    // A program that cannot be started gives -1 as well, the same value as a timeout.
    if (!process.waitForStarted(kProcessLimitMs)) return -1;
    if (!process.waitForFinished(kProcessLimitMs)) {
      // After the kill, the second wait lets the process end before the QProcess object is
      // destroyed.
      process.kill();
      process.waitForFinished();
      return -1;
    }
    // exitCode() has a meaning only after a normal exit, so a crash gets a value of its own.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  }

  // Valid only after a run that wrote a report, because the file is read and parsed again at each
  // call.
  core::json::Value report() const { return core::json::Value::parse(read_file(report_dir_.path() / "report.json")); }

  // Nothing written to the home, the XDG folders or the temporary folder,
  // and the vault holds what it held before.
  void expect_nothing_left() {
    // The six folders were created empty by SetUp, so a single new file or subfolder fails the
    // comparison and is shown by name.
    for (const char* folder : {"home", "config", "data", "state", "cache", "tmp"}) {
      EXPECT_EQ(listing(scratch_ / folder), std::set<std::string>()) << folder;
    }
    // Compares the item paths themselves and not their number, so one item replaced by another is
    // noticed as well.
    EXPECT_EQ(vault_items(), items_before_);
  }

  // GoogleTest creates a new fixture object for each test, so the counter has to be static to give
  // each case its own folder. The process id keeps test programs running side by side apart.
  static inline int counter_ = 0;
  fs::path scratch_;
  // Kept outside scratch_, so the report itself is not taken for something left behind.
  test_support::TempDir report_dir_;
  test_support::TempDir suppressions_;
  QProcessEnvironment environment_;
  std::set<std::string> items_before_;
};

// Shows that vault_items() can see an entry at all. If it could not, the vault comparison in
// expect_nothing_left() would pass whatever the program left there.
TEST_F(SelfCheckProcessTest, TheVaultListingSeesAnEntryWrittenThroughTheVault) {
  security::KeyringVault vault("Elvarin.ListingProbe");
  vault.set_secret("listing-probe", "value");
  EXPECT_EQ(vault_items().size(), items_before_.size() + 1);
  vault.delete_secret("listing-probe");
  EXPECT_EQ(vault_items(), items_before_);
}

TEST_F(SelfCheckProcessTest, EveryCheckPassesAndTheReportIsFixedAndContentFree) {
  // Fatal, because a failed run writes a report with other keys and the checks below would only
  // add noise.
  ASSERT_EQ(run(built_program()), 0);
  const core::json::Value result = report();
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  // The whole list is compared, so an added, missing or renamed key fails the test. A new check in
  // the report needs its key here.
  EXPECT_EQ(keys, (std::vector<std::string>{"audio_runtime",
                                            "bundled_recovery_wordlist",
                                            "configuration",
                                            "credential_vault",
                                            "development_file_vault",
                                            "document_export",
                                            "encrypted_store",
                                            "loopback",
                                            "main_window",
                                            "main_window_show_events_ms",
                                            "note_sample_extraction",
                                            "note_sample_parsers",
                                            "openssl_version",
                                            "qt_version",
                                            "self_check_loaded_ms",
                                            "self_check_total_ms",
                                            "sqlite_version",
                                            "status",
                                            "theme",
                                            "tls_trust"}));
  EXPECT_EQ(result["status"], "ok");
  EXPECT_EQ(result["main_window"], "created-and-closed");
  EXPECT_EQ(result["credential_vault"], "secret-service");
  // A development build may keep its file vault only behind its opt-in.
  EXPECT_EQ(result["development_file_vault"], "refused-without-opt-in");
  // The raw text is searched instead of the parsed values, which covers keys as well. The single
  // slash rules out file paths in general.
  const std::string text = read_file(report_dir_.path() / "report.json");
  for (const char* secret :
       {"/", "FrozenSmoke", "frozen-runtime-probe", "synthetic", "Speaker", "probe", "127.0.0.1", "elvarin-frozen"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(text.back(), '\n');
  expect_nothing_left();
}

// Without the variable the program must still succeed and must not choose a place for the report
// by itself.
TEST_F(SelfCheckProcessTest, WithoutAReportDestinationOnlyTheExitStatusTells) {
  environment_.remove("ELVARIN_FROZEN_SMOKE_REPORT");
  EXPECT_EQ(run(built_program()), 0);
  EXPECT_EQ(listing(report_dir_.path()), std::set<std::string>());
  expect_nothing_left();
}

struct FailureCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // Prepares the case: may change the package root and the environment.
  std::function<void(const PackageRoot& package, const fs::path& scratch, QProcessEnvironment& environment)> arrange;
  // Compared with the part of "error_where" before the colon.
  std::string where;        // the failing check's function
  std::string error_class;  // empty: any
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

// The fixture already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class SelfCheckFailureTest : public SelfCheckProcessTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SelfCheckFailureTest, FailsNamingTheCheckAndLeavesNothingBehind) {
  const PackageRoot package = make_package_root(scratch_ / "package");
  // Must come after the package is built and before the run, since a case removes or replaces
  // packaged files or changes the child's environment.
  GetParam().arrange(package, scratch_, environment_);
  // Exactly 1 is a reported failure. A timeout gives -1 and a crash -2, so neither can pass for
  // one.
  ASSERT_EQ(run(package.program()), 1);
  const core::json::Value result = report();
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"error_class", "error_where", "status"}));
  EXPECT_EQ(result["status"], "failed");
  const std::string where = result["error_where"].get<std::string>();
  // rfind with position 0 tests for a prefix. The added colon makes the function name match in
  // full, so "check_word_list" would not accept a longer name that begins the same way.
  EXPECT_EQ(where.rfind(GetParam().where + ":", 0), 0u) << where;
  if (!GetParam().error_class.empty()) {
    EXPECT_EQ(result["error_class"], GetParam().error_class);
  }
  fs::remove_all(scratch_ / "package");
  expect_nothing_left();
}

// Each case breaks one thing and names the check that must notice it. Because the prefix is exact,
// a case also fails if an earlier check stops the program first.
INSTANTIATE_TEST_SUITE_P(
    EachCheck, SelfCheckFailureTest,
    ::testing::Values(FailureCase{"MissingCertificateSet",
                                  [](const PackageRoot& package, const fs::path&, QProcessEnvironment&) {
                                    // Removes the copy in the package only, and the build's
                                    // certificate file stays.
                                    fs::remove(package.data() / "ca-certificates.pem");
                                  },
                                  "check_certificate_set", "SelfCheckError"},
                      FailureCase{"WordListWithOneWordChanged",
                                  [](const PackageRoot& package, const fs::path&, QProcessEnvironment&) {
                                    const fs::path list = package.data() / "shared" / "crypto" / "bip39_english.txt";
                                    std::string words = read_file(list);
                                    const std::size_t at = words.find("abandon\n");
                                    // A fatal assertion leaves only this lambda. The program would
                                    // then run with the unchanged list, and the test would go on
                                    // to its exit code check.
                                    ASSERT_NE(at, std::string::npos);
                                    // Both strings are 8 bytes long, so the size and the number of
                                    // lines stay the same. Only a check of the content can find
                                    // the change.
                                    words.replace(at, 8, "abandom\n");
                                    fs::remove(list);
                                    std::ofstream(list, std::ios::binary) << words;
                                  },
                                  "check_word_list", "FrozenWordlistError"},
                      FailureCase{"UnwritableTemporaryFolder",
                                  [](const PackageRoot&, const fs::path& scratch, QProcessEnvironment& environment) {
                                    // A file where the folder should be: no one, root included, can create in it.
                                    std::ofstream(scratch / "not-a-folder") << "x";
                                    environment.insert("TMPDIR",
                                                       QString::fromStdString((scratch / "not-a-folder").string()));
                                  },
                                  "check_note_sample_parsers", ""},
                      FailureCase{"NoSecretService",
                                  [](const PackageRoot&, const fs::path& scratch, QProcessEnvironment& environment) {
                                    // No socket exists at this path, so the child cannot reach a
                                    // bus. The test process keeps its own connection and can still
                                    // list the vault afterwards.
                                    environment.insert(
                                        "DBUS_SESSION_BUS_ADDRESS",
                                        "unix:path=" + QString::fromStdString((scratch / "no-bus").string()));
                                  },
                                  "check_platform", "RuntimeError"},
                      FailureCase{"NoDisplayForTheWindow",
                                  [](const PackageRoot&, const fs::path&, QProcessEnvironment& environment) {
                                    // Forces the X11 platform while SetUp has removed DISPLAY, so
                                    // there is no server to connect to.
                                    environment.insert("QT_QPA_PLATFORM", "xcb");
                                  },
                                  "check_window_display", "SelfCheckError"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::app
