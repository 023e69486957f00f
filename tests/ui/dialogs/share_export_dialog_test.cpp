// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/share_export_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <cerrno>
#include <fstream>
#include <future>

#include "api/routes/content_routes.h"
#include "core/copy/copy.h"
#include "share_export_fixture.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui {
namespace {

namespace fake = test_support::fake_backend;
using test::names_in;
using test::read_file;

constexpr const char* kExportRoute = "/v1/meetings/{id}/export";
constexpr const char* kFakePdf = "%PDF-1.7\n% fake meeting document\n%%EOF\n";

// What the service renders is a whole PDF file.
bool is_pdf(const std::string& bytes) { return bytes.starts_with("%PDF-") && bytes.ends_with("%%EOF\n"); }

class ShareExportDialogTest : public test::ShareExportTest {};

TEST_F(ShareExportDialogTest, OpensWithBothSectionsAndBothFormatsChosen) {
  auto dialog = make_dialog();
  EXPECT_EQ(dialog->windowTitle(), "Share");
  EXPECT_GE(dialog->minimumWidth(), 640);
  EXPECT_TRUE(dialog->notes_box->isChecked() && dialog->notes_box->isEnabled());
  EXPECT_TRUE(dialog->transcript_box->isChecked() && dialog->transcript_box->isEnabled());
  EXPECT_EQ(dialog->word_box->text(), "Microsoft Word (.docx)");
  EXPECT_EQ(dialog->pdf_box->text(), "PDF (.pdf)");
  EXPECT_EQ(dialog->save_button->text(), "Save Transcript && Notes as Word && PDF");
  EXPECT_EQ(dialog->save_button->accessibleName(), "Save Transcript & Notes as Word & PDF");
  EXPECT_EQ(dialog->save_button->toolTip(), "Save Transcript & Notes as Word & PDF");
  EXPECT_EQ(dialog->copy_button->accessibleName(), "Copy Transcript & Notes");
  EXPECT_TRUE(dialog->save_button->isEnabled());
  EXPECT_TRUE(dialog->notice->isHidden());
  EXPECT_EQ(dialog->file_summary->text().toStdString(),
            "Transcript and notes are combined in each file. Choosing Word and PDF creates two files total\u2014not "
            "four.");
  EXPECT_NE(dialog->findChild<QLabel*>("DialogTitle"), nullptr);
  EXPECT_NE(dialog->findChild<QLabel*>("SealedExportNotice"), nullptr);
}

TEST_F(ShareExportDialogTest, AMeetingWithoutNotesOffersOnlyItsTranscript) {
  auto dialog = make_dialog(shown_meeting(false), hooks());
  EXPECT_FALSE(dialog->notes_box->isChecked());
  EXPECT_FALSE(dialog->notes_box->isEnabled());
  EXPECT_EQ(dialog->copy_button->accessibleName(), "Copy Transcript");
  EXPECT_NE(dialog->copy_text().find("Hello there"), std::string::npos);
  EXPECT_EQ(dialog->copy_text().find("We agreed on the plan."), std::string::npos);
}

TEST_F(ShareExportDialogTest, WithNothingChosenCopyAndSaveAskForAChoice) {
  auto dialog = make_dialog();
  dialog->notes_box->setChecked(false);
  dialog->transcript_box->setChecked(false);
  EXPECT_EQ(dialog->copy_button->accessibleName(), "Select Content to Copy");
  EXPECT_FALSE(dialog->copy_button->isEnabled());
  EXPECT_EQ(dialog->save_button->accessibleName(), "Select Content to Save");
  EXPECT_FALSE(dialog->save_button->isEnabled());
  EXPECT_EQ(dialog->file_summary->text(), "Select notes, transcript, or both.");

  dialog->notes_box->setChecked(true);
  dialog->word_box->setChecked(false);
  dialog->pdf_box->setChecked(false);
  EXPECT_EQ(dialog->save_button->accessibleName(), "Select a File Type");
  EXPECT_FALSE(dialog->save_button->isEnabled());
  EXPECT_TRUE(dialog->copy_button->isEnabled());
  EXPECT_EQ(dialog->file_summary->text(), "Select Word, PDF, or both.");
}

TEST_F(ShareExportDialogTest, CopyPutsThePlainTextOnTheClipboardAndSaysSo) {
  auto dialog = make_dialog();
  dialog->notes_box->setChecked(false);
  QTest::mouseClick(dialog->copy_button, Qt::LeftButton);
  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_EQ(copied, dialog->copy_text());
  EXPECT_NE(copied.find("Hello there"), std::string::npos);
  EXPECT_EQ(toasts(*dialog), std::vector<std::string>{"Copied Transcript"});
}

TEST_F(ShareExportDialogTest, BothFormatsAreDownloadedIntoTheChosenFolder) {
  auto dialog = make_dialog();
  dialog->save_selection();
  EXPECT_EQ(dialog->save_button->accessibleName(), QString::fromUtf8("Preparing Files\u2026"));
  EXPECT_FALSE(dialog->done_button->isEnabled());
  EXPECT_FALSE(dialog->notes_box->isEnabled());
  finish(*dialog);

  EXPECT_EQ(port->asked, std::vector<QString>{"Choose a Folder for Word & PDF"});
  const auto names = names_in(out.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(is_pdf(read_file(out.path() / names[1])));
  EXPECT_EQ(read_file(out.path() / names[0]).substr(0, 2), "PK");
  EXPECT_EQ(toasts(*dialog), std::vector<std::string>{"Professional meeting files saved"});
  EXPECT_TRUE(dialog->done_button->isEnabled());
  EXPECT_TRUE(dialog->save_button->isEnabled());
  EXPECT_EQ(dialog->save_button->accessibleName(), "Save Transcript & Notes as Word & PDF");
}

TEST_F(ShareExportDialogTest, OneFormatTakesTheFormatsSuffixWhateverWasTyped) {
  struct Case {
    const char* typed;
    bool word;
    const char* written;
  };
  for (const Case c : {Case{"Weekly.txt", false, "Weekly.pdf"}, Case{"Plan 3.1 review", true, "Plan 3.docx"}}) {
    SCOPED_TRACE(c.typed);
    auto dialog = make_dialog();
    (c.word ? dialog->pdf_box : dialog->word_box)->setChecked(false);
    port->save_answer = out.path() / c.typed;
    dialog->save_selection();
    finish(*dialog);
    EXPECT_EQ(port->asked.back(), c.word ? "Save Microsoft Word (.docx)" : "Save PDF (.pdf)");
    EXPECT_TRUE(std::filesystem::exists(out.path() / c.written));
  }
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"Plan 3.docx", "Weekly.pdf"}));
}

TEST_F(ShareExportDialogTest, AFolderHoldingOneFileIsReplacedOnlyAfterYes) {
  auto dialog = make_dialog();
  const auto word = out.path() / document_export::professional_file_name(
                                     shown_meeting(), document_export::ProfessionalExportFormat::WORD, {});
  { std::ofstream(word) << "mine"; }
  port->replace_answer = false;
  dialog->save_selection();
  EXPECT_EQ(dialog->professional_thread(), nullptr);
  EXPECT_EQ(port->asked, (std::vector<QString>{"Choose a Folder for Word & PDF", "Replace Existing Files?"}));
  EXPECT_EQ(read_file(word), "mine");
  EXPECT_EQ(export_requests(), 0u);

  port->replace_answer = true;
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(read_file(word).substr(0, 2), "PK");
  EXPECT_EQ(names_in(out.path()).size(), 2u);
}

TEST_F(ShareExportDialogTest, ASealedWriteRefusalForWordStillWritesThePdf) {
  backend.fail("GET", kExportRoute, fake::Fault::problem(409, "sealed_v2_ready_refused", "Not ready"));
  auto dialog = make_dialog();
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(names_in(out.path()).size(), 1u);
  EXPECT_TRUE(is_pdf(read_file(out.path() / names_in(out.path())[0])));
  EXPECT_FALSE(dialog->notice->isHidden());
  EXPECT_EQ(dialog->notice->text().toStdString(), core::copy_for("refusal.sealed_v2_ready_refused"));
  EXPECT_TRUE(toasts(*dialog).empty());
}

// A folder that will not take the files says which folder and why, and
// keeps saying it until the next save.
TEST_F(ShareExportDialogTest, AFolderThatRefusesTheFilesIsNamedWithTheReason) {
  const auto not_a_folder = out.path() / "notes.txt";
  { std::ofstream(not_a_folder) << "mine"; }
  port->folder_answer = not_a_folder;
  auto dialog = make_dialog();
  dialog->save_selection();
  finish(*dialog);
  EXPECT_FALSE(dialog->notice->isHidden());
  EXPECT_EQ(dialog->notice->text().toStdString(), "Couldn't save the files in " + not_a_folder.string() +
                                                      ": that isn't a folder. Choose another folder and try again.");
  EXPECT_TRUE(toasts(*dialog).empty()) << "no passing toast in its place";
  EXPECT_EQ(read_file(not_a_folder), "mine");
  EXPECT_TRUE(dialog->save_button->isEnabled());
}

// A connection lost during the download is no fault of the folder.
TEST_F(ShareExportDialogTest, ALostConnectionIsNotTakenForAFolderFailure) {
  backend.fail("GET", kExportRoute, fake::Fault::dropped_connection(), fake::Times::kAlways);
  auto dialog = make_dialog();
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(toasts(*dialog), std::vector<std::string>{"Couldn't prepare the professional files"});
  EXPECT_TRUE(dialog->notice->isHidden());
  EXPECT_TRUE(names_in(out.path()).empty());
}

TEST(ExportFolderProbeTest, AFolderIsProbedWithoutLeavingAnythingBehind) {
  test_support::TempDir dir;
  EXPECT_EQ(folder_write_error(dir.path()), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(folder_write_error(dir.path() / "missing"), ENOENT);
  { std::ofstream(dir.path() / "file") << "x"; }
  EXPECT_EQ(folder_write_error(dir.path() / "file"), ENOTDIR);
}

TEST_F(ShareExportDialogTest, AFailureAfterTheSignInWentTellsTheHostOnce) {
  auto dialog = make_dialog();
  api::BackendClientTest::store->clear();
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(invalidated, 1);
  EXPECT_EQ(toasts(*dialog), std::vector<std::string>{"Couldn't prepare the professional files"});
  EXPECT_TRUE(names_in(out.path()).empty());
}

TEST_F(ShareExportDialogTest, AServerFailureWithTheSignInKeptOnlySaysSo) {
  backend.fail("GET", kExportRoute, fake::Fault::respond({200, {{"Content-Type", "text/html"}}, "<html></html>"}));
  auto dialog = make_dialog();
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(invalidated, 0);
  EXPECT_EQ(toasts(*dialog), std::vector<std::string>{"Couldn't prepare the professional files"});
  EXPECT_TRUE(names_in(out.path()).empty());
}

TEST_F(ShareExportDialogTest, WithoutAClientNothingIsAskedOrSent) {
  signed_in = false;
  auto dialog = make_dialog();
  dialog->save_selection();
  EXPECT_EQ(toasts(*dialog), std::vector<std::string>{"Sign in to prepare Word or PDF files"});
  EXPECT_TRUE(port->asked.empty());
  EXPECT_EQ(dialog->professional_thread(), nullptr);
}

// Holds every export download until the test lets it go.
struct HeldExport {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  void install(fake::FakeBackend& backend) {
    backend.route("GET", kExportRoute, [gate = released](const fake::RouteRequest&) {
      gate.wait();
      fake::RouteResponse response;
      response.headers.emplace_back("Content-Type", "application/pdf");
      response.body = kFakePdf;
      return response;
    });
  }
};

TEST_F(ShareExportDialogTest, EscapeDuringASaveCancelsItAndKeepsTheDialogUntilItsThreadEnds) {
  HeldExport held;
  held.install(backend);
  auto dialog = make_dialog();
  dialog->word_box->setChecked(false);
  port->save_answer = out.path() / "Weekly.pdf";
  dialog->show();
  const std::size_t before = backend.request_count();
  dialog->save_selection();
  ASSERT_TRUE(backend.wait_for_requests(before + 1, std::chrono::seconds(30)));
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_NE(dialog->professional_thread(), nullptr);
  held.release.set_value();
  finish(*dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(names_in(out.path()).empty());
  // A cancel before any file was written says nothing.
  EXPECT_TRUE(toasts(*dialog).empty());

  backend.route("GET", kExportRoute, [](const fake::RouteRequest&) {
    fake::RouteResponse response;
    response.headers.emplace_back("Content-Type", "application/pdf");
    response.body = kFakePdf;
    return response;
  });
  dialog->save_selection();
  finish(*dialog);
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"Weekly.pdf"});
  EXPECT_EQ(toasts(*dialog), std::vector<std::string>{"Professional meeting files saved"});
}

TEST_F(ShareExportDialogTest, ACancelAfterOneFileNamesOnlyThatFile) {
  std::atomic<int> served{0};
  std::promise<void> second_started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  backend.route("GET", kExportRoute, [&, released](const fake::RouteRequest&) {
    fake::RouteResponse response;
    if (served++ == 0) {
      response.headers.emplace_back("Content-Type", std::string(api::kDocxMediaType));
      response.body = "PK-word";
      return response;
    }
    second_started.set_value();
    released.wait();
    response.headers.emplace_back("Content-Type", "application/pdf");
    response.body = kFakePdf;
    return response;
  });
  auto dialog = make_dialog();
  dialog->show();
  dialog->save_selection();
  second_started.get_future().wait();
  dialog->cancel_export();
  release.set_value();
  finish(*dialog);
  const auto names = names_in(out.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(toasts(*dialog), std::vector<std::string>{"Saved " + names[0]});
}

TEST_F(ShareExportDialogTest, RevocationScrubsTheDialogAndEndsTheModal) {
  auto dialog = make_dialog();
  dialog->show();
  QGuiApplication::clipboard()->setText("before");
  access = false;
  dialog->revoke_access();
  dialog->revoke_access();
  EXPECT_TRUE(dialog->access_revoked());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(dialog->copy_text().empty());
  for (QWidget* control : {static_cast<QWidget*>(dialog->notes_box), static_cast<QWidget*>(dialog->transcript_box),
                           static_cast<QWidget*>(dialog->word_box), static_cast<QWidget*>(dialog->pdf_box),
                           static_cast<QWidget*>(dialog->save_button), static_cast<QWidget*>(dialog->copy_button),
                           static_cast<QWidget*>(dialog->done_button)}) {
    EXPECT_FALSE(control->isEnabled());
  }
  EXPECT_TRUE(dialog->file_summary->text().isEmpty());
  EXPECT_TRUE(dialog->notice->isHidden());
  dialog->copy_selection();
  dialog->save_selection();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_TRUE(port->asked.empty());
}

TEST_F(ShareExportDialogTest, AccessWithdrawnWhileChoosingEndsTheSave) {
  auto dialog = make_dialog();
  port->while_asking = [this] { access = false; };
  dialog->save_selection();
  EXPECT_EQ(dialog->professional_thread(), nullptr);
  EXPECT_EQ(export_requests(), 0u);
  EXPECT_TRUE(names_in(out.path()).empty());
}

TEST_F(ShareExportDialogTest, WithoutAccessNothingCanBeCopiedOrSaved) {
  access = false;
  auto dialog = make_dialog();
  EXPECT_TRUE(dialog->copy_text().empty());
  EXPECT_FALSE(dialog->copy_button->isEnabled());
  EXPECT_FALSE(dialog->save_button->isEnabled());
}

TEST_F(ShareExportDialogTest, EscapeWhenIdleAcceptsTheDialog) {
  auto dialog = make_dialog();
  dialog->show();
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

}  // namespace
}  // namespace elvarin::ui
