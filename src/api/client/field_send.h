// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <vector>

#include "api/client/client_types.h"
#include "api/session/egress_gate.h"
#include "sealing_vocabulary/field_kind.h"

namespace elvarin::api {

// The admission one plaintext-field request travels with: the gate it was
// admitted through, the gate generation at admission and the first field.
// Immutable; the gate must outlive it.
struct FieldSend {
  EgressGate* gate = nullptr;
  EgressGate::Generation generation = 0;
  sealing::FieldKind field = sealing::FieldKind::TITLE;

  // sealing::SealedFieldEgressRefused (the field, UNRESOLVED) unless granted.
  void require(bool granted) const;
  // Whether the admission still holds: the generation is unchanged and no
  // revoking writer is waiting or active. Takes the gate's condition briefly.
  bool still_granted() const;
};

// Admits the fields of a request for `boundary`: the reader's snapshot must
// be for that boundary and plaintext-affirmed; otherwise
// sealing::SealedFieldEgressRefused with the first field and the authority
// (UNRESOLVED when the snapshot is for another boundary). The refusal names
// only the two enumeration values. `fields` must not be empty.
void admit_fields(const AuthorityReader& reader, const std::vector<sealing::FieldKind>& fields, std::uint64_t boundary);

}  // namespace elvarin::api
