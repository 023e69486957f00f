// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <cerrno>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>

#include "api/wire/content/notes_records.h"
#include "api/wire/content/transcript_records.h"
#include "core/copy/copy.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/uuid7.h"
#include "crypto/base64url.h"
#include "crypto/sealed_envelope_fixture.h"
#include "custody/custody_fixtures.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "sealing/sealed_metadata_custody.h"
#include "share_export_fixture.h"
#include "support/fake_backend/key_store.h"
#include "support/fake_backend/sealed_content_routes.h"

namespace elvarin::ui {
namespace {

namespace fake = test_support::fake_backend;
using core::json::Value;
using test::names_in;
using test::read_file;

constexpr const char* kMeetingRoute = "/v1/meetings/{id}";

// A protected account on the fake backend: the meeting's title and renames
// sealed in its document, its transcript and notes sealed on the sealed
// routes, all to this device's custody record; the runtime log in a
// private folder.
class ProtectedExportTest : public test::ShareExportTest {
 protected:
  void SetUp() override {
    test::ShareExportTest::SetUp();
    mode = sealing::ContentMode::SEALED;
    core::diagnostics::reset_runtime_logging_for_tests();
    core::diagnostics::RuntimeLogOptions options;
    options.folder = logs.path();
    options.app_version = "1.0.0";
    ASSERT_TRUE(core::diagnostics::configure_runtime_logging(options));
    latch = std::make_unique<sealing::AccountModeLatch>(latch_folder.path());

    custody::CustodyRecordFields fields = custody::full_fields();
    fields.account_id = account;
    record = custody::CustodyRecord::make(std::move(fields));
    backend.keys().with([&](fake::KeyStore::Data& data) { data.accounts[account].user_key = key_document(); });
    backend.state().meetings().update(account, meeting, meeting_document());
    seal_section("transcript", 5, transcript_body());
    seal_section("notes", 7, notes_body());
  }
  void TearDown() override {
    core::diagnostics::reset_runtime_logging_for_tests();
    test::ShareExportTest::TearDown();
  }

  Value key_document(bool with_id = true) const {
    Value doc{{"public_key", crypto::encode_base64url(custody::run(0x60, 32))},
              {"wrapped_private_key", custody::sample_blob(1)},
              {"recovery_revision", 1},
              {"status", "active"},
              {"key_epoch", 1},
              {"key_rotation_required", false}};
    if (with_id) doc["key_id"] = key_id;
    return doc;
  }
  Value sealed(std::string_view obj, std::string_view text) const {
    Value ctx = crypto::personal_ctx(obj);
    ctx["id"] = meeting;
    ctx["acct"] = account;
    ctx["wid"] = core::uuid7();
    return sealing::seal_envelope(crypto::bytes_of(text), ctx, *record, custody::CustodyPurpose::RECOVERY, key_id);
  }
  static Value facts(std::int64_t revision) { return Value{{"revision", revision}, {"representation", "sealed"}}; }
  Value meeting_document() const {
    return Value{{"id", meeting},
                 {"updated_at", "2026-03-04T11:00:00Z"},
                 {"deleted_at", nullptr},
                 {"transcript_status", "final"},
                 {"notes_status", notes_status},
                 {"content_state", Value{{"title", facts(2)}, {"speaker_renames", facts(3)}}},
                 {"title_envelope", sealed("title", "Weekly sync")},
                 {"speaker_renames_envelope", sealed("speaker_renames", R"({"Speaker 1":"Ana"})")},
                 {"started_at", "2026-03-04T10:30:00Z"},
                 {"ended_at", "2026-03-04T11:00:00Z"},
                 {"duration_seconds", 1800.0}};
  }
  void seal_section(const std::string& obj, std::int64_t revision, std::string_view body) {
    auto& sections = fake::sealed_content(backend.state());
    std::lock_guard lock(sections.mutex());
    auto& object = sections.object_locked(account, meeting, obj);
    object.envelope = sealed(obj, body);
    object.revision = revision;
  }

  ExportDialogHooks protected_hooks() {
    ExportDialogHooks built = hooks();
    built.custody_store = [this]() -> std::optional<export_flow::ObservationRead> {
      if (!store_present) return std::nullopt;
      return export_flow::ObservationRead([this](std::string_view, custody::CustodyPurpose) {
        return custody::CustodyObservation{record, generation.load()};
      });
    };
    built.custody_available = ExportCustodyRecordRead([this] { return record_present ? record : std::nullopt; });
    built.custody_purpose = custody::CustodyPurpose::RECOVERY;
    built.config_reader = [this] {
      std::lock_guard lock(config_mutex);
      return config;
    };
    built.mode_latch = [this]() -> sealing::AccountModeLatch& { return *latch; };
    return built;
  }
  std::unique_ptr<ExportDialog> make_protected(QWidget* parent = nullptr) {
    return make_dialog(shown_meeting(), protected_hooks(), parent);
  }

  // The "export.protected.refused" records written, as (stage, reason).
  std::vector<std::pair<std::string, std::string>> events() const {
    std::vector<std::pair<std::string, std::string>> found;
    std::ifstream in(logs.path() / "desktop-runtime.jsonl");
    for (std::string line; std::getline(in, line);) {
      const auto record = nlohmann::json::parse(line);
      if (record.value("event", "") != "export.protected.refused") continue;
      const auto& fields = record.contains("fields") ? record["fields"] : record;
      found.emplace_back(fields.value("stage", ""), fields.value("reason", ""));
    }
    return found;
  }
  using Events = std::vector<std::pair<std::string, std::string>>;

  std::string notice_text(const ExportDialog& dialog) const { return dialog.notice->text().toStdString(); }
  static std::string copy(std::string_view key) { return std::string(core::copy_for(key)); }
  std::string basename() const { return "Weekly sync 2026-03-04 " + local_hhmm(); }
  static std::string local_hhmm() {
    // The start is 10:30 UTC; the names show it in the local zone.
    std::tm tm{};
    const std::time_t start = 1772620200;
    localtime_r(&start, &tm);
    char text[8];
    std::strftime(text, sizeof text, "%H%M", &tm);
    return text;
  }

 public:
  // Arrangements the tables below name.
  void no_custody_store() { store_present = false; }
  void authentication_transition_pending() { config.authentication_transition_pending = true; }
  void no_content_mode() { mode_fails = true; }
  void no_custody_record() { record_present = false; }
  void no_folder_chosen() { port->folder_answer.reset(); }
  void custody_moves_while_choosing() {
    port->while_asking = [this] { ++generation; };
  }
  void key_document_without_key_id() {
    backend.keys().with([&](fake::KeyStore::Data& data) { data.accounts[account].user_key = key_document(false); });
  }
  void notes_still_pending() {
    notes_status = "pending";
    backend.state().meetings().update(account, meeting, meeting_document());
  }
  void title_that_does_not_open() {
    Value doc = meeting_document();
    doc["title_envelope"]["ct"] = crypto::encode_base64url(std::string_view("not the sealed title"));
    backend.state().meetings().update(account, meeting, doc);
  }
  void content_moving_between_reads() {
    auto reads = std::make_shared<std::atomic<int>>(0);
    backend.route("GET", kMeetingRoute, [this, reads](const fake::RouteRequest&) {
      Value doc = meeting_document();
      doc["updated_at"] = "2026-03-04T11:00:0" + std::to_string(reads->fetch_add(1) % 10) + "Z";
      return json_answer(doc);
    });
  }
  // Every meeting read answers the document; the one numbered `hold_at`
  // waits at the gate first.
  struct HeldReads {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  void hold_meeting_reads(HeldReads& held, int hold_at) {
    auto reads = std::make_shared<std::atomic<int>>(0);
    backend.route("GET", kMeetingRoute, [this, &held, reads, hold_at](const fake::RouteRequest&) {
      if (reads->fetch_add(1) == hold_at) {
        held.entered.set_value();
        held.released.wait();
      }
      return json_answer(meeting_document());
    });
  }
  static fake::RouteResponse json_answer(const Value& doc) {
    fake::RouteResponse response;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = doc.dump();
    return response;
  }

 protected:
  std::string notes_status = "ready";
  std::optional<custody::CustodyRecord> record;
  std::atomic<std::int64_t> generation{4};
  bool store_present = true;
  bool record_present = true;
  std::mutex config_mutex;
  test_support::TempDir logs;
  test_support::TempDir latch_folder;
  std::unique_ptr<sealing::AccountModeLatch> latch;

  static std::string transcript_body() {
    api::RemoteTranscript remote;
    remote.transcript = core::Transcript{{core::Segment("Speaker 1", 0.0, 2.5, "Hello there")}, "en", 2.5};
    remote.status = "final";
    return remote.to_dict().dump();
  }
  static std::string notes_body() {
    api::NotesEnvelope envelope;
    envelope.notes.title = "Weekly sync";
    envelope.notes.summary = "We agreed on the plan.";
    envelope.model = "notes-model";
    envelope.generated_at = "2026-03-04T11:05:00Z";
    return envelope.to_dict().dump();
  }
};

TEST_F(ProtectedExportTest, RendersBothFilesOnThisDeviceAndPublishesThem) {
  auto dialog = make_protected();
  EXPECT_EQ(dialog->word_box->text().toStdString(), copy("export.protected.format.word"));
  EXPECT_EQ(dialog->pdf_box->text().toStdString(), copy("export.protected.format.pdf"));
  EXPECT_EQ(notice_text(*dialog), copy("export.renders_locally.title") + "\n" + copy("export.renders_locally.body"));
  QSignalSpy published(dialog.get(), &ExportDialog::protected_export_published);

  dialog->save_selection();
  finish(*dialog);

  EXPECT_EQ(port->asked, std::vector<QString>{"Choose a Folder for the Exported Files"});
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{basename() + ".docx", basename() + ".pdf"}));
  EXPECT_EQ(read_file(out.path() / (basename() + ".docx")).substr(0, 2), "PK");
  EXPECT_EQ(read_file(out.path() / (basename() + ".pdf")).substr(0, 5), "%PDF-");
  ASSERT_EQ(published.count(), 1);
  EXPECT_EQ(published.at(0).at(0).toString(), "Weekly sync");
  EXPECT_EQ(toasts(*dialog), std::vector<std::string>{"Professional meeting files saved"});
  EXPECT_TRUE(events().empty());
  // The key id came from the one key document read; the server rendered nothing.
  EXPECT_EQ(backend.requests_to("GET", "/v1/keys/user").size(), 1u);
  EXPECT_EQ(export_requests(), 0u);
}

struct EarlyStop {
  const char* name;
  void (ProtectedExportTest::*arrange)();
  const char* stage;
  const char* reason;
  const char* notice_key;  // null: the failure toast and the dialog closes
};
void PrintTo(const EarlyStop& c, std::ostream* out) { *out << c.name; }

class ProtectedExportEarlyStopTest : public ProtectedExportTest, public ::testing::WithParamInterface<EarlyStop> {};

TEST_P(ProtectedExportEarlyStopTest, StopsBeforeTheWorkerWithOneEvent) {
  const EarlyStop& c = GetParam();
  (this->*c.arrange)();
  QWidget window;
  auto dialog = make_protected(&window);
  dialog->show();
  dialog->save_selection();
  EXPECT_EQ(dialog->professional_thread(), nullptr);
  EXPECT_EQ(events(), (Events{{c.stage, c.reason}}));
  EXPECT_TRUE(names_in(out.path()).empty());
  if (c.notice_key != nullptr) {
    EXPECT_EQ(notice_text(*dialog), copy(c.notice_key));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(toasts(window).empty());
  } else {
    EXPECT_EQ(toasts(window), std::vector<std::string>{"Couldn't prepare the professional files"});
    EXPECT_TRUE(dialog->access_revoked());
    EXPECT_FALSE(dialog->isVisible());
  }
}

const EarlyStop kEarlyStops[] = {
    {"NoCustodyStore", &ProtectedExportTest::no_custody_store, "store", "unavailable",
     "export.protected.unavailable.body"},
    {"AuthenticationTransitionPending", &ProtectedExportTest::authentication_transition_pending, "capture",
     "authority_lost", nullptr},
    {"NoContentModeAtCapture", &ProtectedExportTest::no_content_mode, "capture", "authority_lost", nullptr},
    {"NoCustodyRecord", &ProtectedExportTest::no_custody_record, "record", "refused", "export.protected.refused.body"},
    {"NoFolderChosen", &ProtectedExportTest::no_folder_chosen, "picker", "cancelled",
     "export.protected.cancelled.body"},
    {"CustodyMovedWhileChoosing", &ProtectedExportTest::custody_moves_while_choosing, "picker", "authority_lost",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Stops, ProtectedExportEarlyStopTest, ::testing::ValuesIn(kEarlyStops),
                         [](const auto& info) { return std::string(info.param.name); });

struct WorkerRefusal {
  const char* name;
  void (ProtectedExportTest::*arrange)();
  const char* notice_key;
};
void PrintTo(const WorkerRefusal& c, std::ostream* out) { *out << c.name; }

class ProtectedExportWorkerRefusalTest : public ProtectedExportTest,
                                         public ::testing::WithParamInterface<WorkerRefusal> {};

TEST_P(ProtectedExportWorkerRefusalTest, RefusesWholeWithTheNoticeAndOneEvent) {
  (this->*GetParam().arrange)();
  auto dialog = make_protected();
  dialog->save_selection();
  finish(*dialog);
  EXPECT_TRUE(names_in(out.path()).empty());
  EXPECT_EQ(notice_text(*dialog), copy(GetParam().notice_key));
  EXPECT_EQ(events(), (Events{{"worker", "refused"}}));
  EXPECT_TRUE(toasts(*dialog).empty());
  EXPECT_TRUE(dialog->save_button->isEnabled());
}

const WorkerRefusal kWorkerRefusals[] = {
    {"KeyDocumentWithoutKeyId", &ProtectedExportTest::key_document_without_key_id, "export.protected.refused.body"},
    {"NotesStillPending", &ProtectedExportTest::notes_still_pending, "export.protected.refused.body"},
    {"TitleThatDoesNotOpen", &ProtectedExportTest::title_that_does_not_open, "export.protected.refused.body"},
    {"ContentMovingBetweenReads", &ProtectedExportTest::content_moving_between_reads, "export.protected.refused.body"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, ProtectedExportWorkerRefusalTest, ::testing::ValuesIn(kWorkerRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A sealed refusal of the worker's section read reaches the host's
// provider, which revokes the account's plaintext confirmation, and not
// only the latch.
TEST_F(ProtectedExportTest, ASealedRefusalOfTheWorkersReadReachesTheHostsProvider) {
  std::mutex mutex;
  std::vector<std::pair<std::optional<std::string>, bool>> notices;
  sealing::ContentModeProviderOptions options;
  options.account_provider = [this]() -> std::optional<std::string> { return account; };
  options.latch = latch.get();
  options.transport_confirmation_observer = [&](const std::optional<std::string>& id, bool confirmed) {
    std::lock_guard lock(mutex);
    notices.emplace_back(id, confirmed);
  };
  const auto provider = std::make_shared<sealing::ContentModeProvider>(std::move(options));
  (void)provider->answer();
  {
    std::lock_guard lock(mutex);
    notices.clear();
  }
  backend.fail("GET", "/v1/meetings/{id}/notes", fake::Fault::respond(fake::sealed_refusal("representation_conflict")));

  ExportDialogHooks built = protected_hooks();
  built.sealed_refusal_provider = provider;
  auto dialog = make_dialog(shown_meeting(), std::move(built));
  dialog->save_selection();
  finish(*dialog);

  EXPECT_TRUE(names_in(out.path()).empty());
  std::lock_guard lock(mutex);
  EXPECT_NE(std::find(notices.begin(), notices.end(), std::pair{std::optional<std::string>(account), false}),
            notices.end());
}

// A protected save into a folder that takes no file says which folder and
// why, writes nothing and leaves the dialog open.
TEST_F(ProtectedExportTest, AFolderThatTakesNoFileIsNamedWithTheReason) {
  const auto not_a_folder = out.path() / "notes.txt";
  { std::ofstream(not_a_folder) << "mine"; }
  port->folder_answer = not_a_folder;
  QWidget window;
  auto dialog = make_protected(&window);
  dialog->show();
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(notice_text(*dialog), "Couldn't save the files in " + not_a_folder.string() +
                                      ": that isn't a folder. Choose another folder and try again.");
  EXPECT_EQ(events(), (Events{{"worker", "failed"}}));
  EXPECT_TRUE(toasts(window).empty());
  EXPECT_FALSE(dialog->access_revoked());
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"notes.txt"});
}

TEST_F(ProtectedExportTest, ACustodyFlagBlocksTheSave) {
  ExportDialogHooks built = protected_hooks();
  built.custody_available = true;
  auto dialog = make_dialog(shown_meeting(), std::move(built));
  EXPECT_EQ(notice_text(*dialog), copy("export.local_custody_required.body"));
  EXPECT_FALSE(dialog->save_button->isEnabled());
  EXPECT_FALSE(dialog->word_box->isEnabled());
  EXPECT_TRUE(dialog->copy_button->isEnabled());
}

TEST_F(ProtectedExportTest, AFailingModeProviderCountsAsProtected) {
  mode_fails = true;
  auto dialog = make_protected();
  EXPECT_TRUE(dialog->notes_box->isEnabled());
  EXPECT_EQ(dialog->word_box->text().toStdString(), copy("export.protected.format.word"));
}

TEST_F(ProtectedExportTest, SignOutWhileTheWorkerReadsWritesNothingAndSaysNothing) {
  HeldReads held;
  hold_meeting_reads(held, 0);
  QWidget window;
  auto dialog = make_protected(&window);
  dialog->show();
  dialog->save_selection();
  held.entered.get_future().wait();
  access = false;
  dialog->revoke_access();
  EXPECT_FALSE(dialog->isVisible());
  held.release.set_value();
  finish(*dialog);
  EXPECT_TRUE(names_in(out.path()).empty());
  EXPECT_EQ(events(), (Events{{"worker", "authority_lost"}}));
  EXPECT_TRUE(toasts(*dialog).empty());
  EXPECT_TRUE(toasts(window).empty());
  EXPECT_TRUE(dialog->notice->isHidden());
}

TEST_F(ProtectedExportTest, CustodyMovingWhileTheWorkerReadsLosesTheAuthorityAndCloses) {
  HeldReads held;
  hold_meeting_reads(held, 0);
  QWidget window;
  auto dialog = make_protected(&window);
  dialog->show();
  dialog->save_selection();
  held.entered.get_future().wait();
  ++generation;
  held.release.set_value();
  finish(*dialog);
  EXPECT_TRUE(names_in(out.path()).empty());
  EXPECT_EQ(events(), (Events{{"worker", "authority_lost"}}));
  EXPECT_EQ(toasts(window), std::vector<std::string>{"Couldn't prepare the professional files"});
  EXPECT_TRUE(dialog->access_revoked());
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ProtectedExportTest, EscapeDuringTheWorkerCancelsWithOneEvent) {
  HeldReads held;
  hold_meeting_reads(held, 0);
  auto dialog = make_protected();
  dialog->show();
  dialog->save_selection();
  held.entered.get_future().wait();
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(notice_text(*dialog), copy("export.protected.cancelled.body"));
  // The window's close button only cancels too while the worker runs.
  EXPECT_FALSE(dialog->close());
  EXPECT_TRUE(dialog->isVisible());
  held.release.set_value();
  finish(*dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(names_in(out.path()).empty());
  EXPECT_EQ(notice_text(*dialog), copy("export.protected.cancelled.body"));
  EXPECT_EQ(events(), (Events{{"worker", "cancelled"}}));
  EXPECT_TRUE(toasts(*dialog).empty());
}

TEST_F(ProtectedExportTest, ExistingFilesAreReplacedTogetherOnceConfirmed) {
  for (const char* extension : {".docx", ".pdf"}) std::ofstream(out.path() / (basename() + extension)) << "old";
  port->replace_answer = true;
  auto dialog = make_protected();
  QSignalSpy published(dialog.get(), &ExportDialog::protected_export_published);
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(port->asked.back(), "Replace Existing Files?");
  EXPECT_EQ(read_file(out.path() / (basename() + ".docx")).substr(0, 2), "PK");
  EXPECT_EQ(read_file(out.path() / (basename() + ".pdf")).substr(0, 5), "%PDF-");
  EXPECT_EQ(names_in(out.path()).size(), 2u);
  EXPECT_EQ(published.count(), 1);
}

TEST_F(ProtectedExportTest, DecliningTheReplacementKeepsTheOldFilesAndCancels) {
  std::ofstream(out.path() / (basename() + ".pdf")) << "old";
  port->replace_answer = false;
  auto dialog = make_protected();
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(read_file(out.path() / (basename() + ".pdf")), "old");
  EXPECT_EQ(names_in(out.path()).size(), 1u);
  EXPECT_EQ(notice_text(*dialog), copy("export.protected.cancelled.body"));
  EXPECT_EQ(events(), (Events{{"publish", "cancelled"}}));
}

// The folder is gone by the time the files would be staged: the dialog
// names it and why, writes nothing (nor makes the folder again) and stays.
TEST_F(ProtectedExportTest, AFolderGoneBeforePublicationIsNamedWithTheReasonAndNothingIsWritten) {
  const auto folder = out.path() / "exports";
  std::filesystem::create_directory(folder);
  port->folder_answer = folder;
  HeldReads held;
  hold_meeting_reads(held, 1);
  QWidget window;
  auto dialog = make_protected(&window);
  dialog->show();
  dialog->save_selection();
  held.entered.get_future().wait();
  std::filesystem::remove_all(folder);
  held.release.set_value();
  finish(*dialog);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(events(), (Events{{"worker", "failed"}}));
  EXPECT_EQ(notice_text(*dialog), "Couldn't save the files in " + folder.string() +
                                      ": the folder no longer exists. Choose another folder and try again.");
  EXPECT_TRUE(toasts(window).empty());
  EXPECT_FALSE(dialog->access_revoked());
  EXPECT_TRUE(dialog->isVisible());
}

// Which threads touched the publication's files: the staged writes and
// syncs, and the gate's renames. Worker threads record too, so it locks.
struct PublicationThreads {
  std::mutex mutex;
  std::vector<bool> write_on_gui;
  std::vector<bool> sync_on_gui;
  std::vector<bool> rename_on_gui;
  int fail_sync_errno = 0;
  int fail_write_errno = 0;
  std::size_t fail_rename_at = 0;       // 1-based; 0: never
  std::function<void()> while_syncing;  // on the worker, before the sync

  static bool on_gui() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
  void observe(ExportDialogHooks& hooks) {
    hooks.publication_write = [this](int fd, const char* data, std::size_t size) -> ssize_t {
      {
        std::lock_guard lock(mutex);
        write_on_gui.push_back(on_gui());
        if (fail_write_errno != 0) {
          errno = fail_write_errno;
          return -1;
        }
      }
      return ::write(fd, data, size);
    };
    hooks.publication_sync = [this](int fd) {
      if (while_syncing) while_syncing();
      std::lock_guard lock(mutex);
      sync_on_gui.push_back(on_gui());
      if (fail_sync_errno != 0) {
        errno = fail_sync_errno;
        return -1;
      }
      return ::fsync(fd);
    };
    hooks.publication_gate = export_flow::PublicationGate(
        [this](const std::filesystem::path& source, const std::filesystem::path& destination) {
          {
            std::lock_guard lock(mutex);
            rename_on_gui.push_back(on_gui());
            if (rename_on_gui.size() == fail_rename_at) throw core::OSError("No space left.", ENOSPC);
          }
          export_flow::replace_file(source, destination);
        },
        export_flow::unlink_file);
  }
};

TEST_F(ProtectedExportTest, TheWorkerWritesAndSyncsTheFilesAndTheGuiThreadOnlyRenamesThem) {
  for (const char* extension : {".docx", ".pdf"}) std::ofstream(out.path() / (basename() + extension)) << "old";
  port->replace_answer = true;
  PublicationThreads threads;
  ExportDialogHooks built = protected_hooks();
  threads.observe(built);
  auto dialog = make_dialog(shown_meeting(), std::move(built));
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(port->asked.back(), "Replace Existing Files?");
  EXPECT_EQ(read_file(out.path() / (basename() + ".pdf")).substr(0, 5), "%PDF-");
  EXPECT_EQ(names_in(out.path()).size(), 2u);
  std::lock_guard lock(threads.mutex);
  EXPECT_FALSE(threads.write_on_gui.empty());
  EXPECT_EQ(threads.write_on_gui, std::vector<bool>(threads.write_on_gui.size(), false));
  EXPECT_EQ(threads.sync_on_gui, (std::vector<bool>{false, false}));
  EXPECT_EQ(threads.rename_on_gui, (std::vector<bool>{true, true}));
}

TEST_F(ProtectedExportTest, ARenameThatFailsIsRolledBackByTheWorker) {
  for (const char* extension : {".docx", ".pdf"}) std::ofstream(out.path() / (basename() + extension)) << "old";
  port->replace_answer = true;
  PublicationThreads threads;
  threads.fail_rename_at = 2;
  ExportDialogHooks built = protected_hooks();
  threads.observe(built);
  QWidget window;
  auto dialog = make_dialog(shown_meeting(), std::move(built), &window);
  dialog->show();
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{basename() + ".docx", basename() + ".pdf"}));
  EXPECT_EQ(read_file(out.path() / (basename() + ".docx")), "old");
  EXPECT_EQ(read_file(out.path() / (basename() + ".pdf")), "old");
  EXPECT_EQ(events(), (Events{{"publish", "authority_lost"}}));
  EXPECT_EQ(toasts(window), std::vector<std::string>{"Couldn't prepare the professional files"});
  std::lock_guard lock(threads.mutex);
  // Two renames on the GUI thread, the second failing; then, on the
  // worker, the first file's old content staged again and renamed back.
  EXPECT_EQ(threads.rename_on_gui, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(threads.write_on_gui, std::vector<bool>(threads.write_on_gui.size(), false));
  EXPECT_EQ(threads.sync_on_gui, (std::vector<bool>{false, false, false}));
}

struct StagingFault {
  const char* name;
  int write_errno;
  int sync_errno;
  bool read_only;
};
void PrintTo(const StagingFault& c, std::ostream* out) { *out << c.name; }

class ProtectedExportStagingFaultTest : public ProtectedExportTest,
                                        public ::testing::WithParamInterface<StagingFault> {};

TEST_P(ProtectedExportStagingFaultTest, PublishesNothingLosesTheAuthorityAndCloses) {
  std::ofstream(out.path() / (basename() + ".pdf")) << "old";
  PublicationThreads threads;
  threads.fail_write_errno = GetParam().write_errno;
  threads.fail_sync_errno = GetParam().sync_errno;
  if (GetParam().read_only) {
    std::filesystem::permissions(out.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The superuser ignores the folder's mode, so the disk says it instead.
    if (::geteuid() == 0) threads.fail_write_errno = EROFS;
  }
  ExportDialogHooks built = protected_hooks();
  threads.observe(built);
  QWidget window;
  auto dialog = make_dialog(shown_meeting(), std::move(built), &window);
  dialog->show();
  dialog->save_selection();
  finish(*dialog);
  std::filesystem::permissions(out.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{basename() + ".pdf"});
  EXPECT_EQ(read_file(out.path() / (basename() + ".pdf")), "old");
  EXPECT_EQ(events(), (Events{{"publish", "authority_lost"}}));
  EXPECT_EQ(toasts(window), std::vector<std::string>{"Couldn't prepare the professional files"});
  EXPECT_TRUE(dialog->access_revoked());
  std::lock_guard lock(threads.mutex);
  EXPECT_TRUE(threads.rename_on_gui.empty());
}

const StagingFault kStagingFaults[] = {
    {"SyncFails", 0, EIO, false},
    {"DiskFull", ENOSPC, 0, false},
    {"ReadOnlyFolder", 0, 0, true},
};
INSTANTIATE_TEST_SUITE_P(Faults, ProtectedExportStagingFaultTest, ::testing::ValuesIn(kStagingFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtectedExportTest, ACancelBetweenStagingAndTheRenamePublishesNothingAndLeavesNoTemporary) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> syncs{0};
  PublicationThreads threads;
  // The last staged file waits until the test has cancelled.
  threads.while_syncing = [&] {
    if (syncs.fetch_add(1) != 1) return;
    entered.set_value();
    released.wait();
  };
  ExportDialogHooks built = protected_hooks();
  threads.observe(built);
  auto dialog = make_dialog(shown_meeting(), std::move(built));
  dialog->show();
  dialog->save_selection();
  entered.get_future().wait();
  // The worker said it was publishing before it began staging.
  QCoreApplication::sendPostedEvents(dialog.get(), QEvent::MetaCall);
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  release.set_value();
  finish(*dialog);
  EXPECT_TRUE(names_in(out.path()).empty());
  EXPECT_EQ(notice_text(*dialog), copy("export.protected.cancelled.body"));
  EXPECT_EQ(events(), (Events{{"publish", "cancelled"}}));
  EXPECT_TRUE(toasts(*dialog).empty());
  std::lock_guard lock(threads.mutex);
  EXPECT_TRUE(threads.rename_on_gui.empty());
}

}  // namespace
}  // namespace elvarin::ui
