// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace elvarin::api {

class SealedContentClient;

// One logical folder-name write, sealed and ready to send. Immutable: the
// caller keeps it to resend exactly the same bytes after an ambiguous
// transport failure, possibly from a later worker of the same account.
// Only the sealed content client makes one. Printed without its body, key
// id, account or boundary.
class PreparedFolderNameWrite {
 public:
  const std::string& folder_id() const noexcept { return folder_id_; }
  const std::string& write_id() const noexcept { return write_id_; }
  // The exact request body (compact JSON, UTF-8).
  const std::string& body() const noexcept { return body_; }
  const std::string& recipient_kid() const noexcept { return recipient_kid_; }
  // None for a create.
  std::optional<std::int64_t> base_revision() const noexcept { return base_revision_; }
  bool create() const noexcept { return create_; }
  const std::string& account_id() const noexcept { return account_id_; }
  std::optional<std::uint64_t> credential_boundary() const noexcept { return credential_boundary_; }

 private:
  friend class SealedContentClient;
  PreparedFolderNameWrite(std::string folder_id, std::string write_id, std::string body, std::string recipient_kid,
                          std::optional<std::int64_t> base_revision, bool create, std::string account_id,
                          std::optional<std::uint64_t> credential_boundary)
      : folder_id_(std::move(folder_id)),
        write_id_(std::move(write_id)),
        body_(std::move(body)),
        recipient_kid_(std::move(recipient_kid)),
        base_revision_(base_revision),
        create_(create),
        account_id_(std::move(account_id)),
        credential_boundary_(credential_boundary) {}

  std::string folder_id_;
  std::string write_id_;
  std::string body_;
  std::string recipient_kid_;
  std::optional<std::int64_t> base_revision_;
  bool create_ = false;
  std::string account_id_;
  std::optional<std::uint64_t> credential_boundary_;
};

// A folder's name as the server holds it, unopened: a caller opens and
// authenticates a sealed envelope itself. Printed without name or envelope.
struct FolderNameProjection {
  std::string representation;                 // "sealed", "plaintext" or "never_written"
  std::int64_t revision = 0;                  // at least 0
  std::optional<std::string> name;            // "plaintext" only
  std::optional<core::json::Value> envelope;  // "sealed" only
};

std::ostream& operator<<(std::ostream& out, const PreparedFolderNameWrite& write);
std::ostream& operator<<(std::ostream& out, const FolderNameProjection& projection);

}  // namespace elvarin::api
