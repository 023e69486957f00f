// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Folder names on the wire: a prepare step that validates, takes the one
// latch call and seals, a send step that only transports the prepared
// bytes, and the read of a folder's name projection.
#include <algorithm>
#include <ostream>
#include <utility>

#include "api/request_helpers.h"
#include "api/sealed_content/sealed_content_client.h"
#include "api_errors/client_refusals.h"
#include "api_errors/sealed_refusals.h"
#include "core/error.h"
#include "core/unicode.h"
#include "core/uuid7.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kFoldersPath = "/v1/folders";
constexpr std::string_view kFolderRequestFailed = "folder_request_failed";
constexpr std::size_t kMaxFolderNameCodePoints = 500;
constexpr std::string_view kMalformedProjection = "The server returned a malformed folder projection.";

[[noreturn]] void refuse(std::string_view code, int status) { throw FolderNameRefusal(std::string(code), status); }

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A UUID of any version in its canonical lowercase hyphenated text.
bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

// The trimmed name, or the refusal of the first rule it breaks. UTF-8
// cannot carry a lone surrogate, so an encoded one fails the text check.
std::string checked_folder_name(std::string_view name) {
  std::u32string code_points;
  try {
    code_points = core::unicode::decode(name);
  } catch (const core::Error&) {
    refuse("invalid_request", 400);
  }
  const std::u32string_view trimmed = core::unicode::trim(code_points);
  if (trimmed.empty()) refuse("empty", 400);
  if (trimmed.size() > kMaxFolderNameCodePoints) refuse("too_long", 413);
  return core::unicode::encode(trimmed);
}

void check_folder_write(std::string_view folder_id, std::optional<std::int64_t> base_revision, bool create) {
  // A change may name a folder made with an id of another UUID version.
  if (!is_canonical_uuid(folder_id) || (create && !core::is_uuid7(folder_id))) refuse("invalid_request", 400);
  if (create ? base_revision.has_value() : (!base_revision || *base_revision < 0)) refuse("invalid_request", 400);
}

std::string folder_path(std::string_view folder_id) {
  return std::string(kFoldersPath) + "/" + path_segment(folder_id, "folder_id");
}

// The body: the envelope first, then the folder id for a create. The
// envelope text is already compact UTF-8 JSON, so it is placed as it is.
std::string folder_body(const std::string& envelope, std::string_view folder_id, bool create) {
  std::string body = "{\"envelope\":";
  body += envelope;
  if (create) {
    body += ",\"id\":";
    body += core::json::dump(core::json::Value(folder_id), core::json::compact_utf8());
  }
  body += '}';
  return body;
}

// The wire error a folder route raises, with no server prose: the named
// refusals become FolderNameRefusal; anything else keeps its type and
// status with only a code.
APIErrorPtr folder_error(const ElvarinAPIError& error) {
  const int status = error.status();
  if (status == 413) return std::make_unique<FolderNameRefusal>("too_long", 413);
  if (status == 400 && error.code() == "invalid_request") {
    return std::make_unique<FolderNameRefusal>("invalid_request", 400);
  }
  if (status == 409) {
    const std::optional<std::string> reason = sealed_refusal_reason(error);
    if (reason == "revision_conflict" || reason == "recipient_mismatch") {
      return std::make_unique<FolderNameRefusal>(*reason, 409);
    }
  }
  // The sealed refusal codes name 409 refusals; a 404's "not_found" is the
  // generic code of a miss and is not kept.
  const bool named = status == 409 && std::find(SEALED_REFUSAL_CODES.begin(), SEALED_REFUSAL_CODES.end(),
                                                error.code()) != SEALED_REFUSAL_CODES.end();
  return error.rebuild(named ? error.code() : std::string(kFolderRequestFailed), status, std::nullopt, {});
}

const core::json::Value& member(const core::json::Value& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) throw MalformedSealedResponse(std::string(kMalformedProjection));
  return *it;
}

// An absent member counts as null.
const core::json::Value* nullable_member(const core::json::Value& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

FolderNameProjection decode_folder_projection(const Response& answer, std::string_view folder_id) {
  const auto malformed = [] { return MalformedSealedResponse(std::string(kMalformedProjection)); };
  core::json::Value body;
  try {
    body = ElvarinClient::json(answer);
  } catch (const core::Error&) {
    throw malformed();
  }
  if (!body.is_object()) throw malformed();
  const core::json::Value& id = member(body, "id");
  if (!id.is_string() || id.get_ref<const std::string&>() != folder_id) throw malformed();
  const core::json::Value& state = member(body, "content_state");
  if (!state.is_object()) throw malformed();
  const core::json::Value& folder_name = member(state, "folder_name");
  if (!folder_name.is_object()) throw malformed();
  const core::json::Value& revision = member(folder_name, "revision");
  const core::json::Value& representation = member(folder_name, "representation");
  // The decoder keeps booleans apart from integers.
  if (!revision.is_number_integer() || revision.get<std::int64_t>() < 0 || !representation.is_string()) {
    throw malformed();
  }
  FolderNameProjection projection;
  projection.revision = revision.get<std::int64_t>();
  const core::json::Value* name = nullable_member(body, "name");
  const core::json::Value* envelope = nullable_member(body, "name_envelope");
  if (representation == "sealed") {
    if (name != nullptr || envelope == nullptr || !envelope->is_object() || envelope->empty() ||
        projection.revision < 1) {
      throw malformed();
    }
    projection.representation = "sealed";
    projection.envelope = *envelope;
  } else if (representation == "plaintext") {
    if (envelope != nullptr) throw malformed();
    if (name == nullptr && projection.revision == 0) {
      projection.representation = "never_written";
    } else if (name != nullptr && name->is_string()) {
      projection.representation = "plaintext";
      projection.name = name->get<std::string>();
    } else {
      throw malformed();
    }
  } else {
    throw malformed();
  }
  return projection;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PreparedFolderNameWrite& write) {
  out << "PreparedFolderNameWrite(folder_id=" << write.folder_id() << ", write_id=" << write.write_id()
      << ", base_revision=";
  if (write.base_revision()) {
    out << *write.base_revision();
  } else {
    out << "none";
  }
  return out << ", create=" << (write.create() ? "true" : "false") << ")";
}

std::ostream& operator<<(std::ostream& out, const FolderNameProjection& projection) {
  return out << "FolderNameProjection(representation=" << projection.representation
             << ", revision=" << projection.revision << ")";
}

PreparedFolderNameWrite SealedContentClient::prepare_folder_name(std::string_view folder_id, std::string_view name,
                                                                 std::optional<std::int64_t> base_revision, bool create,
                                                                 const SealedCustody& custody, std::string_view key_id,
                                                                 std::optional<std::uint64_t> credential_boundary) {
  const std::string trimmed = checked_folder_name(name);
  check_folder_write(folder_id, base_revision, create);
  // No boundary never matches the current one.
  if (!credential_boundary) throw stale_session_refusal();
  client_.require_credential_boundary(*credential_boundary);
  check_write("folder_name");
  std::string write_id = core::uuid7();
  const std::string envelope = seal_payload(std::as_bytes(std::span(trimmed.data(), trimmed.size())), "folder_name",
                                            folder_id, write_id, custody, key_id);
  return PreparedFolderNameWrite(std::string(folder_id), std::move(write_id), folder_body(envelope, folder_id, create),
                                 std::string(key_id), base_revision, create, account_id_, credential_boundary);
}

FolderNameProjection SealedContentClient::send_folder_name(const PreparedFolderNameWrite& write) {
  if (write.account_id() != account_id_) {
    throw SealedDeclarationRefusal("The prepared write belongs to another account.");
  }
  SealedRequestOptions options;
  options.content = write.body();
  options.credential_boundary = write.credential_boundary();
  std::string path;
  if (write.create()) {
    path = std::string(kFoldersPath);
    options.headers = {{"Elvarin-Write-Id", write.write_id()}};
  } else {
    path = std::string(kFoldersPath) + "/" + write.folder_id();
    options.headers = sealed_write_headers(*write.base_revision(), write.write_id());
  }
  options.headers.push_back({"Content-Type", "application/json"});
  const FolderNameProjection projection = decode_folder_projection(
      folder_request(write.create() ? "POST" : "PATCH", path, std::move(options)), write.folder_id());
  // The answer may hold a later change by another device; only opening it
  // establishes the name.
  const std::int64_t least = write.create() ? 1 : *write.base_revision() + 1;
  if (projection.representation != "sealed" || projection.revision < least) {
    throw MalformedSealedResponse("The folder receipt has an invalid revision or shape.");
  }
  return projection;
}

FolderNameProjection SealedContentClient::put_folder_name(std::string_view folder_id, std::string_view name,
                                                          std::optional<std::int64_t> base_revision, bool create,
                                                          const SealedCustody& custody, std::string_view key_id,
                                                          std::optional<std::uint64_t> credential_boundary) {
  return send_folder_name(
      prepare_folder_name(folder_id, name, base_revision, create, custody, key_id, credential_boundary));
}

FolderNameProjection SealedContentClient::get_folder_projection(std::string_view folder_id,
                                                                std::optional<std::uint64_t> credential_boundary) {
  SealedRequestOptions options;
  options.credential_boundary = credential_boundary;
  FolderNameProjection projection =
      decode_folder_projection(folder_request("GET", folder_path(folder_id), std::move(options)), folder_id);
  // A plaintext name on a sealed account is the latch's integrity refusal;
  // a sealed one raises the floor of an account read as plaintext.
  const std::string_view shown =
      projection.representation == "never_written" ? std::string_view("plaintext") : projection.representation;
  latch_.check_content(account_id_, *content_projection("folder_name"), shown, "read");
  return projection;
}

Response SealedContentClient::folder_request(std::string_view method, const std::string& path,
                                             SealedRequestOptions options) {
  try {
    return send(method, path, std::move(options));
  } catch (const ElvarinAPIError& error) {
    // Raised as a fresh error: the classified one, and its prose, are dropped.
    folder_error(error)->raise();
  }
}

}  // namespace elvarin::api
