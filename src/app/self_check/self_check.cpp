// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/self_check/self_check.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QThread>
#include <QWidget>
#include <QtGlobal>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <typeinfo>

#include "app/quit/accepted_quit_coordinator.h"
#include "app/quit/worker_threads.h"
#include "app/self_check/probe_files.h"
#include "app/self_check/tracking_vault.h"
#include "app/ui/message_boxes.h"
#include "ask/note_sample_extraction.h"
#include "audio/to_16k_mono.h"
#include "core/config/app_config.h"
#include "core/files.h"
#include "core/json/json.h"
#include "crypto/base64url.h"
#include "crypto/wordlist.h"
#include "document_export/document_model.h"
#include "document_export/export_snapshot.h"
#include "document_export/pdf_writer.h"
#include "document_export/word_writer.h"
#include "elvarin/build_settings.h"
#include "net/ca_bundle.h"
#include "net/websocket_connector.h"
#include "net/websocket_tls.h"
#include "security/aes_gcm.h"
#include "security/keyring_vault.h"
#include "security/secret_service_backend.h"
#include "security/secure_random.h"
#include "security/vault_selection.h"
#include "storage/encrypted_meeting_store.h"
#include "ui_kit/icons.h"
#include "ui_kit/theme_runtime.h"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToolkitArgument = "Elvarin-frozen-runtime-smoke";
constexpr std::string_view kTranscriptText = "synthetic-frozen-smoke-transcript";
constexpr std::string_view kExportProbe = "elvarin frozen export probe";
constexpr std::string_view kMeetingId = "frozen-smoke-meeting";
constexpr std::string_view kMeetingTitle = "Synthetic smoke";
constexpr std::string_view kMeetingStart = "2026-01-01T00:00:00+00:00";
constexpr std::string_view kMeetingEnd = "2026-01-01T00:00:01+00:00";
// How long the window's accepted quit may take to finish its teardown.
constexpr std::chrono::seconds kQuitTeardownLimit{10};
// The AES-GCM probe's key protects nothing; any fixed value serves.
constexpr std::array<unsigned char, 32> kProbeKey = {0x45, 0x6c, 0x76, 0x61, 0x72, 0x69, 0x6e, 0x2d, 0x66, 0x72, 0x6f,
                                                     0x7a, 0x65, 0x6e, 0x2d, 0x73, 0x6d, 0x6f, 0x6b, 0x65, 0x2d, 0x6b,
                                                     0x65, 0x79, 0x2d, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36};

double elapsed_ms(Clock::time_point since) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
  return std::round(ms * 100.0) / 100.0;
}

// The function's bare name out of a compiler's signature text.
std::string bare_function_name(std::string_view signature) {
  std::string_view head = signature.substr(0, signature.find('('));
  const std::size_t space = head.rfind(' ');
  if (space != std::string_view::npos) head = head.substr(space + 1);
  const std::size_t scope = head.rfind("::");
  if (scope != std::string_view::npos) head = head.substr(scope + 2);
  return head.empty() ? std::string("unknown") : std::string(head);
}

std::string failure_class(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::Error& error) {
    return std::string(error.type_token());
  } catch (const std::exception& error) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status),
                                                std::free);
    std::string text = status == 0 && name ? std::string(name.get()) : std::string(typeid(error).name());
    const std::size_t scope = text.rfind("::");
    return scope == std::string::npos ? text : text.substr(scope + 2);
  } catch (...) {
    return "UnknownError";
  }
}

// Sets an environment variable for the life of the guard, then restores it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = std::string(old);
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A new private folder under the system's temporary folder, removed with
// the guard (a failure to remove is reported by remove()).
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw core::OSError("A temporary folder could not be created.", errno);
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const fs::path& path() const noexcept { return path_; }

  void remove() {
    std::error_code error;
    fs::remove_all(path_, error);
    if (error || fs::exists(path_)) throw core::OSError("A temporary folder could not be removed.", error.value());
    path_.clear();
  }

 private:
  fs::path path_;
};

// A loopback socket bound to a port of the system's choosing, listening
// with a backlog of one and accepting nothing.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw core::OSError("The loopback socket could not be opened.", errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      const int saved = errno;
      close();
      throw core::OSError("The loopback socket could not be bound.", saved);
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const noexcept { return port_; }
  void close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string without_whitespace(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out.push_back(c);
  }
  return out;
}

bool blank(std::string_view text) { return without_whitespace(text).empty(); }

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw core::OSError("A probe file could not be written.", 0);
}

std::string random_uuid4_hex() {
  std::vector<std::byte> bytes = security::random_bytes(16);
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::byte b : bytes) {
    out.push_back(kHex[std::to_integer<int>(b) >> 4]);
    out.push_back(kHex[std::to_integer<int>(b) & 0x0F]);
  }
  return out;
}

void write_report(const core::json::Value& report) noexcept {
  try {
    const char* raw = std::getenv(std::string(kSelfCheckReportVariable).c_str());
    if (raw == nullptr) return;
    std::string destination(raw);
    const std::size_t first = destination.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return;
    destination = destination.substr(first, destination.find_last_not_of(" \t\r\n\f\v") - first + 1);
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    out << core::json::dump(report, core::json::indented(2, true)) << '\n';
  } catch (...) {
    // A report that cannot be written changes nothing but the report.
  }
}

class SelfCheck {
 public:
  explicit SelfCheck(const WindowFactory& window) : window_factory_(window) {}

  int run() {
    started_ = Clock::now();
    int code = 0;
    try {
      step("check_window_display", [this] { check_window_display(); });
      step("load_facilities", [this] { load_facilities(); });
      step("check_application", [this] { check_application(); });
      step("check_resampler", [this] { check_resampler(); });
      step("check_aes_gcm", [this] { check_aes_gcm(); });
      step("check_entry_points", [this] { check_entry_points(); });
      step("check_certificate_set", [this] { check_certificate_set(); });
      step("check_development_vault", [this] { check_development_vault(); });
      step("check_note_sample_parsers", [this] { check_note_sample_parsers(); });
      step("check_word_list", [this] { check_word_list(); });
      step("check_platform", [this] { check_platform(); });
      report_["status"] = "ok";
      report_["self_check_total_ms"] = elapsed_ms(started_);
    } catch (...) {
      failure_ = std::current_exception();
    }
    quit_application();
    if (failure_) {
      code = 1;
      write_report(failure_report());
    } else {
      write_report(sorted(report_));
    }
    return code;
  }

 private:
  // The caller's line and function come from builtins in default arguments,
  // which both compilers evaluate at the call: clang 14 lacks the builtin
  // libstdc++'s std::source_location is made of.

  // Runs one check; the innermost step that fails names the location.
  template <class Body>
  void step(const char* name, Body&& body, int line = __builtin_LINE()) {
    try {
      body();
    } catch (...) {
      if (!where_) where_ = std::string(name) + ":" + std::to_string(line);
      throw;
    }
  }

  void require(bool condition, const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) {
    if (condition) return;
    where_ = bare_function_name(function) + ":" + std::to_string(line);
    throw SelfCheckError("A self-check condition did not hold.");
  }

  // Runs a clean-up on the way out; its failure fails a passing check.
  template <class Body>
  void cleanup(const char* name, Body&& body, int line = __builtin_LINE()) noexcept {
    try {
      body();
    } catch (...) {
      if (!failure_) {
        failure_ = std::current_exception();
        if (!where_) where_ = std::string(name) + ":" + std::to_string(line);
      }
    }
  }

  core::json::Value failure_report() const {
    core::json::Value report = core::json::Value::object();
    report["error_class"] = failure_ ? failure_class(failure_) : std::string("UnknownError");
    report["error_where"] = where_.value_or("unknown:0");
    report["status"] = "failed";
    return report;
  }

  static core::json::Value sorted(const core::json::Value& report) {
    std::map<std::string, core::json::Value> ordered;
    for (const auto& [key, value] : report.items()) ordered.emplace(key, value);
    core::json::Value out = core::json::Value::object();
    for (const auto& [key, value] : ordered) out[key] = value;
    return out;
  }

  // No visible window and no display unless the caller chose a platform;
  // a chosen platform that has no display fails here, before the toolkit
  // would end the process.
  void check_window_display() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen == nullptr || *chosen == '\0') ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string platform = std::getenv("QT_QPA_PLATFORM");
    const std::string first = platform.substr(0, platform.find_first_of(";:"));
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (first == "xcb") require(display != nullptr && *display != '\0');
    if (first == "wayland") require(wayland != nullptr && *wayland != '\0');
  }

  void load_facilities() {
    require(OPENSSL_init_ssl(0, nullptr) == 1);
    ca_bundle_ = net::shipped_ca_bundle();
    connector_ = std::make_unique<net::BeastWebSocketConnector>(net::BeastWebSocketConnectorOptions{});
    report_["openssl_version"] = std::string(OpenSSL_version(OPENSSL_VERSION_STRING));
    report_["sqlite_version"] = std::string(sqlite3_libversion());
    report_["qt_version"] = std::string(qVersion());
    report_["self_check_loaded_ms"] = elapsed_ms(started_);
  }

  void check_application() {
    if (QCoreApplication* existing = QCoreApplication::instance()) {
      app_ = qobject_cast<QApplication*>(existing);
    } else {
      toolkit_argument_ = std::string(kToolkitArgument);
      toolkit_argv_ = {toolkit_argument_.data(), nullptr};
      owned_app_ = std::make_unique<QApplication>(toolkit_argc_, toolkit_argv_.data());
      app_ = owned_app_.get();
    }
    require(app_ != nullptr);
    QCoreApplication::setApplicationName(QStringLiteral("Elvarin"));
    QCoreApplication::setOrganizationName(QStringLiteral("Elvarin"));
  }

  void check_resampler() {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 32; ++i) {
      for (const std::int16_t value : {0, 1000, -1000, 500, -500, 0}) samples.push_back(value);
    }
    const audio::Samples converted = audio::to_16k_mono(std::span<const std::int16_t>(samples), 48000, 1);
    require(!converted.empty());
  }

  void check_aes_gcm() {
    const std::array<std::byte, 12> nonce{};
    const auto* key = reinterpret_cast<const std::byte*>(kProbeKey.data());
    const std::vector<std::byte> sealed =
        security::aes_gcm_seal(std::span<const std::byte>(key, kProbeKey.size()), nonce, "", "elvarin-smoke");
    require(!sealed.empty());
  }

  void check_entry_points() {
    require(static_cast<bool>(window_factory_));
    require(connector_ != nullptr);
  }

  // The live socket's CA set is the one shipped in this installation and
  // loads with at least one certificate.
  void check_certificate_set() {
    require(ca_bundle_.has_value());
    const fs::path bundle = fs::weakly_canonical(*ca_bundle_);
    const fs::path root = fs::weakly_canonical(fs::read_symlink("/proc/self/exe")).parent_path().parent_path();
    const auto [end, ignored] = std::mismatch(root.begin(), root.end(), bundle.begin(), bundle.end());
    require(end == root.end());
    net::WebSocketTls tls(bundle);
    X509_STORE* store = SSL_CTX_get_cert_store(tls.context().native_handle());
    require(store != nullptr);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    int certificates = 0;
    for (int i = 0; objects != nullptr && i < sk_X509_OBJECT_num(objects); ++i) {
      if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++certificates;
    }
    require(certificates > 0);
    report_["tls_trust"] = "shipped-mozilla-ca-bundle";
  }

  // A packaged build never falls back to the file vault, opt-in or not; a
  // development build never does so without its explicit opt-in.
  void check_development_vault() {
    const std::exception_ptr unavailable = std::make_exception_ptr(security::KeyVaultUnavailable(0));
    bool refused = false;
    try {
      (void)security::choose_vault(
          unavailable, build::kPackagedBuild ? std::optional<std::string_view>("1") : std::optional<std::string_view>(),
          build::kPackagedBuild);
    } catch (const core::RuntimeError&) {
      refused = true;
    }
    require(refused);
    report_["development_file_vault"] = build::kPackagedBuild ? "excluded" : "refused-without-opt-in";
  }

  void check_note_sample_parsers() {
    document_export::Document document;
    document.sections.push_back({"", {document_export::Paragraph{"elvarin frozen docx probe"}}});
    const std::vector<std::uint8_t> docx = document_export::render_docx(document);
    require(!docx.empty());
    report_["note_sample_parsers"] = "poppler+libzip-libxml2+libgsf";

    TemporaryFolder folder(kSelfCheckSamplesPrefix);
    write_file(folder.path() / "probe.docx", std::string_view(reinterpret_cast<const char*>(docx.data()), docx.size()));
    write_file(folder.path() / "probe.pdf", synthetic_pdf("elvarin frozen pdf probe"));
    write_file(folder.path() / "probe.msg",
               synthetic_compound_file({{"__substg1.0_0037001F", utf16le("elvarin frozen msg subject")},
                                        {"__substg1.0_1000001F", utf16le("elvarin frozen msg body")}}));
    std::vector<ask::ExtractedDocument> extracted;
    for (const char* name : {"probe.pdf", "probe.docx", "probe.msg"}) {
      extracted.push_back(ask::extract_text(folder.path() / name));
      require(!blank(extracted.back().text));
    }
    const ask::AssembledSamples assembled = ask::assemble_samples(extracted);
    require(assembled.total_chars > 0 && !blank(assembled.text));
    folder.remove();
    report_["note_sample_extraction"] = "pdf+docx+msg-round-trip";
  }

  // The list this installation ships (the first candidate present) must be
  // the pinned one; a changed list is never passed over for another copy.
  void check_word_list() {
    std::optional<fs::path> shipped;
    for (const fs::path& candidate : crypto::wordlist_candidates(crypto::wordlist_roots())) {
      std::error_code error;
      if (fs::is_regular_file(candidate, error)) {
        shipped = candidate;
        break;
      }
    }
    if (!shipped) throw FrozenWordlistError("The recovery word list is missing.");
    const std::string bytes = core::read_bytes_bounded(*shipped, crypto::MAX_WORDLIST_BYTES + 1);
    if (crypto::wordlist_digest(bytes) != crypto::WORDLIST_SHA256) {
      throw FrozenWordlistError("The recovery word list does not match its pinned digest.");
    }
    report_["bundled_recovery_wordlist"] = "resolved";
  }

  // The Secret Service under a throwaway service name, then the isolated
  // desktop over it; whatever fails, what was written there is erased.
  void check_platform() {
    report_["audio_runtime"] = "portaudio+pulseaudio";
    security::require_usable_secret_service();
    const std::string service = std::string(kSelfCheckVaultPrefix) + random_uuid4_hex();
    auto tracking = std::make_shared<TrackingVault>(std::make_shared<security::KeyringVault>(service));
    std::exception_ptr failure;
    try {
      step("check_credential_vault", [&] { check_credential_vault(*tracking); });
      step("check_isolated_desktop", [&] { check_isolated_desktop(tracking); });
    } catch (...) {
      failure = std::current_exception();
    }
    cleanup("cleanup_vault", [&] { tracking->cleanup(); });
    if (failure) std::rethrow_exception(failure);
    report_["credential_vault"] = "secret-service";
  }

  void check_credential_vault(TrackingVault& vault) {
    // Fresh for each run: a value left from an earlier run can never pass.
    const security::SecureBytes probe = crypto::encode_base64url_secret(security::random_bytes(32));
    vault.set_secret(kSelfCheckProbeName, probe.text());
    const std::optional<security::SecureBytes> read = vault.get_secret(kSelfCheckProbeName);
    require(read.has_value() && read->text() == probe.text());
    vault.delete_secret(kSelfCheckProbeName);
  }

  void check_isolated_desktop(const std::shared_ptr<TrackingVault>& vault) {
    TemporaryFolder folder(kSelfCheckDesktopPrefix);
    {
      const fs::path root = folder.path();
      for (const char* name : {"config", "data", "home", "cache", "state", "share"}) fs::create_directory(root / name);
      // Every save, the window's own included, lands in the temporary folder.
      ScopedVariable home("HOME", (root / "home").string());
      ScopedVariable config_home("XDG_CONFIG_HOME", (root / "config").string());
      ScopedVariable data_home("XDG_DATA_HOME", (root / "share").string());
      ScopedVariable state_home("XDG_STATE_HOME", (root / "state").string());
      ScopedVariable cache_home("XDG_CACHE_HOME", (root / "cache").string());

      LoopbackListener loopback;
      core::AppConfig config = check_configuration(root, loopback.port());
      std::shared_ptr<storage::MeetingStore> store = check_encrypted_store(*vault, root / "data");
      step("check_main_window", [&] { check_main_window(config, vault, store); });
      loopback.close();
      report_["loopback"] = "bound";
      step("check_document_export", [&] { check_document_export(root); });
    }
    folder.remove();
  }

  core::AppConfig check_configuration(const fs::path& root, int port) {
    const fs::path file = core::AppConfig::config_path();
    require(file.parent_path().parent_path() == root / "config");
    core::AppConfig config;
    config.data_dir = (root / "data").string();
    config.server_url = "http://127.0.0.1:" + std::to_string(port);
    config.meeting_detection_enabled = false;
    config.save(file);
    core::AppConfig loaded = core::AppConfig::load(file);
    require(loaded.to_dict() == config.to_dict());
    loaded.save();
    const core::AppConfig again = core::AppConfig::load();
    require(again.to_dict() == loaded.to_dict());
    report_["configuration"] = "isolated-round-trip";
    return loaded;
  }

  std::shared_ptr<storage::MeetingStore> check_encrypted_store(security::KeyVault& vault, const fs::path& data) {
    core::Meeting meeting;
    meeting.id = kMeetingId;
    meeting.title = kMeetingTitle;
    meeting.started_at = kMeetingStart;
    meeting.ended_at = kMeetingEnd;
    meeting.source = "synthetic";
    meeting.notes_mode = "cloud";
    meeting.transcript.language = "en";
    meeting.transcript.duration = 1.0;
    meeting.transcript.segments.emplace_back("Speaker", 0.0, 1.0, kTranscriptText);
    {
      storage::EncryptedMeetingStore first(vault, data);
      first.save(meeting);
    }
    // Neither the database nor its journal may hold the transcript in plain form.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data)) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = core::read_bytes_bounded(entry.path(), 256LL * 1024 * 1024);
      require(bytes.find(kTranscriptText) == std::string::npos);
    }
    auto second = std::make_shared<storage::EncryptedMeetingStore>(vault, data);
    const std::optional<core::Meeting> read = second->get(kMeetingId);
    require(read.has_value() && !read->transcript.segments.empty() &&
            read->transcript.segments.front().text == kTranscriptText);
    second->wipe_local_data();
    report_["encrypted_store"] = "aes-256-gcm-round-trip";
    return second;
  }

  void check_main_window(core::AppConfig& config, const std::shared_ptr<TrackingVault>& vault,
                         const std::shared_ptr<storage::MeetingStore>& store) {
    std::unique_ptr<MessageBoxes> boxes = make_stderr_message_boxes();
    const Clock::time_point before = Clock::now();
    WindowContext context{config, vault, store, core::Policy{}, *boxes, QIcon()};
    std::unique_ptr<DesktopWindow> window = window_factory_(context);
    require(window != nullptr && window->widget() != nullptr);
    std::exception_ptr failure;
    try {
      window->show_main_window();
      for (const char* scheme : {"light", "dark"}) {
        config.theme = scheme;
        (void)ui::apply_theme(*app_, config);
        require(!ui::pixmap("mic", "#212121").isNull());
        QCoreApplication::processEvents();
      }
      QCoreApplication::processEvents();
      report_["main_window_show_events_ms"] = elapsed_ms(before);
    } catch (...) {
      failure = std::current_exception();
    }
    cleanup("close_main_window", [&] { close_main_window(*window); });
    window.reset();
    if (failure) std::rethrow_exception(failure);
    report_["main_window"] = "created-and-closed";
    report_["theme"] = "light-dark-and-svg";
  }

  // The accepted quit, as the user's Quit runs it, then its teardown to the end.
  void close_main_window(DesktopWindow& window) {
    require(window.request_quit());
    QCoreApplication::processEvents();
    const Clock::time_point deadline = Clock::now() + kQuitTeardownLimit;
    for (;;) {
      const std::shared_ptr<AcceptedQuitCoordinator> coordinator = window.quit_coordinator();
      if (coordinator && coordinator->last_completed_stage() == to_token(QuitStage::kExiting)) break;
      require(Clock::now() < deadline);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(10);
    }
    QCoreApplication::processEvents();
    std::vector<ThreadGrace> running;
    for (const QPointer<QThread>& thread : window.owned_worker_threads()) {
      if (!thread.isNull() && thread->isRunning()) running.push_back({thread, std::chrono::milliseconds(2000)});
    }
    for (const ThreadGrace& entry : running) request_worker_thread_stop(entry.thread);
    require(wait_for_worker_threads(running, true));
    require(!window.widget()->isVisible());
  }

  void check_document_export(const fs::path& root) {
    const document_export::VerifiedExportSnapshot snapshot({
        .meeting_id = std::string(kMeetingId),
        .title = std::string(kMeetingTitle),
        .speaker_renames = {},
        .notes = std::nullopt,
        .transcript = document_export::FrozenTranscript({{"Speaker", 0.0, 1.0, std::string(kExportProbe)}}, "en", 1.0),
        .started_at = std::string(kMeetingStart),
        .ended_at = std::string(kMeetingEnd),
        .duration_seconds = 1.0,
        .evidence = document_export::ExportEvidence(
            document_export::Provenance::ABSENT_AUTHORITATIVE, document_export::Provenance::OPENED,
            document_export::Provenance::OPENED, document_export::Provenance::OPENED),
        .include_notes = false,
        .include_transcript = true,
        .binding = std::nullopt,
    });
    const document_export::Document document = document_export::build_document(snapshot);
    const std::vector<std::uint8_t> docx = document_export::render_docx(document);
    const std::vector<std::uint8_t> pdf = document_export::render_pdf(document);
    write_file(root / "export-probe.docx", std::string_view(reinterpret_cast<const char*>(docx.data()), docx.size()));
    write_file(root / "export-probe.pdf", std::string_view(reinterpret_cast<const char*>(pdf.data()), pdf.size()));
    const std::string probe = without_whitespace(kExportProbe);
    for (const char* name : {"export-probe.docx", "export-probe.pdf"}) {
      const ask::ExtractedDocument extracted = ask::extract_text(root / name);
      require(without_whitespace(extracted.text).find(probe) != std::string::npos);
    }
    report_["document_export"] = "docx+pdf-rendered";
  }

  void quit_application() noexcept {
    if (app_ == nullptr) return;
    QCoreApplication::quit();
    QCoreApplication::processEvents();
  }

  const WindowFactory& window_factory_;
  Clock::time_point started_;
  core::json::Value report_ = core::json::Value::object();
  std::exception_ptr failure_;
  std::optional<std::string> where_;

  std::optional<fs::path> ca_bundle_;
  std::unique_ptr<net::WebSocketConnector> connector_;
  std::string toolkit_argument_;
  std::array<char*, 2> toolkit_argv_{};
  int toolkit_argc_ = 1;
  std::unique_ptr<QApplication> owned_app_;
  QApplication* app_ = nullptr;
};

}  // namespace

int run_self_check(const WindowFactory& window) {
  SelfCheck check(window);
  return check.run();
}

}  // namespace elvarin::app
