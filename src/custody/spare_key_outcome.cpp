// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/spare_key_outcome.h"

#include <ostream>

namespace elvarin::custody {

std::string_view to_token(SpareKeyState state) noexcept {
  switch (state) {
    case SpareKeyState::ABSENT:
      return "absent";
    case SpareKeyState::ACTIVE:
      return "active";
    case SpareKeyState::STALE:
      return "stale";
    case SpareKeyState::UNCONFIRMED:
      return "unconfirmed";
    case SpareKeyState::UNCHECKABLE:
      return "uncheckable";
    case SpareKeyState::ORG_MANAGED:
      return "org_managed";
    case SpareKeyState::STEP_UP:
      return "step_up";
    case SpareKeyState::UPDATE_REQUIRED:
      return "update_required";
  }
  return "uncheckable";
}

std::string_view to_token(SpareKeyAction action) noexcept {
  switch (action) {
    case SpareKeyAction::ON:
      return "spare_key_on";
    case SpareKeyAction::OFF:
      return "spare_key_off";
    case SpareKeyAction::REFRESH:
      return "spare_key_refresh";
    case SpareKeyAction::RETRY:
      return "spare_key_retry";
  }
  return "spare_key_refresh";
}

std::ostream& operator<<(std::ostream& out, SpareKeyState state) { return out << to_token(state); }
std::ostream& operator<<(std::ostream& out, SpareKeyAction action) { return out << to_token(action); }

std::ostream& operator<<(std::ostream& out, const SpareKeyOutcome& outcome) {
  out << to_token(outcome.state) << " [";
  for (std::size_t i = 0; i < outcome.actions.size(); ++i) out << (i ? " " : "") << to_token(outcome.actions[i]);
  out << "] " << outcome.copy_key;
  if (outcome.detail_copy_key) out << " / " << *outcome.detail_copy_key;
  if (outcome.generation) out << " generation " << *outcome.generation;
  if (outcome.receipt) out << " receipt";
  return out;
}

SpareKeyOutcome absent_outcome(std::optional<std::int64_t> generation, bool offer_on) {
  SpareKeyOutcome outcome{SpareKeyState::ABSENT, {}, "od3.status.absent.body", std::nullopt, generation};
  if (offer_on) outcome.actions.push_back(SpareKeyAction::ON);
  return outcome;
}

SpareKeyOutcome uncheckable_outcome() {
  return {SpareKeyState::UNCHECKABLE, {SpareKeyAction::REFRESH}, "od3.status.uncheckable.body"};
}

SpareKeyOutcome unconfirmed_outcome() {
  return {SpareKeyState::UNCONFIRMED, {SpareKeyAction::RETRY}, "od3.status.unconfirmed.body"};
}

SpareKeyOutcome unconfirmed_refresh_outcome() {
  return {SpareKeyState::UNCONFIRMED, {SpareKeyAction::REFRESH}, "od3.status.unconfirmed.body"};
}

SpareKeyOutcome org_managed_outcome() { return {SpareKeyState::ORG_MANAGED, {}, "od3.status.org_managed.body"}; }

SpareKeyOutcome step_up_outcome() {
  return {SpareKeyState::STEP_UP, {SpareKeyAction::RETRY}, "od3.step_up.body", "od3.step_up.detail.body"};
}

SpareKeyOutcome update_required_outcome() { return {SpareKeyState::UPDATE_REQUIRED, {}, "od3.update_required.body"}; }

std::string_view action_copy_key(const SpareKeyOutcome& outcome, SpareKeyAction action) noexcept {
  if (outcome.copy_key == "od3.status.rotation_required.body") {
    if (action == SpareKeyAction::ON) return "od3.status.rotation_required.update.action";
    if (action == SpareKeyAction::OFF) return "od3.revoke.confirm.accept";
  }
  switch (action) {
    case SpareKeyAction::OFF:
      return "od3.revoke.action";
    case SpareKeyAction::REFRESH:
      return "od3.status.uncheckable.refresh.action";
    case SpareKeyAction::RETRY:
      return "custody.sealing.refresh";
    case SpareKeyAction::ON:
      return outcome.state == SpareKeyState::STALE ? "od3.status.stale.retry.action" : "od3.doorman.accept";
  }
  return "od3.doorman.accept";
}

}  // namespace elvarin::custody
