// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_citation_allocator.h"
#include "ask/ask_corpus.h"
#include "ask/ask_evidence.h"
#include "ask/ask_ranking.h"
#include "sealing_vocabulary/content_mode.h"
#include "ui/dialogs/ask_dialog_hooks.h"
#include "ui/dialogs/ask_dialog_workers.h"
#include "ui/dialogs/ask_transcript.h"
#include "ui_kit/theme_runtime.h"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QThread;
class QUrl;

namespace elvarin::ui {

class AskDisclosureLabel;

enum class AskState { ready, preparing, prepared, sending, answered, failed };
std::string_view to_token(AskState state) noexcept;

// The modal Ask chat over one meeting or all meetings of the account. On a
// plaintext account the server answers from what it holds; on a protected
// one the device picks, discloses (visibly painted) and re-checks its own
// evidence before one bounded send. The chat is never kept: closing,
// following a citation or revoke_access erases it for good.
//
// GUI thread. At most one worker thread runs at a time; its results count
// only under the generation, content mode and access they were started
// for. The host keeps a closed dialog alive while worker_thread_running()
// and deletes it on worker_thread_finished().
class AskDialog : public QDialog, public ThemeAware {
  Q_OBJECT

 public:
  // A scope other than "meeting" (with an id) or "all" (without) is a
  // core::ValueError.
  explicit AskDialog(AskDialogOptions options, QWidget* parent = nullptr);
  ~AskDialog() override;

  // Protected path: reads custody and the scope's corpus on a worker.
  void refresh_evidence();
  void refresh_theme() override;
  // Erases the conversation and rejects the dialog; final.
  void revoke_access();
  void done(int result) override;

  bool worker_thread_running() const noexcept { return thread_ != nullptr; }
  AskState state() const noexcept { return state_; }
  const std::vector<AskTurn>& messages() const noexcept { return messages_; }
  bool custody_available() const noexcept { return custody_available_; }
  bool access_revoked() const noexcept { return access_revoked_; }

  // The parts a test or the accessibility tree drives.
  QLineEdit* input() const noexcept { return input_; }
  QPushButton* send_button() const noexcept { return send_; }
  QPushButton* done_button() const noexcept { return done_; }
  AskDisclosureLabel* notice() const noexcept { return notice_; }
  QLabel* intro() const noexcept { return intro_; }
  QLabel* status() const noexcept { return status_; }
  QTextBrowser* conversation() const noexcept { return conversation_; }

  // Send, as the button and Enter do.
  void send_question();
  // Opens a citation link, as a click on it does.
  void open_citation(const QUrl& link);

 Q_SIGNALS:
  // The worker thread ended; the host may now delete a closed dialog.
  void worker_thread_finished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_layout();
  void apply_path_texts();
  sealing::ContentMode read_mode();
  bool protected_path() const;
  bool access_allowed() const;
  ask::AskHistory history_for(bool protected_path) const;

  void set_state(AskState state);
  void set_busy(bool busy);
  void update_send();
  void render();
  void show_notice(const QString& text);
  void show_standing_disclosure();
  void clear_notice();
  void show_failure_sentence(const std::optional<std::string>& code);
  void restore_question();

  // Wires a worker to a thread of its own: hand-off first, then the results
  // `connect_results` connects, quit and the deletions.
  template <class Worker, class ConnectResults>
  void launch(Worker* worker, ConnectResults connect_results);
  void thread_finished(QThread* thread);
  void cancel_send();
  void clear_transient_state();

  void on_corpus_finished(qint64 generation, const AskCorpusRead& read);
  void on_corpus_failed(qint64 generation, bool custody);
  bool accept_preparation(qint64 generation);
  void on_prepared(qint64 generation, const AskPrepared& prepared);
  void on_prepare_failed(qint64 generation, const AskPrepareFailure& failure);
  void begin_disclosure();
  bool disclosure_painted() const;
  void disclosure_failed();
  void schedule_send_start(std::chrono::milliseconds delay);
  void start_prepared_send();
  void on_send_finished(qint64 generation, const AskSendResult& result);
  void on_send_failed(qint64 generation, bool session_lost);
  void apply_refusal(const AskWorkerRefusal& refusal);
  void apply_outcome(const ask::AskOutcome& outcome);
  void handle_send_failure(bool session_lost);

  std::string scope_;
  std::optional<std::string> meeting_id_;
  AskDialogHooks hooks_;
  AskDialogTiming timing_;
  std::string meeting_label_;

  std::shared_ptr<std::atomic<std::int64_t>> generation_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<ask::CitationAllocator> allocator_ = std::make_shared<ask::CitationAllocator>();
  // The ranking index of the corpus, kept across questions; it holds
  // decrypted content, so it goes with the conversation.
  std::shared_ptr<ask::AskIndexCache> index_cache_ = std::make_shared<ask::AskIndexCache>();
  AskState state_ = AskState::ready;
  std::optional<sealing::ContentMode> last_mode_;

  std::int64_t pending_generation_ = 0;
  std::string pending_question_;
  ask::AskHistory pending_history_;
  sealing::ContentMode pending_mode_ = sealing::ContentMode::SEALED;
  bool pending_user_turn_ = false;  // the last message is the question in flight

  std::shared_ptr<const ask::AskCorpusSnapshot> snapshot_;
  std::shared_ptr<const ask::AskEvidence> evidence_;
  bool custody_available_ = false;
  bool corpus_read_failed_ = false;
  bool refresh_pending_ = false;
  bool access_revoked_ = false;
  bool cleared_ = false;
  bool busy_ = false;

  std::uint64_t next_disclosure_token_ = 0;
  std::optional<std::uint64_t> disclosure_token_;
  std::chrono::steady_clock::time_point disclosure_deadline_{};
  std::uint64_t send_start_serial_ = 0;  // a scheduled start runs only while unchanged

  QThread* thread_ = nullptr;
  QObject* worker_ = nullptr;
  std::int64_t worker_generation_ = 0;
  std::shared_ptr<std::atomic<bool>> send_cancel_;

  std::vector<AskTurn> messages_;

  QLabel* scope_caption_ = nullptr;
  QLabel* intro_ = nullptr;
  AskDisclosureLabel* notice_ = nullptr;
  QTextBrowser* conversation_ = nullptr;
  QLabel* status_ = nullptr;
  QLineEdit* input_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* done_ = nullptr;
};

}  // namespace elvarin::ui
