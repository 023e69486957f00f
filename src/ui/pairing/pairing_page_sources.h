// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <optional>
#include <string>

#include "pairing/approver/approver_records.h"
#include "pairing/approver/gate_token.h"
#include "pairing/relay/relay_protocol.h"
#include "ui/pairing/pairing_controller_values.h"

namespace elvarin::ui {

class PairingController;

// What the new device's page reads and calls of the ceremony's driver. The
// page holds no ceremony logic; the driver's signals paint it.
class NewDevicePairingSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual std::optional<std::string> presentation_state() const = 0;
  virtual std::optional<std::string> presentation_failure() const = 0;
  virtual bool decision_pending() const = 0;
  virtual ConfirmationResult confirm(bool matches) = 0;
  virtual void cancel() = 0;

 Q_SIGNALS:
  void state_changed(const QString& name);
  void code_ready(const QString& code);
  void fingerprint_ready(const QString& fingerprint);
  void failed(const QString& reason);
  void installed();
  void decision_pending_changed(bool pending);
  void remaining_changed(std::optional<double> seconds);
};

// What the approving device's page reads and calls.
class ApproverPairingSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual std::optional<elvarin::pairing::ApproverConfirmation> pending_approver_confirmation() = 0;
  virtual bool approver_busy() const = 0;
  virtual bool start_approver(const std::string& account, const elvarin::pairing::RelaySession& discovered,
                              const RunIdentity& run_identity) = 0;
  virtual bool cancel_approver(const RunIdentity& run_identity) = 0;
  virtual ConfirmationResult mismatch_approver() = 0;
  virtual ConfirmationResult confirm_approver(const elvarin::pairing::ApproverConfirmation& confirmation,
                                              const elvarin::pairing::GateTokenHandle& token) = 0;
  virtual void advance() = 0;
  // Drops every gate token of the account at once.
  virtual void invalidate_gate(const std::string& account) = 0;

 Q_SIGNALS:
  void approver_event(const elvarin::ui::RunIdentity& run, const QString& event, const QVariant& value);
};

// The pairing controller as both pages see it.
class ControllerNewDeviceSource final : public NewDevicePairingSource {
  Q_OBJECT

 public:
  explicit ControllerNewDeviceSource(PairingController& controller, QObject* parent = nullptr);
  std::optional<std::string> presentation_state() const override;
  std::optional<std::string> presentation_failure() const override;
  bool decision_pending() const override;
  ConfirmationResult confirm(bool matches) override;
  void cancel() override;

 private:
  QPointer<PairingController> controller_;
};

class ControllerApproverSource final : public ApproverPairingSource {
  Q_OBJECT

 public:
  explicit ControllerApproverSource(PairingController& controller, QObject* parent = nullptr);
  std::optional<elvarin::pairing::ApproverConfirmation> pending_approver_confirmation() override;
  bool approver_busy() const override;
  bool start_approver(const std::string& account, const elvarin::pairing::RelaySession& discovered,
                      const RunIdentity& run_identity) override;
  bool cancel_approver(const RunIdentity& run_identity) override;
  ConfirmationResult mismatch_approver() override;
  ConfirmationResult confirm_approver(const elvarin::pairing::ApproverConfirmation& confirmation,
                                      const elvarin::pairing::GateTokenHandle& token) override;
  void advance() override;
  void invalidate_gate(const std::string& account) override;

 private:
  QPointer<PairingController> controller_;
};

}  // namespace elvarin::ui
