// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::core {
struct AppConfig;
}

namespace elvarin::ui {

// The design language's colour tokens: every painter uses only these. The
// tables below are pure and need no running application.
enum class Token : std::size_t {
  bg,
  sidebarBg,
  surface,
  surfaceAlt,
  surfaceHover,
  surfaceSelected,
  border,
  divider,
  textPrimary,
  textSecondary,
  textTertiary,
  accent,
  accentHover,
  accentPressed,
  accentSoft,
  onAccent,
  recording,
  recordingSoft,
  success,
  successSoft,
  successText,
  warning,
  warningSoft,
  warningText,
};
inline constexpr std::size_t kTokenCount = 24;

std::string_view token_name(Token token) noexcept;
std::optional<Token> token_from_name(std::string_view name) noexcept;

// One scheme's colours, each "#" and six upper-case hex digits.
struct Palette {
  std::string_view scheme;  // "light" or "dark"
  std::array<std::string_view, kTokenCount> colors;

  std::string_view operator[](Token token) const noexcept { return colors[static_cast<std::size_t>(token)]; }
};

// "light" or "dark"; any other name gives the light palette.
const Palette& palette(std::string_view scheme) noexcept;
// "dark" for "dark", "light" for every other name.
std::string_view normalise_scheme(std::string_view scheme) noexcept;

// The palette as JSON with sorted keys, ", " and ": ", ASCII only, and the
// first 12 hex digits of its SHA-256: the version that names icon folders.
std::string palette_json(const Palette& palette);
std::string palette_version(const Palette& palette);

// Six stable avatar hues, (light, dark) pairs.
inline constexpr std::size_t kSpeakerHueCount = 6;
struct SpeakerHue {
  std::string_view light;
  std::string_view dark;
};
const std::array<SpeakerHue, kSpeakerHueCount>& speaker_hues() noexcept;

// CRC-32 (zlib's) of the trimmed, fully case-folded label, modulo 6: the same
// on every run and machine, unlike a salted string hash.
std::size_t speaker_hue_index(std::string_view label);
std::string_view speaker_color(std::string_view label, std::string_view scheme = "light");

// WCAG 2 contrast ratio of two "#RRGGBB" or "RRGGBB" colours, 1 to 21.
// Anything else is core::ValueError.
double contrast_ratio(std::string_view first, std::string_view second);

// Comma-separated family lists as the stylesheet writes them; empty where
// the platform keeps the toolkit's native font. Windows is "win32".
std::string_view font_stack(std::string_view platform) noexcept;
std::string_view title_font_stack(std::string_view platform) noexcept;
std::string_view mono_stack(std::string_view platform) noexcept;
// The name the stylesheet builder uses for the platform it runs on.
std::string_view running_platform() noexcept;

// The configured scheme when it is "light" or "dark"; otherwise what the
// detector answers (detect_system_scheme when none is given).
using SchemeDetector = std::string (*)();
std::string resolve_scheme(const core::AppConfig& config, SchemeDetector detect = nullptr);

}  // namespace elvarin::ui
