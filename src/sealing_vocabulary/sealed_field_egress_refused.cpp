// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing_vocabulary/sealed_field_egress_refused.h"

#include <string>

namespace elvarin::sealing {
namespace {

FieldKind checked(FieldKind field, FieldAuthority authority) {
  if (!is_member(field) || !is_member(authority)) {
    throw core::TypeError("invalid sealed field refusal metadata");
  }
  return field;
}

}  // namespace

SealedFieldEgressRefused::SealedFieldEgressRefused(FieldKind field, FieldAuthority authority)
    : core::RuntimeError(std::string(kMessage)), field_(checked(field, authority)), authority_(authority) {}

}  // namespace elvarin::sealing
