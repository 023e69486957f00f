// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/fetch_update.h"

#include <string>

#include "api/strict_json.h"
#include "core/url.h"
#include "update/semantic_version.h"
#include "update/update_error.h"
#include "update/update_http.h"

namespace elvarin::update {
namespace {

class ManifestHandler final : public net::ResponseHandler {
 public:
  net::BodyDecision on_head(const net::ResponseHead& head) override {
    if (head.status == 204) {
      no_update_ = true;
      return net::BodyDecision::kStop;
    }
    if (head.status != 200) throw UpdateError(std::string(kManifestStatus));
    if (!is_identity_encoded(head)) throw unexpected_encoding("manifest");
    return net::BodyDecision::kContinue;
  }

  net::BodyDecision on_body(std::string_view chunk) override {
    if (chunk.size() > kMaxManifestBytes - body_.size()) throw exceeded_safe_size("manifest");
    body_.append(chunk);
    return net::BodyDecision::kContinue;
  }

  bool no_update() const noexcept { return no_update_; }
  const std::string& body() const noexcept { return body_; }

 private:
  bool no_update_ = false;
  std::string body_;
};

std::string checked_origin(std::string_view service_url) {
  while (!service_url.empty() && service_url.back() == '/') service_url.remove_suffix(1);
  const auto parts = core::split_url(service_url);
  const bool https = parts && parts->scheme == "https";
  const bool loopback = parts && (parts->host == "127.0.0.1" || parts->host == "localhost");
  if (!https && !loopback) throw UpdateError(std::string(kCheckNeedsHttps));
  return std::string(service_url);
}

}  // namespace

std::optional<UpdateManifest> fetch_update(std::string_view service_url, std::string_view current_version,
                                           net::HttpTransport* transport) {
  try {
    const std::string origin = checked_origin(service_url);
    TransportLease lease(transport);
    ManifestHandler handler;
    lease.transport().send(update_get(origin + std::string(kReleasesPath), kManifestTimeout), handler);
    if (handler.no_update()) return std::nullopt;
    const auto manifest =
        UpdateManifest::from_dict(api::strict_json_value(handler.body(), static_cast<long long>(kMaxManifestBytes)));
    if (!is_newer(manifest.version, current_version)) return std::nullopt;
    return manifest;
  } catch (const UpdateError&) {
    throw;
  } catch (const std::exception&) {
    throw UpdateError(std::string(kCheckFailed));
  }
}

}  // namespace elvarin::update
