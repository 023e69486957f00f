// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

#include "api/client/client_types.h"
#include "api/session/credential_state.h"
#include "api/session/token_store.h"
#include "core/json/json.h"

namespace elvarin::api {

// What the account and sign-in routes need of the client: its request
// pipeline, its answer decoder, its session coordinator and token store,
// and the account binding it keeps. The client adapter forwards to one
// client object; tests provide a scripted fake.
//
// Thread: one object serves one thread, like the client it stands for.
// The coordinator behind credential_state() is shared between clones.
class AccountRoutePipeline {
 public:
  virtual ~AccountRoutePipeline() = default;

  // The canonical service origin: part of every continuation key.
  virtual const std::string& base_url() const = 0;
  // Safe from any thread: the coordinator locks itself.
  virtual CredentialState& credential_state() const = 0;
  virtual TokenStore& token_store() = 0;

  // One call of the request pipeline. Returns a 2xx answer; any other
  // status raises the routed backend error, a transport failure its own
  // error. The options are only borrowed: the caller wipes any secret in
  // them once the call returns.
  virtual Response request(std::string_view method, std::string_view path, const RequestOptions& options) = 0;

  // The body of a 2xx answer, strictly decoded at the answer's ceiling;
  // 204 or an empty body gives an empty object.
  virtual core::json::Value json(const Response& response) = 0;

  // Records which account the client is signed in to, and under which boundary.
  virtual void set_account_binding(AccountBinding binding) = 0;
};

}  // namespace elvarin::api
