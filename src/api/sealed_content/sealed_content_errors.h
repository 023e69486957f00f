// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api_errors/problem_errors.h"
#include "api_errors/sealed_refusals.h"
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

// A refused folder-name write or read: only a code and a status, never a
// server detail or problem member, so no server prose travels with it. Its
// refusal reason is its code; what() is "{code} ({status})".
class FolderNameRefusal : public SealedContentRefusal {
 public:
  FolderNameRefusal(std::string code, int status) : SealedContentRefusal(std::move(code), status) {}
  std::string_view type_token() const noexcept override { return "FolderNameRefusal"; }
  APIErrorPtr rebuild(std::string code, int status, std::optional<std::string>, ProblemMembers) const override {
    return std::make_unique<FolderNameRefusal>(std::move(code), status);
  }
  std::optional<std::string> refusal_reason() const override { return code(); }

 protected:
  void throw_self() const override { throw *this; }
};

}  // namespace elvarin::api
