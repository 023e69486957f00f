// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/account_client_pipeline.h"

#include "core/error.h"

namespace elvarin::api {

AccountClientPipeline::AccountClientPipeline(std::shared_ptr<ElvarinClient> client)
    : owner_(std::move(client)), client_(owner_.get()) {
  if (client_ == nullptr) throw core::ValueError("A client is required.");
}

}  // namespace elvarin::api
