// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/two_factor/qr_code.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

// The encoder's matrix holds the secret too: wiped before it is freed.
struct QrcodeFree {
  void operator()(QRcode* code) const noexcept {
    if (code->data != nullptr && code->width > 0) {
      const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
      security::zero_buffer(std::span<unsigned char>(code->data, count));
    }
    QRcode_free(code);
  }
};
using QrcodePtr = std::unique_ptr<QRcode, QrcodeFree>;

// Measures, then writes, the same text, so the image goes straight into a
// buffer of its exact size and no growing string leaves copies behind.
struct Measure {
  std::size_t size = 0;
  template <class... Args>
  void operator()(fmt::format_string<Args...> format, Args&&... args) {
    size += fmt::formatted_size(format, std::forward<Args>(args)...);
  }
};

struct Write {
  char* out;
  template <class... Args>
  void operator()(fmt::format_string<Args...> format, Args&&... args) {
    out = fmt::format_to(out, format, std::forward<Args>(args)...);
  }
};

template <class Sink>
void write_svg(const QrCode& code, int quiet_zone, Sink& sink) {
  const int side = code.size() + 2 * quiet_zone;
  sink(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {0} {0}" shape-rendering="crispEdges">)", side);
  sink(R"(<path fill="#ffffff" d="M0 0h{0}v{0}H0z"/><path fill="#000000" d=")", side);
  for (int row = 0; row < code.size(); ++row) {
    int column = 0;
    while (column < code.size()) {
      if (!code.dark(row, column)) {
        ++column;
        continue;
      }
      const int start = column;
      while (column < code.size() && code.dark(row, column)) ++column;
      sink("M{} {}h{}v1h-{}z", start + quiet_zone, row + quiet_zone, column - start, column - start);
    }
  }
  sink(R"("/></svg>)");
}

}  // namespace

QrCode QrCode::encode(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) throw core::ValueError("Text does not fit in a QR code.");
  security::SecureBytes terminated(static_cast<std::int64_t>(text.size() + 1));
  std::copy(text.begin(), text.end(), reinterpret_cast<char*>(terminated.data()));

  errno = 0;
  const QrcodePtr code(
      QRcode_encodeString(reinterpret_cast<const char*>(terminated.data()), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) {
    const int error = errno;
    if (error == ERANGE || error == EINVAL) throw core::ValueError("Text does not fit in a QR code.");
    throw core::OSError("QR encoding failed.", error);
  }
  const int size = code->width;
  security::SecureBytes modules(static_cast<std::int64_t>(size) * size);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    // Bit 0 of each encoder byte is the module's colour; the others are its bookkeeping.
    modules.data()[i] = std::byte{static_cast<unsigned char>(code->data[i] & 1U)};
  }
  return QrCode(size, std::move(modules));
}

bool QrCode::dark(int row, int column) const {
  if (row < 0 || column < 0 || row >= size_ || column >= size_) throw core::IndexError("QR module out of range.");
  return modules_.data()[static_cast<std::size_t>(row) * static_cast<std::size_t>(size_) +
                         static_cast<std::size_t>(column)] != std::byte{0};
}

security::SecureBytes qr_svg(const QrCode& code, int quiet_zone) {
  if (quiet_zone < 0 || quiet_zone > 16) throw core::ValueError("Quiet zone must be from 0 to 16 modules.");
  Measure measure;
  write_svg(code, quiet_zone, measure);
  security::SecureBytes image(static_cast<std::int64_t>(measure.size));
  Write write{reinterpret_cast<char*>(image.data())};
  write_svg(code, quiet_zone, write);
  return image;
}

}  // namespace elvarin::api
