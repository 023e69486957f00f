// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "security/secure_bytes.h"

namespace elvarin::api {

// The module matrix of a QR code. It shows a setup secret, so it is held like
// one: one byte per module in a SecureBytes (wiped when released), copied
// only through clone(). Not thread-safe; the owner serialises access.
class QrCode {
 public:
  // Level M error correction, the smallest version that holds `text`.
  // Fails with core::ValueError "Text does not fit in a QR code." when no
  // version holds it or it contains a NUL, and core::OSError "QR encoding
  // failed." for anything else (errno kept). The encoder's own output is
  // wiped before it is freed.
  static QrCode encode(std::string_view text);

  QrCode(QrCode&&) noexcept = default;
  QrCode& operator=(QrCode&&) noexcept = default;

  QrCode clone() const { return QrCode(size_, modules_.clone()); }

  // Modules per side (17 + 4 × version), without a quiet zone.
  int size() const noexcept { return size_; }
  // Whether the module at (row, column) is dark; core::IndexError outside.
  bool dark(int row, int column) const;

 private:
  QrCode(int size, security::SecureBytes modules) : size_(size), modules_(std::move(modules)) {}

  int size_;
  security::SecureBytes modules_;  // row-major, 1 for dark
};

// A standalone SVG image of the code: a white square with `quiet_zone`
// modules of margin and one black path of horizontal runs, one user unit per
// module, for a host to paint at any scale. Wiped when released like the
// code itself. core::ValueError "Quiet zone must be from 0 to 16 modules."
security::SecureBytes qr_svg(const QrCode& code, int quiet_zone = 4);

}  // namespace elvarin::api
