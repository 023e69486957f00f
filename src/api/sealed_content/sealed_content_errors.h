// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

#include "api/errors/problem_errors.h"
#include "core/error.h"

namespace elvarin::api {

// A local refusal the sealed content client raises instead of trusting an
// answer or sending a request. Its message is one of the fixed texts of the
// client: never an account, content, key material or path.
class SealedContentError : public core::Error {
 public:
  using core::Error::Error;
  std::string_view type_token() const noexcept override { return "SealedContentError"; }
  virtual bool retryable() const noexcept { return false; }
};

// An answer does not have the contract's shape.
class MalformedSealedResponse : public SealedContentError {
 public:
  using SealedContentError::SealedContentError;
  std::string_view type_token() const noexcept override { return "MalformedSealedResponse"; }
};

// Refused before anything was put on the wire.
class SealedDeclarationRefusal : public SealedContentError {
 public:
  using SealedContentError::SealedContentError;
  std::string_view type_token() const noexcept override { return "SealedDeclarationRefusal"; }
};

// A server receipt contradicts what this client uploaded; never retried.
class SealedContentIntegrityError : public SealedContentError {
 public:
  using SealedContentError::SealedContentError;
  std::string_view type_token() const noexcept override { return "SealedContentIntegrityError"; }
};

// A 413 on a chunk upload: its own outcome, never retried and never a
// silent restart of the session.
class SealedChunkTooLargeError : public PayloadTooLargeError {
  ELVARIN_API_ERROR_MEMBERS(SealedChunkTooLargeError, PayloadTooLargeError)
 public:
  bool retryable() const noexcept override { return false; }
  std::optional<std::string_view> recovery_action() const noexcept override { return "surface_refusal"; }
};

}  // namespace elvarin::api
