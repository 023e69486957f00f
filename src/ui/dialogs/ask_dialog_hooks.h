// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "ask/ask_corpus.h"
#include "ask/ask_request.h"
#include "sealing_vocabulary/content_mode.h"

class QObject;

namespace elvarin::ui {

// A freshness read of packed meetings: each id still in the store to its
// (revision, in Trash), with the account it was read for.
struct AskFreshnessReading {
  std::string account_id;
  ask::AskFreshnessMap meetings;
};

// What the window gives the Ask dialog. The readers are bound to the
// account signed in when the dialog opened and run on the dialog's worker
// threads; the access check runs there too, so it must be safe on any
// thread; everything else is called on the GUI thread. An absent member
// answers the fail-closed value given beside it.
struct AskDialogHooks {
  // The window's own client (never a clone); null or absent: no client,
  // and a send fails.
  std::function<api::ElvarinClient*()> client_provider;
  // Opens a cited meeting (the dialog has closed itself by then).
  std::function<void(const std::string& meeting_id)> on_open_meeting;
  // The session was found lost by a send.
  std::function<void()> on_session_invalidated;
  // Whether content may be shown now; absent: allowed, failing: not. Any thread.
  std::function<bool()> access_provider;
  // The account's mode at call time; absent, none or failing: sealed, so a
  // broken provider never sends a question without evidence.
  std::function<std::optional<sealing::ContentMode>()> content_mode_provider;
  // Worker threads. The scope's decrypted meetings; fails when the account
  // or the store changed meanwhile, AskCorpusReadError when it cannot read.
  std::function<ask::AskCorpusSnapshot()> corpus_provider;
  // Worker threads. True only while the account is signed in and its local
  // custody is full or holds the user key; absent: false.
  std::function<bool()> custody_provider;
  // Worker threads. Fails like the corpus reader.
  std::function<AskFreshnessReading(const std::vector<std::string>& meeting_ids)> freshness_provider;
  // Worker threads. The speaker renames of the still-cached meetings among
  // `meeting_ids`, so the server's citations name a renamed speaker as the
  // transcript does; absent or failing: the server's labels stand.
  std::function<ask::SpeakerRenamesByMeeting(const std::vector<std::string>& meeting_ids)> speaker_renames_provider;
};

// The clock and the timer of the disclosure gate, so tests need not wait.
struct AskDialogTiming {
  // Monotonic; steady_clock::now when absent.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Calls `run` once after `delay` unless `context` is gone; a QTimer
  // single shot when absent.
  std::function<void(QObject* context, std::chrono::milliseconds delay, std::function<void()> run)> single_shot;
};

struct AskDialogOptions {
  std::string scope = "all";  // "meeting" or "all"
  std::optional<std::string> meeting_id;
  AskDialogHooks hooks;
  // Forced to false when a corpus provider is given.
  bool custody_available = false;
  // The word of positional meeting labels; the copy table's when absent.
  std::optional<std::string> meeting_label;
  AskDialogTiming timing;
};

}  // namespace elvarin::ui
