// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <string_view>

#include "core/diagnostics/vocabulary.h"

namespace elvarin::core::diagnostics {

// Tokens that name the type of a failure in the error-class fields of the
// runtime log. Every emitter uses these, never a type's C++ spelling.
namespace failure_token {
// The system's own failure types.
inline constexpr std::string_view kRecordingBusyError = "RecordingBusyError";
inline constexpr std::string_view kRecordingCorruptError = "RecordingCorruptError";
inline constexpr std::string_view kCustodyError = "CustodyError";
inline constexpr std::string_view kKeyVaultError = "KeyVaultError";
inline constexpr std::string_view kKeyVaultUnavailable = "KeyVaultUnavailable";
inline constexpr std::string_view kKeyVaultInteractionRequired = "KeyVaultInteractionRequired";
inline constexpr std::string_view kElvarinApiError = "ElvarinAPIError";
inline constexpr std::string_view kEnvelopeError = "EnvelopeError";
inline constexpr std::string_view kIntegrityRefusal = "IntegrityRefusal";
inline constexpr std::string_view kMalformedSealedResponse = "MalformedSealedResponse";
inline constexpr std::string_view kSealedDeclarationRefusal = "SealedDeclarationRefusal";
inline constexpr std::string_view kSealedContentIntegrityError = "SealedContentIntegrityError";
// One token per platform failure kind; a type of ours for that kind answers
// the same token from core::Error::type_token().
inline constexpr std::string_view kOsError = "OSError";
inline constexpr std::string_view kTlsError = "SSLError";
inline constexpr std::string_view kAuthenticationTagMismatch = "InvalidTag";
inline constexpr std::string_view kInvalidValue = "ValueError";
inline constexpr std::string_view kRuntimeError = "RuntimeError";
inline constexpr std::string_view kTimeout = "TimeoutError";
inline constexpr std::string_view kBrokenPipe = "BrokenPipeError";
inline constexpr std::string_view kConnectionError = "ConnectionError";
inline constexpr std::string_view kConnectionReset = "ConnectionResetError";
inline constexpr std::string_view kConnectionAborted = "ConnectionAbortedError";
inline constexpr std::string_view kConnectionRefused = "ConnectionRefusedError";
inline constexpr std::string_view kWebSocketProtocolError = "WebSocketProtocolError";
inline constexpr std::string_view kMissingKey = "KeyError";
inline constexpr std::string_view kWrongType = "TypeError";
inline constexpr std::string_view kMissingMember = "AttributeError";
inline constexpr std::string_view kTextDecoding = "UnicodeDecodeError";
inline constexpr std::string_view kHttpTransport = "TransportError";
// Anything thrown that is not a std::exception.
inline constexpr std::string_view kNotAnError = "BaseException";
}  // namespace failure_token

using FailureMatcher = bool (*)(const std::exception& failure);

// Teaches the registry a failure type of a higher layer whose token its
// subclasses do not answer themselves (for example every problem-document
// error counts as "ElvarinAPIError"). Matchers are tried in the order they
// were added, so add specific types before their bases. Call during start-up,
// before other threads log. The token must be one of
// kSyncFailedErrorClasses; any other raises core::ValueError.
void register_failure_type(std::string_view token, FailureMatcher matcher);

template <class T>
void register_failure_type(std::string_view token) {
  register_failure_type(token,
                        [](const std::exception& failure) { return dynamic_cast<const T*>(&failure) != nullptr; });
}

// The token of the failure within the given error-class vocabulary: the
// first of the failure's own token, the registered types and the core base
// kinds (OSError, ValueError, ...) that the vocabulary holds; "other" when
// none is. Never throws; any thread.
std::string_view failure_type_token(const std::exception& failure, const Vocabulary& vocabulary) noexcept;
// Same for a caught failure of any kind; a null pointer gives "other".
std::string_view failure_type_token(const std::exception_ptr& failure, const Vocabulary& vocabulary) noexcept;

// Forgets every registration (tests only).
void reset_failure_types_for_tests();

}  // namespace elvarin::core::diagnostics
