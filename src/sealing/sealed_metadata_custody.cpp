// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealed_metadata_custody.h"

namespace elvarin::sealing {

crypto::EnvelopeCustody envelope_custody(const custody::CustodyRecord& record, custody::CustodyPurpose purpose) {
  // Copies of a record share its secret buffers; the read makes the caller's own copy.
  return crypto::EnvelopeCustody{record.metadata().account_id,
                                 [record, purpose] { return record.custody_material(purpose); }};
}

core::json::Value seal_envelope(std::span<const std::byte> plaintext, const core::json::Value& ctx,
                                const custody::CustodyRecord& record, custody::CustodyPurpose purpose,
                                std::string_view recipient_kid) {
  return crypto::seal_envelope(plaintext, ctx, envelope_custody(record, purpose), recipient_kid);
}

security::SecureBytes open_envelope(const core::json::Value& envelope, const custody::CustodyRecord& record,
                                    custody::CustodyPurpose purpose, const core::json::Value& trusted,
                                    const std::optional<crypto::ExpectedContext>& expected,
                                    std::int64_t expected_version) {
  return crypto::open_envelope(envelope, envelope_custody(record, purpose), trusted, expected, expected_version);
}

}  // namespace elvarin::sealing
