// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/json.h"
#include "crypto/sealed_envelope.h"
#include "custody/custody_record.h"
#include "custody/custody_vocabulary.h"
#include "security/secure_bytes.h"

namespace elvarin::sealing {

// The personal envelope operations over a custody record. The codec sits
// below custody and takes the record's account id and its custody-material
// read; these give it both from the record. A refusal the record raises
// (a purpose outside CustodyPurpose) passes through as the record's own
// CustodyError. Pure; any thread.

crypto::EnvelopeCustody envelope_custody(const custody::CustodyRecord& record, custody::CustodyPurpose purpose);

core::json::Value seal_envelope(std::span<const std::byte> plaintext, const core::json::Value& ctx,
                                const custody::CustodyRecord& record, custody::CustodyPurpose purpose,
                                std::string_view recipient_kid);

security::SecureBytes open_envelope(const core::json::Value& envelope, const custody::CustodyRecord& record,
                                    custody::CustodyPurpose purpose, const core::json::Value& trusted,
                                    const std::optional<crypto::ExpectedContext>& expected = std::nullopt,
                                    std::int64_t expected_version = crypto::kEnvelopeVersion);

}  // namespace elvarin::sealing
