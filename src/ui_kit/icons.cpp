// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/icons.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <array>
#include <cmath>
#include <cstdlib>
#include <list>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/error.h"
#include "core/files.h"
#include "core/user_folders.h"
#include "ui_kit/applied_scheme.h"

// Resources of a static library register only when something names them.
static void elvarin_init_icon_resources() { Q_INIT_RESOURCE(ui_icons); }

namespace elvarin::ui {
namespace {

constexpr std::array<std::string_view, kIconCount> kIconNames = {
    "mic",
    "mic_off",
    "record",
    "stop",
    "play",
    "pause",
    "search",
    "settings",
    "folder",
    "folder_add",
    "mail_inbox",
    "flag",
    "calendar_ltr",
    "clock",
    "people",
    "person",
    "chevron_down",
    "chevron_up",
    "chevron_right",
    "chevron_left",
    "checkmark",
    "checkmark_circle",
    "arrow_sync",
    "arrow_clockwise",
    "arrow_download",
    "arrow_export",
    "warning",
    "error_circle",
    "info",
    "share",
    "copy",
    "delete",
    "edit",
    "pen",
    "rename",
    "more_horizontal",
    "sparkle",
    "chat",
    "add",
    "dismiss",
    "filter",
    "navigation",
    "panel_left_contract",
    "panel_left_expand",
    "sign_out",
    "lock_closed",
    "shield",
    "cloud",
    "cloud_sync",
    "speaker_2",
    "headphones",
    "star",
    "history",
    "document",
    "document_text",
    "text_bullet_list_square",
    "text_description",
    "eye",
    "eye_off",
    "key",
    "color",
    "paint_brush",
    "book",
    "globe",
    "open",
    "question_circle",
    "mail",
    "building",
    "timer",
    "video",
    "call",
    "desktop",
    "wrench",
    "options",
    "text_grammar_settings",
    "arrow_right",
    "send",
    "lightbulb",
    "list",
    "apps",
    "dark_theme",
    "bug",
};

constexpr std::string_view kNeutralFill = "fill=\"#212121\"";
constexpr std::size_t kCacheLimit = 256;

constexpr Token kRoles[] = {Token::accent,    Token::success,     Token::warning,       Token::onAccent,
                            Token::recording, Token::textPrimary, Token::textSecondary, Token::textTertiary};

// The stylesheet's images: icon, colour token.
constexpr std::pair<std::string_view, Token> kQssIcons[] = {
    {"chevron_down", Token::textSecondary},
    {"chevron_up", Token::textSecondary},
    {"checkmark", Token::onAccent},
    {"dismiss", Token::textSecondary},
};
constexpr int kQssIconSize = 16;

bool valid_color(std::string_view color) {
  if (color.size() != 7 || color.front() != '#') return false;
  for (char c : color.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Least recently used goes first. GUI thread only, like everything it holds.
template <typename Value>
class Lru {
 public:
  const Value* find(const std::string& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->second;
  }

  const Value& put(std::string key, Value value) {
    order_.emplace_front(key, std::move(value));
    index_[std::move(key)] = order_.begin();
    if (order_.size() > kCacheLimit) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return order_.front().second;
  }

 private:
  std::list<std::pair<std::string, Value>> order_;
  std::unordered_map<std::string, typename std::list<std::pair<std::string, Value>>::iterator> index_;
};

Lru<QPixmap>& pixmap_cache() {
  static Lru<QPixmap> cache;
  return cache;
}

Lru<QIcon>& icon_cache() {
  static Lru<QIcon> cache;
  return cache;
}

std::filesystem::path cache_root() {
  const char* configured = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path base;
  if (configured != nullptr && *configured != '\0' && std::filesystem::path(configured).is_absolute()) {
    base = configured;
  } else {
    base = core::home_dir() / ".cache";
  }
  return base / "Elvarin";
}

QByteArray png_bytes(const QPixmap& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return bytes;
}

bool missing_or_empty(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error || size == 0;
}

}  // namespace

std::span<const std::string_view> icon_names() noexcept { return kIconNames; }

bool is_icon_name(std::string_view name) noexcept {
  for (std::string_view known : kIconNames) {
    if (known == name) return true;
  }
  return false;
}

std::string svg(std::string_view name, bool filled) {
  if (!is_icon_name(name)) throw core::KeyError(fmt::format("Unknown icon: {}", name));
  static std::once_flag registered;
  std::call_once(registered, elvarin_init_icon_resources);
  if (name == "record" || name == "stop") filled = true;
  QFile file(QString::fromStdString(fmt::format(":/elvarin/icons/{}_{}.svg", name, filled ? "filled" : "regular")));
  if (!file.open(QIODevice::ReadOnly)) throw core::KeyError(fmt::format("Unknown icon: {}", name));
  return file.readAll().toStdString();
}

std::string tinted_svg(std::string_view name, std::string_view color, bool filled) {
  if (!valid_color(color)) throw core::ValueError("Icon colors must be six-digit RGB hex values");
  std::string text = svg(name, filled);
  const std::string replacement = fmt::format("fill=\"{}\"", color);
  for (std::size_t at = text.find(kNeutralFill); at != std::string::npos;
       at = text.find(kNeutralFill, at + replacement.size())) {
    text.replace(at, kNeutralFill.size(), replacement);
  }
  return text;
}

std::string role_color(std::string_view role, const Palette* palette) {
  const std::optional<Token> token = token_from_name(role);
  bool known = false;
  for (Token candidate : kRoles) known = known || (token && *token == candidate);
  if (!known) throw core::ValueError(fmt::format("Unknown icon role: {}", role));
  const Palette& colours = palette != nullptr ? *palette : current_palette();
  return std::string(colours[*token]);
}

QPixmap pixmap(std::string_view name, std::string_view color, int size, bool filled, double device_pixel_ratio) {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    throw core::RuntimeError("Icon rendering requires a QGuiApplication");
  }
  if (size <= 0 || !std::isfinite(device_pixel_ratio) || device_pixel_ratio <= 0) {
    throw core::ValueError("Icon size and device pixel ratio must be positive");
  }
  const std::string key = fmt::format("{}\n{}\n{}\n{}\n{}", name, color, size, filled, device_pixel_ratio);
  if (const QPixmap* cached = pixmap_cache().find(key)) return *cached;

  const std::string text = tinted_svg(name, color, filled);
  QSvgRenderer renderer(QByteArray::fromStdString(text));
  if (!renderer.isValid()) throw core::ValueError(fmt::format("Invalid SVG icon: {}", name));
  const int edge = static_cast<int>(std::ceil(size * device_pixel_ratio));
  QPixmap image(edge, edge);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, edge, edge));
    painter.end();
  }
  image.setDevicePixelRatio(device_pixel_ratio);
  return pixmap_cache().put(key, image);
}

QIcon icon(std::string_view name, std::string_view color, int size, bool filled) {
  const std::string key = fmt::format("{}\n{}\n{}\n{}", name, color, size, filled);
  if (const QIcon* cached = icon_cache().find(key)) return *cached;
  QIcon result;
  for (double ratio : {1.0, 1.5, 2.0}) result.addPixmap(pixmap(name, color, size, filled, ratio));
  return icon_cache().put(key, result);
}

QIcon themed_icon(std::string_view name, std::string_view role, int size, bool filled) {
  return icon(name, role_color(role), size, filled);
}

std::filesystem::path qss_icon_folder(std::string_view scheme) {
  const std::string_view folder = normalise_scheme(scheme);
  return cache_root() / "elvarin-icons" / std::string(folder) / palette_version(palette(scheme));
}

IconFiles qss_icon_urls(std::string_view scheme) noexcept {
  try {
    const Palette& colours = palette(scheme);
    const std::filesystem::path folder = qss_icon_folder(scheme);
    core::ensure_private_directory(folder);
    IconFiles files;
    for (const auto& [name, token] : kQssIcons) {
      for (const auto& [ratio, suffix] : {std::pair{1.0, ""}, std::pair{2.0, "@2x"}}) {
        const std::filesystem::path file = folder / fmt::format("{}{}.png", name, suffix);
        if (!missing_or_empty(file)) continue;
        const QByteArray bytes = png_bytes(pixmap(name, colours[token], kQssIconSize, false, ratio));
        if (bytes.isEmpty()) return {};
        core::atomic_write_bytes(file, std::string_view(bytes.constData(), bytes.size()), 0600);
      }
      files.emplace(std::string(name),
                    std::filesystem::absolute(folder / fmt::format("{}.png", name)).generic_string());
    }
    return files;
  } catch (...) {
    return {};  // the stylesheet then draws its own marks
  }
}

}  // namespace elvarin::ui
