// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/share_export_workers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "api/answer_validators.h"
#include "api/routes/content_client.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "api/sealed_content/sealed_content_client.h"
#include "api/session/token_store.h"
#include "api_errors/client_refusals.h"
#include "api_errors/sealed_refusals.h"
#include "core/error.h"
#include "core/uuid7.h"
#include "document_export/document_model.h"
#include "document_export/export_errors.h"
#include "document_export/pdf_writer.h"
#include "document_export/plain_export_server_file.h"
#include "document_export/word_writer.h"
#include "export_flow/content_reader.h"
#include "export_flow/fresh_export_read.h"
#include "sealing/sealed_content_adapters.h"
#include "sealing/sealed_metadata.h"
#include "security/zero_buffer.h"

namespace elvarin::ui {

using document_export::ExportAuthorityLost;

namespace {

constexpr const char* kSealedV2NotReadyKey = "refusal.sealed_v2_ready_refused";
constexpr const char* kRefusedKey = "export.protected.refused.body";
constexpr const char* kUnknownEvidenceKey = "export.protected.unknown_evidence.body";

// Nothing can be made in the protected save's folder.
struct FolderUnwritable {
  int error;
};

void close_quietly(std::optional<api::ElvarinClient>& client) noexcept {
  if (!client) return;
  try {
    client->close();
  } catch (...) {
    // A clone that cannot close leaves only its own pool behind.
  }
}

}  // namespace

int folder_write_error(const std::filesystem::path& folder) noexcept {
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return errno;
  int error = 0;
  std::string name;
  try {
    name = ".elvarin-write-check-" + core::uuid7();
  } catch (...) {
    ::close(directory);
    return ENOMEM;
  }
  const int probe = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (probe < 0) {
    error = errno;
  } else {
    ::close(probe);
    ::unlinkat(directory, name.c_str(), 0);
  }
  ::close(directory);
  return error;
}

ProfessionalExportWorker::ProfessionalExportWorker(api::ElvarinClient client, std::string meeting_id,
                                                   std::vector<ProfessionalExportTarget> targets,
                                                   document_export::ExportSections sections, std::stop_token cancel)
    : client_(std::move(client)),
      meeting_id_(std::move(meeting_id)),
      targets_(std::move(targets)),
      sections_(sections),
      cancel_(std::move(cancel)) {}

bool ProfessionalExportWorker::session_gone() {
  try {
    return !client_->token_store()->load().has_value();
  } catch (...) {
    return false;
  }
}

void ProfessionalExportWorker::run() {
  QStringList saved;
  bool cancelled = false;
  bool failure = false;
  bool gone = false;
  try {
    api::ContentRoutes routes = api::content_routes(*client_);
    for (const ProfessionalExportTarget& target : targets_) {
      if (cancel_.stop_requested()) {
        cancelled = true;
        break;
      }
      try {
        const auto outcome =
            document_export::save_server_document(routes, meeting_id_, target.format, sections_, target.path, cancel_);
        if (outcome == document_export::PublishOutcome::kCancelled) {
          cancelled = true;
          break;
        }
        saved << QString::fromStdString(target.path.filename().string());
      } catch (const api::SealedV2NotReadyError&) {
        Q_EMIT refused(QString::fromLatin1(kSealedV2NotReadyKey));
      } catch (const api::ConnectionError&) {
        throw;  // the download's, not the folder's
      } catch (const core::OSError& error) {
        // The download came in; the chosen folder would not take the file.
        Q_EMIT folder_failed(QString::fromStdString(target.path.parent_path().string()), error.errno_value());
        break;
      }
    }
  } catch (...) {
    failure = true;
    gone = session_gone();
  }
  close_quietly(client_);
  if (failure) {
    Q_EMIT failed(gone);
  } else {
    Q_EMIT finished(saved, cancelled);
  }
}

ProtectedExportWorker::ProtectedExportWorker(api::ElvarinClient client, ProtectedExportRequest request,
                                             sealing::AccountModeLatch& latch,
                                             std::shared_ptr<sealing::ContentModeProvider> provider)
    : client_(std::move(client)), request_(std::move(request)), latch_(latch), provider_(std::move(provider)) {}

std::string ProtectedExportWorker::user_key_id() {
  if (const auto& key_id = request_.record.key_id()) return *key_id;
  const auto& attempt = *request_.attempt;
  std::optional<core::json::Value> document;
  std::exception_ptr read_failure;
  bool unusable = false;
  try {
    api::KeyClientPipeline pipeline(*client_);
    document = api::KeyRoutes(pipeline).fetch_user_key(attempt.credential_boundary());
  } catch (const core::ValueError& error) {
    // The routes refuse a key document without a usable "key_id" by shape.
    unusable = std::string_view(error.what()) == api::kInvalidUserKeyResponse;
    read_failure = std::current_exception();
  } catch (...) {
    read_failure = std::current_exception();
  }
  // The key read is a network step: the authority is checked whatever it did.
  attempt.check();
  if (unusable) throw export_flow::ExportReadRefused();
  if (read_failure) std::rethrow_exception(read_failure);
  if (document->is_object()) {
    const auto found = document->find("key_id");
    if (found != document->end() && found->is_string() && !found->get<std::string>().empty()) {
      return found->get<std::string>();
    }
  }
  throw export_flow::ExportReadRefused();
}

ProtectedExportReady ProtectedExportWorker::prepare() {
  const auto& attempt = request_.attempt;
  attempt->check();
  const std::string key_id = user_key_id();

  sealing::SealedContentLatchAdapter latch(latch_, provider_.get());
  api::SealedContentClient sealed(*client_, latch, attempt->account_id(), false);
  export_flow::SealedClientContentReader reader(sealed);
  api::ContentRoutes routes = api::content_routes(*client_);
  const core::json::Value trusted{
      {"id", request_.meeting_id}, {"acct", attempt->account_id()}, {"own", "personal"}, {"gen", 0}, {"mke", 0},
      {"uk_kid", key_id}};
  const export_flow::ExportReadRequest read{
      .meeting_id = request_.meeting_id,
      .attempt = attempt,
      .raw_meeting = [&routes](std::string_view id,
                               std::uint64_t boundary) { return routes.raw_meeting(id, boundary); },
      .content_reader = reader,
      .opener_factory = sealing::make_envelope_opener,
      .record = request_.record,
      .purpose = request_.purpose,
      .trusted = trusted,
      .include_notes = request_.sections.include_notes,
      .include_transcript = request_.sections.include_transcript,
  };
  auto snapshot =
      std::make_shared<const document_export::VerifiedExportSnapshot>(export_flow::read_verified_export(read));

  std::optional<document_export::Document> document;
  try {
    document = document_export::build_document(*snapshot);
  } catch (const document_export::ExportRefusal&) {
    attempt->check();
    throw;
  }

  struct Rendered {
    std::string extension;
    security::SecureBytes bytes;
  };
  std::vector<Rendered> rendered;  // wiped when staged
  if (request_.formats.word) {
    attempt->check();
    rendered.push_back({".docx", document_export::render_docx_secure(*document)});
  }
  if (request_.formats.pdf) {
    attempt->check();
    std::vector<std::uint8_t> pdf = document_export::render_pdf(*document);
    rendered.push_back({".pdf", security::SecureBytes::copy_of(std::as_bytes(std::span(pdf)))});
    security::zero_buffer(pdf);
  }
  attempt->check();

  if (const int error = folder_write_error(request_.folder); error != 0) throw FolderUnwritable{error};
  Q_EMIT publishing();
  std::vector<export_flow::ExportArtifact> artifacts;
  for (const Rendered& file : rendered) {
    const auto bytes = file.bytes.bytes();
    artifacts.push_back({file.extension, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}});
  }
  auto staged = std::make_shared<StagedHandoff>(export_flow::StagedPublication::stage(
      artifacts, *snapshot, request_.folder, request_.gate, request_.publish_options));
  return ProtectedExportReady{std::move(snapshot), std::move(staged), request_.folder, attempt};
}

void ProtectedExportWorker::run() {
  std::shared_ptr<StagedHandoff> staged;
  try {
    ProtectedExportReady prepared = prepare();
    staged = prepared.staged;
    Q_EMIT ready(std::move(prepared));
  } catch (const ExportAuthorityLost&) {
    Q_EMIT failed(true);
  } catch (const export_flow::ExportReadRefused&) {
    Q_EMIT refused(QString::fromLatin1(kRefusedKey));
  } catch (const document_export::ExportRefusal&) {
    Q_EMIT refused(QString::fromLatin1(kUnknownEvidenceKey));
  } catch (const FolderUnwritable& unwritable) {
    Q_EMIT folder_failed(QString::fromStdString(request_.folder.string()), unwritable.error);
  } catch (...) {
    Q_EMIT failed(false);
  }
  close_quietly(client_);
  if (staged) staged->settle_when_released(request_.cancel);
  Q_EMIT finished();
}

}  // namespace elvarin::ui
