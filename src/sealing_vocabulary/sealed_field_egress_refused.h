// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/error.h"
#include "sealing_vocabulary/field_kind.h"

namespace elvarin::sealing {

// A guarded plaintext field was kept off the wire. Carries only the two
// enumeration values: never the field's content, an account id or a path.
// The message is always "sealed_field_egress_refused".
class SealedFieldEgressRefused : public core::RuntimeError {
 public:
  static constexpr std::string_view kMessage = "sealed_field_egress_refused";

  // A value outside either enumeration fails with core::TypeError
  // "invalid sealed field refusal metadata".
  SealedFieldEgressRefused(FieldKind field, FieldAuthority authority);

  FieldKind field() const noexcept { return field_; }
  FieldAuthority authority() const noexcept { return authority_; }
  std::string_view type_token() const noexcept override { return "SealedFieldEgressRefused"; }

 private:
  FieldKind field_;
  FieldAuthority authority_;
};

}  // namespace elvarin::sealing
