// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/client/field_send.h"

#include "sealing_vocabulary/sealed_field_egress_refused.h"

namespace elvarin::api {

void FieldSend::require(bool granted) const {
  if (!granted) throw sealing::SealedFieldEgressRefused(field, sealing::FieldAuthority::UNRESOLVED);
}

bool FieldSend::still_granted() const {
  const EgressGate::Transmission test = gate->transmission(generation);
  return test.granted();
}

void admit_fields(const AuthorityReader& reader, const std::vector<sealing::FieldKind>& fields,
                  std::uint64_t boundary) {
  const sealing::AuthoritySnapshot snapshot = reader(boundary);
  const sealing::FieldAuthority authority =
      snapshot.credential_boundary == boundary ? snapshot.authority : sealing::FieldAuthority::UNRESOLVED;
  if (authority != sealing::FieldAuthority::PLAINTEXT_AFFIRMED) {
    throw sealing::SealedFieldEgressRefused(fields.front(), authority);
  }
}

}  // namespace elvarin::api
