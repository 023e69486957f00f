// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The server's sealing refusals: the client's two hooks, the requirement
// latched per protection attempt, its banner and its notice.
#include <QDialog>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "api/client/elvarin_client.h"
#include "core/copy/copy.h"
#include "ui/note_style/create_note_style_view.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/access_gate.h"
#include "ui/window/protection/protection_gate.h"
#include "ui/window/shell/sidebar.h"

namespace elvarin::ui {

using sealing::ProtectionRequirement;

namespace {

// The latch keys on a signed generation. The calls into the latch below make the same cast, so
// equal generations stay equal on both sides.
sealing::ProtectionKey key_of(const ProtectionOwner& owner) {
  return {owner.account, static_cast<std::int64_t>(owner.generation)};
}

// Passes the length explicitly because a string_view need not end in a null character.
QString copy_text(std::string_view key) {
  const std::string_view text = core::copy_for(key);
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

// The hooks fire on whichever thread uses the client or a clone of it:
// they only queue their report onto the GUI thread.
void ProtectionGate::bind_client(api::ElvarinClient& client) {
  // Safe to call repeatedly for an unchanged client and owner: the hooks are replaced only when
  // one of them differs. A new generation on the same client needs new hooks, since each hook
  // carries the owner it was installed for.
  if (!window_) return;
  const ProtectionOwner bound = owner();
  if (hooked_client_ == &client && hooked_owner_ == bound) return;
  // The earlier observer is read only when the client changes. On a rebind of the same client it
  // would be this gate's own hook, and each rebind would chain another copy of it.
  if (hooked_client_ != &client) {
    pre_binding_observer_ = client.content_mode_observer();
    hooked_client_ = &client;
  }
  hooked_owner_ = bound;
  // Each hook keeps its own handle on the relay. Once the target is null, reports are dropped
  // under the same mutex; the gate itself is touched only by the queued call.
  const auto report = [relay = relay_](std::function<void()> call) {
    std::lock_guard lock(relay->mutex);
    if (relay->target != nullptr) QMetaObject::invokeMethod(relay->target, std::move(call), Qt::QueuedConnection);
  };
  client.set_on_sealing_refusal([report, bound, this](const std::optional<std::string>& reported,
                                                      const std::optional<std::string>& reason) {
    // A refusal that names no account is charged to the one bound when the hook was installed.
    const std::string account = reported.value_or(bound.account);
    // Sends the generation from binding time, not the current one, so the latch is given both and
    // can compare a late report with the present owner.
    report([this, account, generation = bound.generation, reason] { on_sealing_refusal(account, generation, reason); });
  });
  client.set_content_mode_observer([report, bound, previous = pre_binding_observer_,
                                    this](const core::json::Value& record) {
    // The earlier observer runs first and directly, on the client's thread; only this gate's share
    // of the work is queued.
    if (previous) previous(record);
    std::string account = bound.account;
    // The record's own account_id is used only when the hook was bound with no account. A missing
    // or non-text value leaves the account empty.
    if (account.empty() && record.is_object()) {
      const auto reported = record.find("account_id");
      if (reported != record.end() && reported->is_string()) account = reported->get<std::string>();
    }
    report([this, account, generation = bound.generation, record] { on_sealing_mode(account, generation, record); });
  });
}

void ProtectionGate::on_sealing_refusal(const std::string& reported_account, std::uint64_t reported_generation,
                                        const std::optional<std::string>& reason) {
  if (shutting_down()) return;
  const ProtectionOwner current = owner();
  // Read before the latch observes the refusal; afterwards there would be no way to tell a changed
  // requirement from a repeated one.
  const std::optional<ProtectionRequirement> before =
      latch_.current(current.account, static_cast<std::int64_t>(current.generation));
  const std::optional<std::string_view> reason_view = reason ? std::optional<std::string_view>(*reason) : std::nullopt;
  if (!latch_.observe(reported_account, static_cast<std::int64_t>(reported_generation), reason_view, key_of(current))) {
    return;
  }
  read_owner_ = current;
  readonly_ = true;
  window_->sync_auth_state();
  if (window_->sidebar()) window_->sidebar()->set_entries_enabled(!window_->content_blocked());
  const std::optional<ProtectionRequirement> latched = sealing_requirement();
  const bool notice_visible = notice_ && notice_->isVisible();
  // Already presented to this owner and still on screen, as notice or as page: repaint in place,
  // and only if the requirement changed. The index test keeps a page that was never made from
  // matching.
  if (sealing_presented_ == current &&
      (notice_visible || (page_index_ >= 0 && window_->current_page() == page_index_))) {
    if (latched && latched != before) {
      if (notice_visible && notice_view_) {
        notice_view_->paint_required(*latched);
      } else if (view_) {
        view_->paint_required(*latched);
      }
    }
    return;
  }
  show_sealing_banner();
  // The notice opens by itself once per owner. If the user closes it, a further refusal brings
  // back the banner but not the dialog.
  if (sealing_presented_ != current) present_sealing_requirement();
}

void ProtectionGate::on_sealing_mode(const std::string& reported_account, std::uint64_t reported_generation,
                                     const core::json::Value& record) {
  if (shutting_down()) return;
  const ProtectionOwner current = owner();
  if (!latch_.observe_mode(reported_account, static_cast<std::int64_t>(reported_generation), record, key_of(current))) {
    return;
  }
  // A record that leaves a requirement latched takes the refusal path, so both kinds of report
  // present it alike. UPDATE_REQUIRED is turned back into its reason text; any other requirement
  // goes without one.
  if (const std::optional<ProtectionRequirement> latched = sealing_requirement()) {
    on_sealing_refusal(reported_account, reported_generation,
                       latched == ProtectionRequirement::UPDATE_REQUIRED ? std::optional<std::string>("update_required")
                                                                         : std::nullopt);
    return;
  }
  // Sealing has begun: the requirement is gone and the gate checks again.
  sealing_presented_.reset();
  sealing_enrollment_key_.reset();
  // Recomputed rather than set to false, because the gate can be read-only without a sealing
  // requirement.
  readonly_ = read_only();
  hide_sealing_notice();
  show_sealing_banner();
  checked_.reset();
  refresh_protection_gate();
  window_->sync_auth_state();
}

// Three results: hidden when nothing is required and reads are not both admitted and read-only,
// the resuming text when they are, and the required text while a requirement is latched.
void ProtectionGate::show_sealing_banner() {
  if (!window_) return;
  QPushButton* banner = window_->protection_banner();
  if (!banner) return;
  const std::optional<ProtectionRequirement> requirement = sealing_requirement();
  QString text;
  if (!requirement) {
    if (!reads_admitted() || !read_only()) {
      banner->hide();
      return;
    }
    if (view_) {
      if (QPushButton* keep_reading = view_->action("continue_reading")) {
        keep_reading->show();
        keep_reading->setEnabled(true);
      }
    }
    text = QStringLiteral("Resuming protection\u2026\nContinue protection");
  } else {
    text = copy_text("custody.firstrun.required.banner") + QLatin1Char('\n') +
           (requirement == ProtectionRequirement::UPDATE_REQUIRED ? QStringLiteral("Update")
                                                                  : QStringLiteral("Protect now"));
  }
  banner->setText(text);
  banner->setEnabled(true);
  // This method runs many times on one button. Without dropping the earlier connections, a single
  // click would run one handler for each past call.
  QObject::disconnect(banner, &QPushButton::clicked, nullptr, nullptr);
  // The owner is captured when the banner is painted, so a click that arrives after an account or
  // generation change does nothing. The requirement is read again at the click, which decides
  // between notice and page.
  QObject::connect(banner, &QPushButton::clicked, relay_object_.get(), [this, attempt = owner()] {
    if (shutting_down() || owner() != attempt) return;
    if (sealing_requirement()) {
      present_sealing_requirement();
    } else {
      show_protection_page();
    }
  });
  banner->show();
}

void ProtectionGate::present_sealing_requirement() {
  const std::optional<ProtectionRequirement> requirement = sealing_requirement();
  if (!requirement || !window_) return;
  ensure_page(*window_);
  // Recorded before the notice shows; on_sealing_refusal compares it with the current owner to
  // avoid opening the dialog again.
  sealing_presented_ = owner();
  show_sealing_notice(*requirement);
}

void ProtectionGate::show_sealing_notice(ProtectionRequirement requirement) {
  // Built on first use and then reused, so the view's signals are connected once. The dialog is
  // not modal and leaves the window usable.
  if (!notice_) {
    auto* dialog = new QDialog(window_);
    dialog->setWindowTitle(QStringLiteral("Account protection"));
    dialog->setModal(false);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new FirstRunProtectionView(QStringLiteral("Sign out"), QStringLiteral("Continue"), dialog);
    layout->addWidget(view);
    QObject* context = relay_object_.get();
    QObject::connect(view, &FirstRunProtectionView::action_requested, context, [this](const QString& action) {
      // A page change the action causes must not discard the note-style
      // editor's unsaved work.
      std::optional<note_style::CreateNoteStyleView::RetainScope> keep_draft;
      // The scope lives to the end of this handler and so covers the dispatch below. It is taken
      // only while the note-style page is the current one.
      if (window_ && window_->current_page() == MainWindow::kPageNoteStyle && window_->note_style_view()) {
        keep_draft.emplace(*window_->note_style_view());
      }
      (void)dispatch_protection(action.toStdString());
    });
    QObject::connect(view, &FirstRunProtectionView::sign_out_requested, context, [this] {
      if (window_) window_->access_gate().sign_out_from_gate();
    });
    notice_ = dialog;
    notice_view_ = view;
  }
  // Painted on every call, since a reused view may still show an earlier requirement.
  notice_view_->paint_required(requirement);
  notice_->resize(640, 560);
  notice_->show();
  notice_->raise();
}

void ProtectionGate::hide_sealing_notice() {
  if (notice_) notice_->hide();
}

}  // namespace elvarin::ui
