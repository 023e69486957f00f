// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sealing_vocabulary/field_kind.h"
#include "storage_vocabulary/note_style.h"
#include "ui/window/meeting_edits/meeting_edits_eligibility.h"

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui {

class MutationQueue;
namespace meeting {
class MeetingPage;
}

// What the meeting edits need of the window. Every answer is the window's
// to give: a composition that leaves one out does not build. GUI thread.
class MeetingEditsHost {
 public:
  // Completion of a style refresh: success, the style id it was asked for,
  // and the styles it cached.
  using StylesRefreshed =
      std::function<void(bool ok, std::optional<std::string> style_id, std::vector<storage::NoteStyle> styles)>;

  virtual ~MeetingEditsHost() = default;

  virtual meeting::MeetingPage* meeting_page() = 0;
  virtual bool protection_mutations_blocked() = 0;
  virtual bool content_blocked() = 0;
  virtual std::optional<std::string> cache_owner_id() = 0;
  virtual std::uint64_t protection_generation() = 0;

  // The session client (the window's own, never handed to a worker), or null.
  virtual std::shared_ptr<api::ElvarinClient> ensure_client() = 0;
  // A clone for a worker with the client's own time-out, or null.
  virtual std::shared_ptr<api::ElvarinClient> client_for_worker() = 0;
  // The authority of the last settled content-mode read for the signed-in
  // account and the client's credential boundary; none until one settled.
  virtual std::optional<sealing::FieldAuthority> history_transport_authority() = 0;
  virtual NotesEligibility notes_generation_eligibility() = 0;

  virtual MutationQueue* mutation_queue() = 0;
  virtual void start_sync() = 0;
  virtual void refresh_history() = 0;
  virtual void show_toast(const std::string& text) = 0;
  virtual void sync_auth_state() = 0;
  // Starts a custody restore for the account without recovery words,
  // ignoring its answer, so this device refreshes its key identity.
  virtual void dispatch_custody_restore(const std::string& account_id) = 0;
  // Asks the settings view to fetch the styles again, quietly; false when
  // it cannot, and `done` is then never called.
  virtual bool refresh_styles_from_server(const std::string& style_id, StylesRefreshed done) = 0;
};

}  // namespace elvarin::ui
