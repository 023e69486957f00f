// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/format.h>

#include <utility>

#include "api/request_helpers.h"
#include "api/routes/content_routes.h"
#include "core/unicode.h"

namespace elvarin::api {
namespace {

std::string style_path(std::string_view style_id) {
  return fmt::format("/v1/note-styles/{}", path_segment(style_id, "style_id"));
}

std::string folder_path(std::string_view folder_id) {
  return fmt::format("/v1/folders/{}", path_segment(folder_id, "folder_id"));
}

ContentRequest json_request(std::string method, std::string path, core::json::Value body,
                            std::optional<std::uint64_t> boundary = std::nullopt) {
  ContentRequest request{std::move(method), std::move(path), {}};
  request.options.json = std::move(body);
  request.options.credential_boundary = boundary;
  return request;
}

}  // namespace

std::vector<NoteStyle> ContentRoutes::note_styles() {
  return decode_note_styles_response(send_json({"GET", "/v1/note-styles", {}}));
}

NoteStyleDraft ContentRoutes::generate_note_style(std::string_view description,
                                                  const std::optional<std::string>& sample_notes,
                                                  std::optional<std::uint64_t> boundary) {
  const bool described = !core::unicode::trim(description).empty();
  const bool sampled = sample_notes && !core::unicode::trim(*sample_notes).empty();
  if (!described && !sampled) throw core::ValueError(std::string(kNoteStyleDescriptionRequired));
  core::json::Value body = core::json::Value::object();
  body["description"] = std::string(description);
  body["sample_notes"] = sample_notes ? core::json::Value(*sample_notes) : core::json::Value();
  return NoteStyleDraft::from_dict(
      send_json(json_request("POST", "/v1/note-styles/generate", std::move(body), boundary)));
}

NoteStyle ContentRoutes::create_note_style(std::string_view name, std::string_view instructions, bool is_default,
                                           std::optional<std::uint64_t> boundary) {
  core::json::Value body = core::json::Value::object();
  body["name"] = std::string(name);
  body["instructions"] = std::string(instructions);
  body["is_default"] = is_default;
  return NoteStyle::from_dict(send_json(json_request("POST", "/v1/note-styles", std::move(body), boundary)));
}

NoteStyle ContentRoutes::update_note_style(std::string_view style_id, const NoteStylePatch& patch) {
  core::json::Value body = core::json::Value::object();
  put_field(body, "name", patch.name);
  put_field(body, "instructions", patch.instructions);
  put_field(body, "is_default", patch.is_default);
  return NoteStyle::from_dict(send_json(json_request("PATCH", style_path(style_id), std::move(body))));
}

void ContentRoutes::delete_note_style(std::string_view style_id) {
  context_.send({"DELETE", style_path(style_id), {}});
}

std::vector<RemoteFolder> ContentRoutes::folders() {
  return decode_folders_response(send_json({"GET", "/v1/folders", {}}));
}

RemoteFolder ContentRoutes::create_folder(std::string_view name, std::optional<std::uint64_t> boundary) {
  core::json::Value body = core::json::Value::object();
  body["name"] = std::string(name);
  return decode_folder(send_json(json_request("POST", "/v1/folders", std::move(body), boundary)));
}

RemoteFolder ContentRoutes::update_folder(std::string_view folder_id, std::string_view name,
                                          std::optional<std::uint64_t> boundary) {
  core::json::Value body = core::json::Value::object();
  body["name"] = std::string(name);
  return decode_folder(send_json(json_request("PATCH", folder_path(folder_id), std::move(body), boundary)));
}

void ContentRoutes::delete_folder(std::string_view folder_id) { context_.send({"DELETE", folder_path(folder_id), {}}); }

}  // namespace elvarin::api
