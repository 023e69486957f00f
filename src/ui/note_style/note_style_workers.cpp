// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/note_style/note_style_workers.h"

#include <optional>

#include "ask/note_sample_run.h"

namespace elvarin::ui::note_style {
namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Forwards the run's events as the worker's signals, on the worker thread.
class SampleSignals final : public ask::NoteSampleEvents {
 public:
  explicit SampleSignals(NoteSampleWorker& worker) : worker_(worker) {}
  void progress(std::size_t index, std::size_t total, const std::string& name) override {
    Q_EMIT worker_.progress(static_cast<int>(index), static_cast<int>(total), q(name));
  }
  void file_failed(const std::string& name, const std::string& detail) override {
    Q_EMIT worker_.file_failed(q(name), q(detail));
  }
  void finished(const ask::AssembledSamples& samples) override { Q_EMIT worker_.finished(samples); }
  void cancelled() override { Q_EMIT worker_.cancelled(); }
  void failed(const std::string&) override { Q_EMIT worker_.failed(q(ask::kSamplesNotPrepared), false); }

 private:
  NoteSampleWorker& worker_;
};

ask::NoteStyleCall call_of(const NoteStyleRun& run, bool with_cancel) {
  ask::NoteStyleCall call;
  if (with_cancel) call.cancel = run.cancel_event.get();
  call.credential_boundary = run.credential_boundary;
  call.admission = run.admitted;
  return call;
}

void close_quietly(std::unique_ptr<api::ElvarinClient>& client) {
  if (!client) return;
  try {
    client->close();
  } catch (...) {
  }
  client.reset();
}

}  // namespace

void register_note_style_types() {
  qRegisterMetaType<ask::AssembledSamples>();
  qRegisterMetaType<ask::StyleDraftResult>();
  qRegisterMetaType<api::NoteStyle>();
}

NoteSampleWorker::NoteSampleWorker(std::vector<std::filesystem::path> paths, SharedFlag cancel)
    : paths_(std::move(paths)), cancel_(std::move(cancel)) {}

void NoteSampleWorker::run() {
  SampleSignals events(*this);
  try {
    ask::run_note_samples(paths_, *cancel_, events);
  } catch (...) {
    // run_note_samples reports its own failures; this is a last guard.
    Q_EMIT failed(q(ask::kSamplesNotPrepared), false);
  }
}

GenerationWorker::GenerationWorker(std::unique_ptr<api::ElvarinClient> client, std::shared_ptr<const NoteStyleRun> run,
                                   std::shared_ptr<const ask::AssembledSamples> samples)
    : client_(std::move(client)), run_(std::move(run)), samples_(std::move(samples)) {}

void GenerationWorker::run() {
  bool cancelled_now = run_->cancel_event->load();
  std::optional<ask::StyleDraftResult> draft;
  std::optional<std::pair<QString, bool>> failure;
  if (!cancelled_now) {
    try {
      if (!client_) throw core::RuntimeError("no client");
      ask::ClientNoteStyleBackend backend(*client_);
      std::optional<ask::AssembledSamples> samples;
      if (samples_) samples = *samples_;
      draft = ask::generate_style_draft(backend, samples, run_->description, call_of(*run_, true));
    } catch (const ask::NoteStyleCancelled&) {
      cancelled_now = true;
    } catch (const ask::NoteStyleError& error) {
      failure = std::make_pair(QString::fromStdString(error.message()), error.retryable());
    } catch (...) {
      failure = std::make_pair(q(ask::kStyleGeneric), false);
    }
  }
  close_quietly(client_);
  const SharedFlag cancel = run_->cancel_event;
  samples_.reset();
  run_.reset();
  if (cancelled_now || cancel->load()) {
    Q_EMIT cancelled();
  } else if (failure) {
    Q_EMIT failed(failure->first, failure->second);
  } else {
    Q_EMIT finished(*draft);
  }
}

SaveWorker::SaveWorker(std::unique_ptr<api::ElvarinClient> client, std::shared_ptr<const NoteStyleRun> run,
                       std::string name, std::string instructions, bool make_default)
    : client_(std::move(client)),
      run_(std::move(run)),
      name_(std::move(name)),
      instructions_(std::move(instructions)),
      make_default_(make_default) {}

void SaveWorker::run() {
  std::optional<api::NoteStyle> saved;
  std::pair<QString, bool> failure;
  try {
    if (!client_) throw core::RuntimeError("no client");
    ask::ClientNoteStyleBackend backend(*client_);
    saved = ask::save_style(backend, name_, instructions_, make_default_, call_of(*run_, false));
  } catch (const ask::NoteStyleSaveOutcomeUnknown& error) {
    outcome_unknown_ = true;
    failure = {QString::fromStdString(error.message()), false};
  } catch (const ask::NoteStyleError& error) {
    failure = {QString::fromStdString(error.message()), error.retryable()};
  } catch (...) {
    outcome_unknown_ = true;
    failure = {q(ask::kStyleSaveUnconfirmed), false};
  }
  close_quietly(client_);
  run_.reset();
  name_.clear();
  instructions_.clear();
  if (saved) {
    Q_EMIT finished(*saved);
  } else {
    Q_EMIT failed(failure.first, failure.second);
  }
}

}  // namespace elvarin::ui::note_style
