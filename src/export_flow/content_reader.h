// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string_view>

#include "api/sealed_content/sealed_content_client.h"
#include "api/sealed_content/sealed_read.h"
#include "core/json/json.h"
#include "custody/custody_record.h"
#include "custody/custody_vocabulary.h"

namespace elvarin::export_flow {

// The read-only section reads of a protected export: a meeting's transcript
// or notes in the server's representation, a sealed one opened under the
// record, purpose and trusted context given (its "obj" already set). Must
// honour the credential boundary it is given. One worker thread.
class ContentReader {
 public:
  virtual ~ContentReader() = default;
  virtual api::SealedRead read_transcript(std::string_view meeting_id, const custody::CustodyRecord& record,
                                          custody::CustodyPurpose purpose, const core::json::Value& trusted,
                                          std::uint64_t credential_boundary) = 0;
  virtual api::SealedRead read_notes(std::string_view meeting_id, const custody::CustodyRecord& record,
                                     custody::CustodyPurpose purpose, const core::json::Value& trusted,
                                     std::uint64_t credential_boundary) = 0;
};

// The running system's reader: the sealed content client bound to the
// export's own backend client, the content-mode latch, the attempt's account
// and sealed-write readiness false. Borrows the client, which must outlive it.
class SealedClientContentReader final : public ContentReader {
 public:
  explicit SealedClientContentReader(api::SealedContentClient& client) noexcept : client_(client) {}

  api::SealedRead read_transcript(std::string_view meeting_id, const custody::CustodyRecord& record,
                                  custody::CustodyPurpose purpose, const core::json::Value& trusted,
                                  std::uint64_t credential_boundary) override;
  api::SealedRead read_notes(std::string_view meeting_id, const custody::CustodyRecord& record,
                             custody::CustodyPurpose purpose, const core::json::Value& trusted,
                             std::uint64_t credential_boundary) override;

 private:
  api::SealedContentClient& client_;
};

}  // namespace elvarin::export_flow
