// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

namespace elvarin::custody {

// Names of credential-vault entries: each prefix is followed by the
// account's canonical lowercase id (pairing entries add further parts).

// In the custody vault (service "Elvarin.Custody"):
inline constexpr std::string_view kAccountPrefix = "custody.v1.";  // the live custody record
inline constexpr std::string_view kStagingPrefix = "custody.staging.v1.";
inline constexpr std::string_view kOverflowKeyPrefix = "custody.checkpoint-key.v1.";
inline constexpr std::string_view BACKUP_ACK_PREFIX = "protection.backup_ack.v1.";
inline constexpr std::string_view PENDING_OPERATION_PREFIX = "recovery_copy.pending_operation.v1.";
inline constexpr std::string_view PENDING_BODY_PREFIX = "recovery_copy.pending_body.v1.";
// The key of a body kept on disk because it does not fit one value, and its
// pending clean-up.
inline constexpr std::string_view kPendingBodyKeyPrefix = "recovery_copy.pending_body_key.v1.";
inline constexpr std::string_view kPendingBodyCleanupPrefix = "recovery_copy.pending_body_cleanup.v1.";
inline constexpr std::string_view kRotationObligationPrefix = "recovery_copy.rotation_obligation.v1.";
inline constexpr std::string_view kPairingSessionPrefix = "pairing.session.v1.";
inline constexpr std::string_view kPairingApproverPrefix = "pairing.approver.v1.";

// In the main vault (service "Elvarin"), not the custody vault:
inline constexpr std::string_view FIRST_RUN_STATE_PREFIX = "protection.first_run_state.v1.";

}  // namespace elvarin::custody
