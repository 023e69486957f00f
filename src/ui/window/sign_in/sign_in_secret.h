// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "core/wipe.h"

namespace elvarin::ui {

// A password or code as long as one request needs it: wiped (short-string
// buffer included) when forgotten or destroyed. Not copyable, so no copy
// outlives the wipe. Thread: its owner's.
class SignInSecret {
 public:
  SignInSecret() = default;
  explicit SignInSecret(const QString& text) {
    QByteArray bytes = text.toUtf8();
    text_.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    core::wipe_bytes(bytes.data(), static_cast<std::size_t>(bytes.size()));
  }
  SignInSecret(const SignInSecret&) = delete;
  SignInSecret& operator=(const SignInSecret&) = delete;
  ~SignInSecret() { forget(); }

  std::string_view view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }
  void forget() noexcept {
    core::wipe_bytes(text_.data(), text_.capacity());
    text_.clear();
  }

 private:
  std::string text_;
};

}  // namespace elvarin::ui
