// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <span>
#include <string_view>

namespace elvarin::core::diagnostics {

// A closed set of log tokens. Order carries no meaning. Immutable; any thread.
class Vocabulary {
 public:
  constexpr explicit Vocabulary(std::span<const std::string_view> tokens) noexcept : tokens_(tokens) {}

  bool contains(std::string_view token) const noexcept;
  std::span<const std::string_view> tokens() const noexcept { return tokens_; }

 private:
  std::span<const std::string_view> tokens_;
};

// The fallback most emitters map an out-of-vocabulary value to before logging.
inline constexpr std::string_view kOther = "other";

// Vocabularies of single events.
extern const Vocabulary kExportStages;
extern const Vocabulary kExportReasons;
extern const Vocabulary kUploadStages;
extern const Vocabulary kRetryOutcomes;
extern const Vocabulary kRecoveryActions;
extern const Vocabulary kRecoveryTriggers;
extern const Vocabulary kRecoveryReasons;
extern const Vocabulary kTranscriptStatuses;
extern const Vocabulary kTranscriptPasses;
extern const Vocabulary kCacheCloseStages;
extern const Vocabulary kCacheOwners;
extern const Vocabulary kStates;  // live-caption states
extern const Vocabulary kLiveStages;
extern const Vocabulary kFdStages;
extern const Vocabulary kFdActions;
extern const Vocabulary kFdOwners;
extern const Vocabulary kThreadRoles;
extern const Vocabulary kJournalStates;
extern const Vocabulary kJournalReadStages;
extern const Vocabulary kEnrolmentPhases;
extern const Vocabulary kSyncAdmissionOutcomes;
extern const Vocabulary kSyncAdmissionReasons;
extern const Vocabulary kSyncFailedStages;
extern const Vocabulary kSyncFailedCategories;
extern const Vocabulary kSyncFailedCauses;
extern const Vocabulary kSyncFailedReasons;
extern const Vocabulary kApiCodes;
extern const Vocabulary kSyncCompletedModes;
extern const Vocabulary kRestoreStages;
extern const Vocabulary kRestoreOutcomes;
extern const Vocabulary kRestoreReasons;
extern const Vocabulary kSealingOperations;

// Error-class vocabularies, each a superset of the one before. Tokens of
// failure types come from failure_types.h, never from a type's spelling.
extern const Vocabulary kErrorClasses;
extern const Vocabulary kSealingErrorClasses;
extern const Vocabulary kSyncFailedErrorClasses;

}  // namespace elvarin::core::diagnostics
