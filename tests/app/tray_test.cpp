// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <fstream>
#include <map>
#include <string>

#include "app/tray/app_icons.h"
#include "app/tray/icon_faces.h"
#include "app/tray/system_tray.h"
#include "app/tray/tray_promotion.h"
#include "app/tray/tray_promotion_scheduler.h"
#include "qt_test_app.h"

namespace elvarin::app {
namespace {

// Tests the tray from icon choice to promotion: which face an icon shows, what the menu does, how
// notification icon entries are found and marked as promoted, and when that promotion is tried. A
// registry held in maps and a list of pending callbacks replace the system's registry and timers,
// so a test arranges the state, makes the call and reads what was written, logged or left waiting.
// The widget tests call qt_app() before they create icons or a tray.
TEST(IconFaces, FacesFollowPreferenceThenThemeThenScheme) {
  struct Case {
    std::string preference;
    std::string theme;
    std::optional<bool> os_dark;
    IconFace tray;
    IconFace application;
  };
  // A day or night preference decides both icons, whatever the theme. Under automatic the tray
  // follows the theme, a system theme defers to the desktop's scheme, and an unknown scheme gives
  // day; the application icon stays on day throughout.
  for (const Case& c : std::vector<Case>{
           {"automatic", "dark", std::nullopt, IconFace::kNight, IconFace::kDay},
           {"day", "dark", true, IconFace::kDay, IconFace::kDay},
           {"night", "light", false, IconFace::kNight, IconFace::kNight},
           {"automatic", "system", true, IconFace::kNight, IconFace::kDay},
           {"automatic", "system", false, IconFace::kDay, IconFace::kDay},
           {"automatic", "system", std::nullopt, IconFace::kDay, IconFace::kDay},
           {"automatic", "light", true, IconFace::kDay, IconFace::kDay},
       }) {
    EXPECT_EQ(tray_icon_mode(c.preference, c.theme, c.os_dark), c.tray) << c.preference << "/" << c.theme;
    EXPECT_EQ(application_icon_mode(c.preference), c.application) << c.preference;
  }
  EXPECT_EQ(icon_file_name(IconUse::kTray, IconFace::kNight), "elvarin-tray-night.ico");
  EXPECT_EQ(icon_file_name(IconUse::kApplication, IconFace::kDay), "elvarin-day.ico");
}

TEST(IconFaces, TheFirstExistingAssetWins) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto base = std::filesystem::temp_directory_path() / ("elvarin-assets-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base / "a");
  std::filesystem::create_directories(base / "b");
  // Only the second folder holds the file, so finding it shows that the search goes past a folder
  // without it.
  std::ofstream(base / "b" / "elvarin-day.ico") << "x";
  EXPECT_EQ(asset_path("elvarin-day.ico", {base / "a", base / "b"}), base / "b" / "elvarin-day.ico");
  EXPECT_EQ(asset_path("elvarin-night.ico", {base / "a", base / "b"}), std::nullopt);
  // The checks above do not end the test when they fail, so this cleanup still runs after a
  // mismatch.
  std::filesystem::remove_all(base);
}

TEST(AppIcons, BuiltInFacesDiffer) {
  // QPixmap needs an application object, so this has to come before the icons.
  qt_app();
  // The pixmaps are turned into images because QImage can be compared by content.
  const QImage day = builtin_face_icon(IconFace::kDay).pixmap(32).toImage();
  const QImage night = builtin_face_icon(IconFace::kNight).pixmap(32).toImage();
  // A null day image would also differ from night, so the comparison means nothing without this
  // check.
  ASSERT_FALSE(day.isNull());
  EXPECT_NE(day, night);
  EXPECT_FALSE(application_icon("automatic").isNull());
}

TEST(SystemTray, MenuToolTipAndActions) {
  qt_app();
  int opened = 0;
  int toggled = 0;
  int quit = 0;
  // The callbacks are given in the order open, toggle, quit, and the last argument says that the
  // system has a tray.
  SystemTray tray({[&] { ++opened; }, [&] { ++toggled; }, [&] { ++quit; }}, builtin_face_icon(IconFace::kDay), true);
  // Stops the test here on failure, since the icon and menu pointers are dereferenced below.
  ASSERT_TRUE(tray.built());
  EXPECT_EQ(tray.icon()->toolTip().toStdString(), "Elvarin \u2014 ready for meetings");
  const QList<QAction*> actions = tray.menu()->actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0]->text().toStdString(), "Open Elvarin");
  EXPECT_EQ(actions[1]->text().toStdString(), "Start Transcribing");
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_EQ(actions[3]->text().toStdString(), "Quit Elvarin");
  // Starting a transcription opens the window as well, so this one trigger raises both counters to
  // 1.
  actions[1]->trigger();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(toggled, 1);
  actions[3]->trigger();
  EXPECT_EQ(quit, 1);
  // Emitting the signal by hand needs no real click. The double click takes opened from 1 to 2 and
  // the context click, which belongs to the menu, must leave it there.
  Q_EMIT tray.icon()->activated(QSystemTrayIcon::DoubleClick);
  Q_EMIT tray.icon()->activated(QSystemTrayIcon::Context);
  EXPECT_EQ(opened, 2);
}

TEST(SystemTray, NoTrayOnTheSystemBuildsNothing) {
  qt_app();
  // Empty callbacks are enough here, as no action exists that could call them.
  SystemTray tray({}, builtin_face_icon(IconFace::kDay), false);
  EXPECT_FALSE(tray.built());
  EXPECT_EQ(tray.capture_action(), nullptr);
  EXPECT_FALSE(open_taskbar_settings());
}

// Holds the subkeys of a single registry path in memory. A test fills keys and may set a flag to
// choose the failing step: missing and broken make the enumeration throw, read_only makes the
// write throw. The list of writes tells which entries were changed, and in what order.
class FakeRegistry final : public Registry {
 public:
  std::vector<std::string> enum_subkeys(std::string_view path) override {
    // A missing key has its own exception type because the caller reports it as unsupported, while
    // the other error counts as a failure.
    if (missing) throw RegistryKeyMissing("missing", 2);
    if (broken) throw core::OSError("Access is denied.", 5);
    // A wrong path is recorded as a test failure, but the call still returns its names.
    EXPECT_EQ(path, "Control Panel\\NotifyIconSettings");
    std::vector<std::string> names;
    // The map yields its names in sorted order, which is what lets the tests compare whole lists.
    for (const auto& [name, values] : keys) names.push_back(name);
    return names;
  }
  std::optional<RegistryValue> read_value(std::string_view path, std::string_view name) override {
    // An unknown subkey throws out_of_range here, whereas an absent value in a known subkey is an
    // ordinary empty result.
    const auto& values = keys.at(subkey(path));
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  void write_dword(std::string_view path, std::string_view name, std::uint32_t value) override {
    // Throws before anything is changed, so a refused write leaves no trace in keys or writes.
    if (read_only) throw core::OSError("Access is denied.", 5);
    // The value is created if it does not exist yet, as for entry 2 below, which starts without
    // IsPromoted.
    keys.at(subkey(path))[std::string(name)] = value;
    writes.push_back(subkey(path));
  }

  // Takes what follows the last backslash, so a path ending in "NotifyIconSettings\2" gives "2".
  // Without a backslash, npos plus 1 wraps to 0 and the whole path is returned.
  static std::string subkey(std::string_view path) { return std::string(path.substr(path.rfind('\\') + 1)); }

  std::map<std::string, std::map<std::string, RegistryValue>> keys;
  std::vector<std::string> writes;
  bool missing = false;
  bool broken = false;
  bool read_only = false;
};

// Knows a single variable, so path expansion does not depend on the machine that runs the test.
const EnvironmentLookup kEnvironment = [](std::string_view name) -> std::optional<std::string> {
  if (name == "LOCALAPPDATA") return std::string("C:\\Users\\Ana\\AppData\\Local");
  return std::nullopt;
};
constexpr std::string_view kExe = "C:\\Users\\Ana\\AppData\\Local\\Programs\\Elvarin\\Elvarin.exe";

TEST(TrayPromotion, PromotesOnlyEntriesNotYetPromoted) {
  FakeRegistry registry;
  registry.keys["1"] = {{"ExecutablePath", std::string(kExe)}, {"IsPromoted", std::uint32_t{1}}};
  // The same program as kExe once the variable is expanded, the slashes are unified, the "."
  // segment is dropped and case is ignored. The absent IsPromoted value counts as not promoted.
  registry.keys["2"] = {{"ExecutablePath", std::string("%LOCALAPPDATA%/programs/elvarin/./ELVARIN.EXE")}};
  registry.keys["3"] = {{"ExecutablePath", std::string("C:\\Other\\app.exe")}};
  // An entry without a path, and the next one with a number as its path, must be passed over
  // without an error.
  registry.keys["4"] = {{"IsPromoted", std::uint32_t{0}}};
  registry.keys["5"] = {{"ExecutablePath", std::uint32_t{7}}};
  // The search ignores the promotion state, so entry 1 is found although it needs no write.
  EXPECT_EQ(find_notify_icon_keys(kExe, &registry, kEnvironment), (std::vector<std::string>{"1", "2"}));
  // Two entries match but one is already promoted, so the detail counts 1, the number written.
  const PromotionResult result = promote_tray_icon(kExe, &registry, true, kEnvironment);
  EXPECT_EQ(result.status, PromotionStatus::kPromoted);
  EXPECT_EQ(result.detail, "Promoted 1 matching Elvarin notification icon entry.");
  EXPECT_EQ(registry.writes, std::vector<std::string>{"2"});
  // The first run stored the value for entry 2, so this run finds nothing left to write.
  const PromotionResult again = promote_tray_icon(kExe, &registry, true, kEnvironment);
  EXPECT_EQ(again.status, PromotionStatus::kAlreadyPromoted);
  EXPECT_EQ(again.detail, "Every matching Elvarin notification icon is already promoted.");
}

TEST(TrayPromotion, StatusTable) {
  struct Case {
    std::function<void(FakeRegistry&)> setup;
    bool on_windows;
    PromotionStatus status;
    std::string detail;
  };
  // A missing key and an empty one are told apart: the first is unsupported for good, the second
  // is kNotFound, which the scheduler below tries again. The rows with one and two entries also
  // separate a failed write from a failed inspection and fix the plural wording.
  const std::vector<Case> cases = {
      {[](FakeRegistry&) {}, false, PromotionStatus::kUnsupported,
       "Tray icon promotion is only supported on Windows 11."},
      {[](FakeRegistry& r) { r.missing = true; }, true, PromotionStatus::kUnsupported,
       "This Windows version does not expose NotifyIconSettings."},
      {[](FakeRegistry& r) { r.broken = true; }, true, PromotionStatus::kFailed,
       "Could not inspect the notification icon preference: Access is denied."},
      {[](FakeRegistry&) {}, true, PromotionStatus::kNotFound,
       "Explorer has not created an Elvarin notification icon entry yet."},
      {[](FakeRegistry& r) {
         r.keys["a"] = {{"ExecutablePath", std::string(kExe)}};
         r.keys["b"] = {{"ExecutablePath", std::string(kExe)}};
       },
       true, PromotionStatus::kPromoted, "Promoted 2 matching Elvarin notification icon entries."},
      {[](FakeRegistry& r) {
         r.keys["a"] = {{"ExecutablePath", std::string(kExe)}};
         r.read_only = true;
       },
       true, PromotionStatus::kFailed, "Could not update the notification icon preference: Access is denied."},
  };
  for (const Case& c : cases) {
    // A new registry for each row keeps the flags and keys of one case out of the next.
    FakeRegistry registry;
    c.setup(registry);
    const PromotionResult result = promote_tray_icon(kExe, &registry, c.on_windows, kEnvironment);
    EXPECT_EQ(result.status, c.status) << c.detail;
    EXPECT_EQ(result.detail, c.detail);
  }
}

// Timers are collected and fired by the test.
struct ScheduledTimers {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
  void fire_next() {
    // The task is moved out and its slot erased before it runs, because it may schedule another
    // timer and so change the list. There must be a pending timer; front() on an empty vector is
    // undefined.
    auto task = std::move(pending.front().second);
    pending.erase(pending.begin());
    task();
  }
};

TEST(TrayPromotionScheduler, RetriesOnceAfterNotFoundAndRecordsAFinalStatus) {
  ScheduledTimers timers;
  // One answer is used up per attempt, so these two cover the first try and the retry.
  std::vector<PromotionStatus> answers = {PromotionStatus::kNotFound, PromotionStatus::kPromoted};
  int persisted = 0;
  std::vector<std::string> log;
  TrayPromotionScheduler scheduler({
      [&](std::chrono::milliseconds delay, std::function<void()> task) { timers.pending.emplace_back(delay, task); },
      [] { return true; },
      [&] {
        const PromotionStatus status = answers.front();
        answers.erase(answers.begin());
        return PromotionResult{status, "detail"};
      },
      [&] {
        ++persisted;
        return true;
      },
      [&](const std::string& line) { log.push_back(line); },
  });
  // Handed over by reference and changed later from a timer, so it must live until the last timer
  // has fired.
  bool attempted = false;
  scheduler.schedule(false, attempted);
  ASSERT_EQ(timers.pending.size(), 1u);
  EXPECT_EQ(timers.pending[0].first, std::chrono::milliseconds(1500));
  timers.fire_next();
  ASSERT_EQ(timers.pending.size(), 1u);
  // The retry waits longer, 5000 ms after the first 1500 ms, and attempted stays false while it is
  // pending.
  EXPECT_EQ(timers.pending[0].first, std::chrono::milliseconds(5000));
  EXPECT_FALSE(attempted);
  timers.fire_next();
  EXPECT_TRUE(attempted);
  // Two attempts but one save: the flag is persisted with the final status, not with the interim
  // not_found.
  EXPECT_EQ(persisted, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"Tray icon promotion: not_found \u2014 detail",
                                           "Tray icon promotion: promoted \u2014 detail"}));
}

TEST(TrayPromotionScheduler, NothingWhenAlreadyAttemptedAndNothingRecordedAfterTwoNotFound) {
  ScheduledTimers timers;
  int persisted = 0;
  std::vector<std::string> log;
  TrayPromotionScheduler scheduler({
      [&](std::chrono::milliseconds delay, std::function<void()> task) { timers.pending.emplace_back(delay, task); },
      [] { return true; },
      [] {
        return PromotionResult{PromotionStatus::kNotFound, "none"};
      },
      [&] {
        ++persisted;
        return false;
      },
      [&](const std::string& line) { log.push_back(line); },
  });
  bool attempted = true;
  // An attempt made earlier means that no timer is even started.
  scheduler.schedule(true, attempted);
  EXPECT_TRUE(timers.pending.empty());
  attempted = false;
  scheduler.schedule(false, attempted);
  timers.fire_next();
  // Fires the retry. A second not_found ends the sequence without a third timer, and since nothing
  // is recorded the promotion stays open for a later try.
  timers.fire_next();
  EXPECT_TRUE(timers.pending.empty());
  EXPECT_FALSE(attempted);
  EXPECT_EQ(persisted, 0);
}

}  // namespace
}  // namespace elvarin::app
