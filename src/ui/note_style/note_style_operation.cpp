// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/note_style/note_style_operation.h"

namespace elvarin::ui::note_style {

std::string describe(const NoteStyleRun& run) {
  std::string out = "NoteStyleRun(operation_id=" + std::to_string(run.operation_id) +
                    ", epoch=" + std::to_string(run.epoch) + ", binding=";
  out += run.binding ? "(" + run.binding->account_id + ", " + run.binding->service_url + ")" : "none";
  out += ", credential_boundary=";
  out += run.credential_boundary ? std::to_string(*run.credential_boundary) : "none";
  out += ", paths=[";
  for (std::size_t i = 0; i < run.paths.size(); ++i) out += (i ? ", " : "") + run.paths[i].string();
  out += "], admission=(" + run.admission.first.value_or("none") + ", " + std::to_string(run.admission.second) +
         "), admission_epoch=" + std::to_string(run.admission_epoch) + ")";
  return out;
}

AdmissionOwner live_owner(const std::function<std::optional<std::string>()>& owner_id,
                          const std::function<std::int64_t()>& generation) {
  AdmissionOwner owner{std::nullopt, 0};
  if (owner_id) owner.first = owner_id();
  if (generation) owner.second = generation();
  return owner;
}

ask::AdmissionCheck make_admission_check(SharedFlag revoked, std::shared_ptr<NoteStyleAdmission> admission,
                                         std::int64_t epoch, AdmissionOwner owner,
                                         std::function<std::optional<std::string>()> owner_id,
                                         std::function<std::int64_t()> generation) {
  return [revoked = std::move(revoked), admission = std::move(admission), epoch, owner = std::move(owner),
          owner_id = std::move(owner_id), generation = std::move(generation)] {
    if (revoked->load()) return false;
    const AdmissionSnapshot now = admission->snapshot();
    return now.writable && now.epoch == epoch && live_owner(owner_id, generation) == owner;
  };
}

}  // namespace elvarin::ui::note_style
