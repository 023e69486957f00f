// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/words_reveal.h"

#include <utility>

namespace elvarin::ui {

std::shared_ptr<const RevealToken> RevealTokens::issue(RevealToken token) {
  stored_ = std::make_shared<const RevealToken>(std::move(token));
  return stored_;
}

bool RevealTokens::consume(const std::shared_ptr<const RevealToken>& presented, RevealTarget target,
                           const RevealContext& context) {
  const std::shared_ptr<const RevealToken> taken = std::exchange(stored_, nullptr);
  if (!presented || presented != taken) return false;
  const RevealToken& token = *presented;
  return context.account && !context.account->empty() && token.target == target && token.account == *context.account &&
         token.account == context.screen_account && token.generation == context.generation &&
         token.exposure == context.exposure && token.reauthenticated && context.screen_open && !context.screen_busy &&
         !context.shutdown && !context.hard_block;
}

void RevealTokens::drop(RevealTarget target) {
  if (stored_ && stored_->target == target) stored_.reset();
}

std::ostream& operator<<(std::ostream& out, RevealTarget target) {
  return out << (target == RevealTarget::FIRST_RUN ? "first_run" : "settings");
}

}  // namespace elvarin::ui
