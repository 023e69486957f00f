// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/theme.h"

#include <boost/crc.hpp>
#include <cmath>
#include <string>

#include "core/config/app_config.h"
#include "core/error.h"
#include "core/json/json.h"
#include "core/sha256.h"
#include "core/unicode.h"
#include "ui_kit/theme_runtime.h"

namespace elvarin::ui {
namespace {

constexpr std::array<std::string_view, kTokenCount> kTokenNames = {
    "bg",          "sidebarBg",     "surface",     "surfaceAlt",    "surfaceHover", "surfaceSelected",
    "border",      "divider",       "textPrimary", "textSecondary", "textTertiary", "accent",
    "accentHover", "accentPressed", "accentSoft",  "onAccent",      "recording",    "recordingSoft",
    "success",     "successSoft",   "successText", "warning",       "warningSoft",  "warningText",
};

constexpr Palette kLight{"light",
                         {"#F2F4F7", "#EAEEF3", "#FFFFFF", "#EDF0F4", "#F4F6F9", "#E4ECFB", "#D5DCE5", "#E6EAF0",
                          "#1A1A1A", "#5A6673", "#707A87", "#2563EB", "#1D4ED8", "#1E40AF", "#DBE7FF", "#FFFFFF",
                          "#DC2626", "#FDE2E2", "#16A34A", "#DCF5E4", "#166534", "#D97706", "#FCEBD3", "#92400E"}};

constexpr Palette kDark{"dark",
                        {"#0E141B", "#0B1016", "#181F27", "#1E2630", "#202932", "#1F2D45", "#2C3640", "#232D37",
                         "#E8EAED", "#97A1AD", "#6F7B88", "#5B8DEF", "#7BA5F2", "#4A7BE0", "#1A2842", "#0E141B",
                         "#EF4444", "#3A1A1A", "#4ADE80", "#14301F", "#86EFAC", "#FBBF24", "#3A2A0D", "#FCD34D"}};

constexpr std::array<SpeakerHue, kSpeakerHueCount> kHues = {{
    {"#3B6FB0", "#6E9BD0"},
    {"#3F7D82", "#6BAEB4"},
    {"#6B5B95", "#9081B8"},
    {"#7A6B4F", "#A39272"},
    {"#5C7C9E", "#7FA3C8"},
    {"#6E7B8C", "#98A4B3"},
}};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double relative_luminance(std::string_view colour) {
  if (!colour.empty() && colour.front() == '#') colour.remove_prefix(1);
  if (colour.size() != 6) throw core::ValueError("Colors must be six-digit RGB hex values");
  double channels[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hex_digit(colour[2 * i]);
    const int low = hex_digit(colour[2 * i + 1]);
    if (high < 0 || low < 0) throw core::ValueError("Colors must be six-digit RGB hex values");
    const double value = (high * 16 + low) / 255.0;
    channels[i] = value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}

}  // namespace

std::string_view token_name(Token token) noexcept { return kTokenNames[static_cast<std::size_t>(token)]; }

std::optional<Token> token_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    if (kTokenNames[i] == name) return static_cast<Token>(i);
  }
  return std::nullopt;
}

const Palette& palette(std::string_view scheme) noexcept { return scheme == "dark" ? kDark : kLight; }

std::string_view normalise_scheme(std::string_view scheme) noexcept { return scheme == "dark" ? "dark" : "light"; }

std::string palette_json(const Palette& palette) {
  core::json::Value object = core::json::Value::object();
  for (std::size_t i = 0; i < kTokenCount; ++i) object[std::string(kTokenNames[i])] = std::string(palette.colors[i]);
  core::json::DumpOptions options;
  options.sort_keys = true;
  options.ensure_ascii = true;
  options.item_separator = ", ";
  options.key_separator = ": ";
  return core::json::dump(object, options);
}

std::string palette_version(const Palette& palette) { return core::sha256_hex(palette_json(palette)).substr(0, 12); }

const std::array<SpeakerHue, kSpeakerHueCount>& speaker_hues() noexcept { return kHues; }

std::size_t speaker_hue_index(std::string_view label) {
  const std::u32string folded = core::unicode::casefold(core::unicode::trim(core::unicode::decode_lenient(label)));
  const std::string bytes = core::unicode::encode(folded);
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum() % kSpeakerHueCount;
}

std::string_view speaker_color(std::string_view label, std::string_view scheme) {
  const SpeakerHue& hue = kHues[speaker_hue_index(label)];
  return scheme == "dark" ? hue.dark : hue.light;
}

double contrast_ratio(std::string_view first, std::string_view second) {
  const double a = relative_luminance(first);
  const double b = relative_luminance(second);
  const double lighter = a > b ? a : b;
  const double darker = a > b ? b : a;
  return (lighter + 0.05) / (darker + 0.05);
}

std::string_view font_stack(std::string_view platform) noexcept {
  return platform == "win32" ? R"("Segoe UI Variable Text", "Segoe UI")" : "";
}

std::string_view title_font_stack(std::string_view platform) noexcept {
  return platform == "win32" ? R"("Segoe UI Variable Display", "Segoe UI")" : "";
}

std::string_view mono_stack(std::string_view platform) noexcept {
  return platform == "win32" ? R"("Cascadia Mono", "Consolas")" : R"("SF Mono", "Menlo")";
}

std::string_view running_platform() noexcept {
#if defined(_WIN32)
  return "win32";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string resolve_scheme(const core::AppConfig& config, SchemeDetector detect) {
  if (config.theme == "light" || config.theme == "dark") return config.theme;
  return detect != nullptr ? detect() : detect_system_scheme();
}

}  // namespace elvarin::ui
