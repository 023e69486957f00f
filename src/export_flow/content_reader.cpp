// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/content_reader.h"

#include "sealing/sealed_content_adapters.h"

namespace elvarin::export_flow {

api::SealedRead SealedClientContentReader::read_transcript(std::string_view meeting_id,
                                                           const custody::CustodyRecord& record,
                                                           custody::CustodyPurpose purpose,
                                                           const core::json::Value& trusted,
                                                           std::uint64_t credential_boundary) {
  const api::SealedCustody custody = sealing::sealed_custody(record, purpose);
  return client_.read_transcript(meeting_id, &custody, &trusted, credential_boundary);
}

api::SealedRead SealedClientContentReader::read_notes(std::string_view meeting_id, const custody::CustodyRecord& record,
                                                      custody::CustodyPurpose purpose, const core::json::Value& trusted,
                                                      std::uint64_t credential_boundary) {
  const api::SealedCustody custody = sealing::sealed_custody(record, purpose);
  return client_.read_notes(meeting_id, &custody, &trusted, credential_boundary);
}

}  // namespace elvarin::export_flow
