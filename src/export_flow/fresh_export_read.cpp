// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/fresh_export_read.h"

#include <array>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "api/sealed_content/sealed_content_errors.h"
#include "api_errors/api_error.h"
#include "api_errors/client_refusals.h"
#include "core/unicode.h"
#include "crypto/sealed_envelope.h"
#include "document_export/export_errors.h"
#include "export_flow/metadata_observation.h"
#include "export_flow/opened_section.h"
#include "net_port/transport_error.h"

namespace elvarin::export_flow {
namespace {

using core::json::Value;
using document_export::ExportAuthorityLost;
using document_export::Provenance;

constexpr std::string_view kTranscript = "transcript";
constexpr std::string_view kNotes = "notes";

// One section as read: what it proved, its value and its revision facts.
struct Section {
  Provenance provenance = Provenance::UNKNOWN;
  std::optional<core::Transcript> transcript;
  std::optional<core::Notes> notes;
  std::optional<std::int64_t> revision;
  std::optional<std::string> representation;

  bool usable() const noexcept {
    return provenance == Provenance::OPENED || provenance == Provenance::ABSENT_AUTHORITATIVE;
  }
};

struct SectionFacts {
  std::optional<std::int64_t> revision;
  std::optional<std::string> representation;
  friend bool operator==(const SectionFacts&, const SectionFacts&) = default;
};
using NotedFacts = std::array<SectionFacts, 2>;  // transcript, notes

const Value* member(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// A failed raw read is never an empty document: the read refuses, after
// the attempt's check has had its say.
Value raw_read(const ExportReadRequest& request) {
  std::optional<Value> document;
  try {
    document = request.raw_meeting(request.meeting_id, request.attempt->credential_boundary());
  } catch (const ExportAuthorityLost&) {
    throw;
  } catch (...) {
    document.reset();
  }
  request.attempt->check();
  if (!document || !document->is_object()) throw ExportReadRefused();
  return std::move(*document);
}

// Unavailable: the content could not be had (disk, sealed refusals, the
// envelope, transport); unknown: anything else, a 404 included.
Provenance classify(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const api::ContentSealedError&) {
    return Provenance::UNAVAILABLE;
  } catch (const api::UpgradeRequiredError&) {
    return Provenance::UNAVAILABLE;
  } catch (const api::ElvarinAPIError&) {
    return Provenance::UNKNOWN;
  } catch (const core::OSError&) {
    return Provenance::UNAVAILABLE;
  } catch (const std::system_error&) {
    return Provenance::UNAVAILABLE;
  } catch (const crypto::EnvelopeError&) {
    return Provenance::UNAVAILABLE;
  } catch (const api::SealedContentIntegrityError&) {
    return Provenance::UNAVAILABLE;
  } catch (const net::TransportError&) {
    return Provenance::UNAVAILABLE;
  } catch (...) {
    return Provenance::UNKNOWN;
  }
}

bool readable_status(std::string_view section, const Value& status) {
  if (!status.is_string()) return false;
  if (section == kTranscript) return status == "final" || status == "streaming";
  return status == "ready";
}

Section read_section(const ExportReadRequest& request, std::string_view name, const Value& document) {
  const Value* status = member(document, std::string(name) + "_status");
  if (status != nullptr && *status == "expired") return Section{Provenance::ABSENT_AUTHORITATIVE};
  if (status == nullptr || !readable_status(name, *status)) return Section{};
  Value trusted = request.trusted;
  if (trusted.is_object()) trusted["obj"] = name;
  std::optional<api::SealedRead> answer;
  std::optional<Provenance> failed;
  try {
    const std::uint64_t boundary = request.attempt->credential_boundary();
    answer = name == kTranscript ? request.content_reader.read_transcript(request.meeting_id, request.record,
                                                                          request.purpose, trusted, boundary)
                                 : request.content_reader.read_notes(request.meeting_id, request.record,
                                                                     request.purpose, trusted, boundary);
  } catch (const ExportAuthorityLost&) {
    throw;
  } catch (...) {
    failed = classify(std::current_exception());
  }
  request.attempt->check();
  if (failed) return Section{*failed};
  // Only a sealed body this device opened counts on a protected account.
  if (answer->representation != "sealed" || !answer->revision || *answer->revision < 0 || !answer->plaintext) {
    return Section{};
  }
  Section section{Provenance::OPENED};
  section.revision = answer->revision;
  section.representation = answer->representation;
  const std::string_view plaintext = answer->plaintext->text();
  if (name == kTranscript) {
    section.transcript = decode_opened_transcript(plaintext);
    if (!section.transcript) return Section{};
  } else {
    section.notes = decode_opened_notes(plaintext);
    if (!section.notes) return Section{};
  }
  return section;
}

bool blank(std::string_view text) { return core::unicode::trim(text).empty(); }

Value revision_pair(std::string_view name, Value revision) {
  Value pair = Value::array();
  pair.push_back(name);
  pair.push_back(std::move(revision));
  return pair;
}

Value optional_revision(const Section& section) { return section.revision ? Value(*section.revision) : Value(); }

document_export::VerifiedExportSnapshot snapshot_of(const ExportReadRequest& request, const Value& document,
                                                    const sealing::ExportMetadata& metadata, Section& transcript,
                                                    Section& notes) {
  std::optional<std::string> title;
  if (metadata.title) title = std::string(*metadata.title);
  if (blank(title.value_or(std::string())) && notes.notes && !blank(notes.notes->title)) {
    title = core::unicode::trim(notes.notes->title);
  }
  const Value& state = document.at("content_state");
  Value revisions = Value::array();
  revisions.push_back(revision_pair("title", state.at("title").at("revision")));
  revisions.push_back(revision_pair("speaker_renames", state.at("speaker_renames").at("revision")));
  revisions.push_back(revision_pair(kTranscript, optional_revision(transcript)));
  revisions.push_back(revision_pair(kNotes, optional_revision(notes)));
  std::optional<std::string> representation =
      transcript.representation ? transcript.representation : notes.representation;

  const Value* started = member(document, "started_at");
  const Value* ended = member(document, "ended_at");
  const Value* duration = member(document, "duration_seconds");
  document_export::VerifiedExportSnapshot::Fields fields{
      .meeting_id = std::string(request.meeting_id),
      .title = std::move(title),
      .speaker_renames = std::map<std::string, std::string>(metadata.speaker_renames),
      .notes = notes.notes ? std::optional<document_export::FrozenNotes>(*notes.notes) : std::nullopt,
      .transcript = transcript.transcript ? document_export::FrozenTranscript(*transcript.transcript)
                                          : document_export::FrozenTranscript({}, "", 0.0),
      .started_at = started != nullptr && started->is_string() ? started->get<std::string>() : std::string(),
      .ended_at =
          ended != nullptr && ended->is_string() ? std::optional<std::string>(ended->get<std::string>()) : std::nullopt,
      .duration_seconds =
          duration != nullptr && duration->is_number() ? std::optional<double>(duration->get<double>()) : std::nullopt,
      .evidence = document_export::ExportEvidence(notes.provenance, transcript.provenance, metadata.title_provenance,
                                                  metadata.speaker_renames_provenance),
      .include_notes = request.include_notes,
      .include_transcript = request.include_transcript,
      .binding = document_export::SnapshotBinding{revisions.dump(), std::move(representation), request.attempt},
  };
  return document_export::VerifiedExportSnapshot(std::move(fields));
}

// One pass: the snapshot, or none when the document drifted on the first
// pass (its section facts then noted for the second).
std::optional<document_export::VerifiedExportSnapshot> one_pass(const ExportReadRequest& request, bool last,
                                                                std::optional<NotedFacts>& noted) {
  request.attempt->check();
  const Value document = raw_read(request);
  const MetadataObservation before = MetadataObservation::of(document);
  const Value trusted = request.trusted;
  sealing::EnvelopeOpener opener;
  try {
    if (request.opener_factory) opener = request.opener_factory(request.record, request.purpose, trusted);
  } catch (const ExportAuthorityLost&) {
    throw;
  } catch (...) {
    throw ExportReadRefused();
  }
  if (!opener) throw ExportReadRefused();
  const sealing::ExportMetadata metadata = sealing::resolve_metadata(document, opener);
  if (metadata.title_provenance != Provenance::OPENED || metadata.speaker_renames_provenance != Provenance::OPENED) {
    throw ExportReadRefused();
  }
  const Value* id = member(document, "id");
  const Value* deleted_at = member(document, "deleted_at");
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != request.meeting_id ||
      deleted_at == nullptr || !deleted_at->is_null()) {
    throw ExportReadRefused();
  }
  Section transcript;
  if (request.include_transcript) {
    transcript = read_section(request, kTranscript, document);
    if (!transcript.usable()) throw ExportReadRefused();
  }
  Section notes;
  if (request.include_notes) {
    notes = read_section(request, kNotes, document);
    if (!notes.usable()) throw ExportReadRefused();
  }
  const Value after = raw_read(request);
  const NotedFacts facts{SectionFacts{transcript.revision, transcript.representation},
                         SectionFacts{notes.revision, notes.representation}};
  if (noted && *noted != facts) throw ExportReadRefused();
  if (!(MetadataObservation::of(after) == before)) {
    if (last) throw ExportReadRefused();
    noted = facts;
    return std::nullopt;
  }
  document_export::VerifiedExportSnapshot snapshot = snapshot_of(request, document, metadata, transcript, notes);
  request.attempt->check();
  return snapshot;
}

}  // namespace

const document_export::ExportEvidence& ExportReadRefused::evidence() noexcept {
  static const document_export::ExportEvidence unknown(Provenance::UNKNOWN, Provenance::UNKNOWN, Provenance::UNKNOWN,
                                                       Provenance::UNKNOWN);
  return unknown;
}

document_export::VerifiedExportSnapshot read_verified_export(const ExportReadRequest& request) {
  if (!request.attempt) throw ExportAuthorityLost();
  if (!request.include_notes && !request.include_transcript) throw ExportReadRefused();
  // Every other failure leaves as the same content-free refusal; whatever
  // it held was released while unwinding out of the pass.
  try {
    std::optional<NotedFacts> noted;
    for (const bool last : {false, true}) {
      if (auto snapshot = one_pass(request, last, noted)) return std::move(*snapshot);
    }
  } catch (const ExportAuthorityLost&) {
    throw;
  } catch (const ExportReadRefused&) {
    throw;
  } catch (...) {
  }
  throw ExportReadRefused();
}

}  // namespace elvarin::export_flow
