// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/meeting_edits/meeting_edits_controller.h"

#include <QLineEdit>
#include <QTimer>
#include <mutex>

#include "api/client/elvarin_client.h"
#include "api/routes/content_client.h"
#include "ui/meeting/meeting_page.h"
#include "ui/meeting/transcript_view.h"
#include "ui/window/meeting_edits/meeting_edits_notes_worker.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui {
namespace {

// Carries title and speaker-name edits from the meeting page to the service and then into the
// local store. The GUI thread checks the edit, stamps it with the account binding, protection
// generation and credential boundary, and queues work on a cloned client. The work makes the
// remote call first, then takes the account-data lock and changes the store if the stamp still
// holds. Its result returns to an apply method, which checks the stamp again before it touches the
// page, so an edit that outlived its account changes nothing there.
constexpr char kSignInForTitle[] = "Sign in to update the synced title";
constexpr char kTitleAuthorityUnsettled[] = "Couldn't rename this meeting right now. Try again in a moment.";
constexpr char kPlainTitleFailed[] = "Couldn't save the new title \u2014 try again";
constexpr char kTitleSavedRemotely[] = "Your new title was saved. It will appear after the next sync.";
constexpr char kRenameProtected[] = "Speaker names can't be changed on protected accounts yet.";
constexpr char kRenameFailed[] = "Couldn't save the rename \u2014 try again";
constexpr char kSignInForRename[] = "Sign in to sync speaker names";
constexpr char kRenamed[] = "Renamed everywhere";

using sealing::FieldAuthority;

// Closes a worker's clone however its work ended.
struct CloseClone {
  api::ElvarinClient& client;
  ~CloseClone() {
    try {
      // An exception leaving a destructor would end the program, so a failed close is swallowed
      // and the outcome of the work stands.
      client.close();
    } catch (...) {
    }
  }
};

// On the queue's thread, under the account-data lock: the binding and the
// window client's boundary still hold. The generation is checked again on
// the GUI thread; every boundary that raises it also moves the binding or
// the client.
bool still_bound(const MeetingEditsServices& services, const EditStamp& stamp) {
  if (!services.fence || !services.store || !services.credential_boundary) return false;
  if (!services.fence->worker_binding_is_current(stamp.binding.account_id, stamp.binding.service_url)) return false;
  // Stamped at boundary 4, the edit fails here once the boundary is 5, and also when there is no
  // boundary to report.
  return services.credential_boundary() == std::optional<std::uint64_t>(stamp.credential_boundary);
}

}  // namespace

struct MeetingEditsController::TitleResult {
  sync::TitleWriteOutcome outcome;
  bool plain = false;
  // Set when the service took the title but the local save threw; the two copies then differ until
  // a sync.
  bool store_failed = false;
  bool stale = false;
  std::optional<std::string> stored_title;  // read again after a refusal
};

struct MeetingEditsController::RenameResult {
  // False by default, so a default-built result serves as the plain failure on the queue's error
  // path.
  bool ok = false;
  bool stale = false;
};

MeetingEditsController::MeetingEditsController(MeetingEditsHost& host, MeetingEditsServices services, QObject* parent)
    : QObject(parent), host_(host), services_(std::move(services)) {
  // A writer supplied by the caller is kept; the default goes to the sync layer's title write.
  if (!services_.title_writer) {
    services_.title_writer = [](api::ElvarinClient& client, std::string_view account_id, std::string_view meeting_id,
                                std::string_view title, std::uint64_t boundary) {
      return sync::write_meeting_title(client, account_id, meeting_id, title, boundary);
    };
  }
}

MeetingEditsController::~MeetingEditsController() {
  // A style read still running answers to this object: it ends first (a
  // small file read, never a network call).
  for (const QPointer<QThread>& thread : style_threads_) {
    // A thread object already deleted has turned its QPointer null and is skipped.
    if (thread) thread->wait();
  }
}

bool MeetingEditsController::edit_is_current(const EditStamp& stamp) {
  if (!services_.fence->worker_binding_is_current(stamp.binding.account_id, stamp.binding.service_url)) return false;
  // This is the check still_bound leaves out, as the generation is read from the host. Both apply
  // methods call this with the fence's lock held.
  if (host_.protection_generation() != stamp.protection_generation) return false;
  return services_.credential_boundary &&
         services_.credential_boundary() == std::optional<std::uint64_t>(stamp.credential_boundary);
}

std::optional<EditStamp> MeetingEditsController::stamp_edit(api::ElvarinClient& client, const std::string& meeting_id) {
  const std::optional<window_logic::AccountBinding> binding = services_.fence->snapshot();
  if (!binding) return std::nullopt;
  // The boundary comes from the client about to be cloned. If the window's boundary has moved on
  // when the result arrives, edit_is_current refuses it.
  return EditStamp{*binding, host_.protection_generation(), client.credential_boundary(), meeting_id};
}

void MeetingEditsController::schedule_sync() {
  // The zero delay lets the caller return first: apply_title_result asks for a sync while it holds
  // the fence's lock. With this object as context, the call is dropped if the controller is gone
  // by then.
  QTimer::singleShot(0, this, [this] { host_.start_sync(); });
}

void MeetingEditsController::commit_title() {
  meeting::MeetingPage* page = host_.meeting_page();
  if (page == nullptr || host_.protection_mutations_blocked()) return;
  core::Meeting* meeting = page->current_meeting();
  QLineEdit* field = page->title_edit();
  // Qt sets this flag when the user edits the text and clears it on setText, so a title put there
  // by the program is not sent.
  if (meeting == nullptr || !field->isModified()) return;
  std::string title = field->text().trimmed().toStdString();
  // A field holding just spaces trims to nothing and is saved under the untitled name.
  if (title.empty()) title = std::string(kUntitledMeeting);
  if (title == meeting->title) return;

  const std::shared_ptr<api::ElvarinClient> client = host_.ensure_client();
  if (!client) {
    host_.show_toast(kSignInForTitle);
    page->restore_title(meeting->id, meeting->title);
    return;
  }
  const std::optional<EditStamp> stamp = stamp_edit(*client, meeting->id);
  if (!stamp) {
    page->restore_title(meeting->id, meeting->title);
    return;
  }
  const std::string previous = meeting->title;
  const std::optional<FieldAuthority> authority = host_.history_transport_authority();
  // An empty authority equals neither value and is refused as well, which is what makes the
  // dereference further down valid.
  if (authority != FieldAuthority::PROTECTED_AFFIRMED && authority != FieldAuthority::PLAINTEXT_AFFIRMED) {
    page->restore_title(meeting->id, previous);
    host_.show_toast(kTitleAuthorityUnsettled);
    return;
  }
  MutationQueue* queue = host_.mutation_queue();
  if (queue == nullptr) return;
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(api::Seconds(kActionTimeoutSeconds)));
  const bool plain = *authority == FieldAuthority::PLAINTEXT_AFFIRMED;

  // The work reads nothing of the GUI thread: values only.
  MutationWork work = [clone, plain, stamp = *stamp, title, services = services_]() -> std::any {
    TitleResult result;
    result.plain = plain;
    {
      // The inner block closes the clone before the lock is taken, so the lock is not held during
      // the network call.
      CloseClone closer{*clone};
      if (plain) {
        try {
          api::MeetingPatch patch;
          patch.title = title;
          api::content_routes(*clone).update_meeting(stamp.meeting_id, patch, stamp.credential_boundary);
          result.outcome.status = "committed";
        } catch (...) {
          // Turned into a status instead of leaving the work, so the stored title is still read
          // below for the page to go back to.
          result.outcome.status = "failed";
        }
      } else {
        result.outcome =
            services.title_writer(*clone, stamp.binding.account_id, stamp.meeting_id, title, stamp.credential_boundary);
      }
    }
    // Held from the check to the save, so a change of account made under the same lock cannot fall
    // between them.
    std::lock_guard lock(services.fence->lock());
    if (!still_bound(services, stamp)) {
      result.stale = true;
      return result;
    }
    if (result.outcome.status == "committed") {
      try {
        // The meeting is loaded afresh and just its title replaced, so other stored changes
        // survive. A meeting no longer in the store is skipped and does not count as a store
        // failure.
        if (std::optional<core::Meeting> stored = services.store->get(stamp.meeting_id)) {
          stored->title = title;
          services.store->save(*stored);
        }
      } catch (...) {
        result.store_failed = true;
      }
    } else if (result.outcome.status != "rotation_refused") {
      try {
        if (std::optional<core::Meeting> stored = services.store->get(stamp.meeting_id)) {
          result.stored_title = stored->title;
        }
      } catch (...) {
      }
    }
    return result;
  };

  // Paired with finish_detail_mutation, which apply_title_result calls on either callback and the
  // catch block calls when submit throws.
  page->begin_detail_mutation();
  // The edit is on its way: focus leaving the field must not send it again.
  field->setModified(false);
  try {
    queue->submit(
        std::move(work),
        [this, stamp = *stamp, title, previous](std::any value) {
          apply_title_result(stamp, title, previous, std::any_cast<const TitleResult&>(value));
        },
        [this, stamp = *stamp, title, previous, plain](const QString&) {
          TitleResult failed;
          failed.plain = plain;
          failed.outcome.status = "failed";
          apply_title_result(stamp, title, previous, failed);
        });
  } catch (...) {
    page->finish_detail_mutation();
    page->restore_title(stamp->meeting_id, previous);
  }
}

void MeetingEditsController::apply_title_result(const EditStamp& stamp, const std::string& title,
                                                const std::string& previous, const TitleResult& result) {
  meeting::MeetingPage* page = host_.meeting_page();
  // Comes before the early return below, so that a stale result still ends the page's mutation
  // state.
  if (page != nullptr) page->finish_detail_mutation();
  std::lock_guard lock(services_.fence->lock());
  if (result.stale || !edit_is_current(stamp)) return;
  const bool visible = !host_.content_blocked();
  // The user may have opened another meeting while the edit ran; its title must not be overwritten
  // with this one.
  const bool displayed = visible && page != nullptr && page->current_meeting() != nullptr &&
                         page->current_meeting()->id == stamp.meeting_id;
  if (result.outcome.status == "committed") {
    if (result.store_failed) {
      if (visible) host_.show_toast(kTitleSavedRemotely);
      schedule_sync();
      return;
    }
    if (displayed) page->apply_committed_title(stamp.meeting_id, title);
    if (visible) host_.refresh_history();
    return;
  }
  // If the store now says "Budget" and the page showed "Plan" before the edit, the field goes back
  // to "Budget". "Plan" is used when no stored title was read.
  if (displayed) page->restore_title(stamp.meeting_id, result.stored_title.value_or(previous));
  if (visible) {
    if (result.plain) {
      host_.show_toast(kPlainTitleFailed);
    } else if (const std::optional<std::string_view> message = result.outcome.message()) {
      host_.show_toast(std::string(*message));
    }
  }
  if (result.outcome.status == "conflict" || result.outcome.status == "ambiguous") schedule_sync();
  // The cache must still belong to the account that made the edit before its restore is started.
  if (result.outcome.refresh_identity && host_.cache_owner_id() == stamp.binding.account_id) {
    host_.dispatch_custody_restore(stamp.binding.account_id);
  }
}

void MeetingEditsController::on_speaker_renamed(core::Meeting& meeting,
                                                meeting::MeetingPageHooks::RenameCompletion completion) {
  // Answers the page's completion with false, so it must be used before completion is moved away
  // further down.
  const auto refuse = [&](const char* toast) {
    completion(false);
    if (toast != nullptr) host_.show_toast(toast);
  };
  if (host_.protection_mutations_blocked()) return refuse(nullptr);
  const std::optional<FieldAuthority> authority = host_.history_transport_authority();
  if (authority == FieldAuthority::PROTECTED_AFFIRMED) return refuse(kRenameProtected);
  if (authority != FieldAuthority::PLAINTEXT_AFFIRMED) return refuse(kRenameFailed);
  const std::shared_ptr<api::ElvarinClient> client = host_.ensure_client();
  if (!client) return refuse(kSignInForRename);
  const std::optional<EditStamp> stamp = stamp_edit(*client, meeting.id);
  if (!stamp) return refuse(kRenameFailed);
  meeting::MeetingPage* page = host_.meeting_page();
  MutationQueue* queue = host_.mutation_queue();
  if (page == nullptr || queue == nullptr) return refuse(kRenameFailed);

  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(api::Seconds(kActionTimeoutSeconds)));
  // Already holds the new name.
  std::map<std::string, std::string> renames = meeting.speaker_renames;
  MutationWork work = [clone, stamp = *stamp, renames, services = services_]() -> std::any {
    RenameResult result;
    {
      CloseClone closer{*clone};
      api::MeetingPatch patch;
      patch.speaker_renames = renames;
      // Unlike the title's plain update, an exception is not caught here: it leaves the work, and
      // the clone is closed on the way out.
      api::content_routes(*clone).update_meeting(stamp.meeting_id, patch, stamp.credential_boundary);
    }
    std::lock_guard lock(services.fence->lock());
    if (!still_bound(services, stamp)) {
      result.stale = true;
      return result;
    }
    // Onto the stored meeting as it is now, so a title committed meanwhile stays.
    try {
      // ok stays false when the meeting is no longer stored, so a rename the service accepted is
      // then reported as failed.
      if (std::optional<core::Meeting> stored = services.store->get(stamp.meeting_id)) {
        stored->speaker_renames = renames;
        services.store->save(*stored);
        result.ok = true;
      }
    } catch (...) {
    }
    return result;
  };

  page->begin_detail_mutation(true);
  // Both callbacks and the catch block need the one completion, so it is moved into shared
  // ownership.
  auto shared_completion = std::make_shared<meeting::MeetingPageHooks::RenameCompletion>(std::move(completion));
  try {
    queue->submit(
        std::move(work),
        [this, stamp = *stamp, shared_completion](std::any value) {
          apply_rename_result(stamp, std::any_cast<const RenameResult&>(value), *shared_completion);
        },
        [this, stamp = *stamp, shared_completion](const QString&) {
          apply_rename_result(stamp, RenameResult{}, *shared_completion);
        });
  } catch (...) {
    page->finish_detail_mutation();
    (*shared_completion)(false);
    host_.show_toast(kRenameFailed);
  }
}

void MeetingEditsController::apply_rename_result(const EditStamp& stamp, const RenameResult& result,
                                                 const meeting::MeetingPageHooks::RenameCompletion& completion) {
  meeting::MeetingPage* page = host_.meeting_page();
  if (page != nullptr) page->finish_detail_mutation();
  std::lock_guard lock(services_.fence->lock());
  const bool current = !result.stale && edit_is_current(stamp);
  const bool visible = !host_.content_blocked();
  const core::Meeting* shown = page != nullptr ? page->transcript_view()->meeting() : nullptr;
  const bool displayed = visible && shown != nullptr && shown->id == stamp.meeting_id;
  if (!current) {
    // A result from an earlier binding shows no toast; the completion is told of it just when its
    // meeting is still on screen.
    if (displayed) completion(false);
    return;
  }
  if (!visible) return;
  if (!result.ok) {
    completion(false);
    host_.show_toast(kRenameFailed);
    return;
  }
  completion(true);
  // The rename is complete whichever meeting is open, but the notes are redrawn just when they
  // belong to this one.
  if (displayed) page->refresh_notes();
  host_.refresh_history();
  host_.show_toast(kRenamed);
}

}  // namespace elvarin::ui
