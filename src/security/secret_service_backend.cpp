// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The only file that speaks libsecret and GDBus.
#include "security/secret_service_backend.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "core/error.h"
#include "security/bounded_lane.h"
#include "security/key_vault_error.h"

namespace elvarin::security {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kLockedErrorName = "org.freedesktop.Secret.Error.IsLocked";
constexpr const char* kNoPrompt = "/";
constexpr int kContradictionStatus = -2;
constexpr const char* kProbeThreadName = "elvarin-vault-probe";

// --- RAII over the GLib handles -------------------------------------------

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* variant) const noexcept { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GStrvFree {
  void operator()(gchar** strings) const noexcept { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct GHashTableUnref {
  void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

// Out-parameter adaptor: `GError* raw = nullptr; call(&raw); take(raw)`.
class ErrorSlot {
 public:
  GError** out() noexcept { return &raw_; }
  bool failed() const noexcept { return raw_ != nullptr; }
  GErrorPtr take() noexcept { return GErrorPtr(std::exchange(raw_, nullptr)); }
  ~ErrorSlot() {
    if (raw_ != nullptr) {
      g_error_free(raw_);
    }
  }

 private:
  GError* raw_ = nullptr;
};

// The backend's own main context: every GDBus source its proxy creates
// (signal subscriptions, the name-owner watch) lives here, so nothing is
// dispatched on a context some other loop (the GUI's) iterates. Each call
// makes it the thread default for its duration and runs what is pending.
class PrivateMainContext {
 public:
  PrivateMainContext() : context_(g_main_context_new()) {}
  ~PrivateMainContext() { g_main_context_unref(context_); }
  PrivateMainContext(const PrivateMainContext&) = delete;
  PrivateMainContext& operator=(const PrivateMainContext&) = delete;

  GMainContext* get() const noexcept { return context_; }

 private:
  GMainContext* context_;
};

class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
    run_pending();
  }
  ~ThreadDefault() {
    // Released proxies free their signal subscriptions from idle callbacks
    // on this context; run them before the thread lets it go.
    run_pending();
    g_main_context_pop_thread_default(context_);
  }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

  void run_pending() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

 private:
  GMainContext* context_;
};

// --- failures ----------------------------------------------------------------

[[noreturn]] void raise_store_failure(const GError* error) {
  bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  if (!locked && g_dbus_error_is_remote_error(error)) {
    GCharPtr name(g_dbus_error_get_remote_error(error));
    locked = name && std::strcmp(name.get(), kLockedErrorName) == 0;
  }
  if (locked) {
    throw KeyVaultInteractionRequired();
  }
  throw KeyVaultUnavailable(error->code);
}

void check(ErrorSlot& slot) {
  if (slot.failed()) {
    raise_store_failure(slot.take().get());
  }
}

// --- one connection and session, kept between calls ------------------------

struct Entry {
  std::string schema;
  std::string service;
  std::string account;

  Entry(std::string_view service_name, std::string_view name)
      : schema("com.elvarin." + std::string(service_name)), service(service_name), account(name) {}

  // Borrowed strings: valid while this entry lives.
  GHashTablePtr attributes() const {
    GHashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("xdg:schema"), const_cast<char*>(schema.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
  }

  GVariant* attributes_variant() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&builder, "{ss}", "xdg:schema", schema.c_str());
    g_variant_builder_add(&builder, "{ss}", "service", service.c_str());
    g_variant_builder_add(&builder, "{ss}", "account", account.c_str());
    return g_variant_builder_end(&builder);
  }

  std::string label() const { return service + ": " + account; }
};

struct SearchResult {
  GStrvPtr unlocked;
  GStrvPtr locked;
  bool any_unlocked() const { return unlocked && unlocked.get()[0] != nullptr; }
  bool any_locked() const { return locked && locked.get()[0] != nullptr; }
};

class Session {
 public:
  Session() {
    ErrorSlot error;
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    check(error);
    // The shared session connection would end the whole process if the bus
    // went away; a vault failure must stay a vault failure.
    g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
    service_.reset(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    check(error);
    GCharPtr owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service_.get())));
    if (owner) owner_ = owner.get();
  }

  // False once the daemon that opened this session left the bus (or the
  // bus itself closed): its session is gone with it.
  bool still_served() const {
    if (owner_.empty() || g_dbus_connection_is_closed(connection_.get())) return false;
    GCharPtr owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service_.get())));
    return owner && owner_ == owner.get();
  }

  ~Session() = default;

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SearchResult search(const Entry& entry) {
    const GHashTablePtr attributes = entry.attributes();
    SearchResult result;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    ErrorSlot error;
    secret_service_search_for_dbus_paths_sync(service_.get(), nullptr, attributes.get(), nullptr, &unlocked, &locked,
                                              error.out());
    result.unlocked.reset(unlocked);
    result.locked.reset(locked);
    check(error);
    return result;
  }

  SecureBytes secret_of(const char* item_path) {
    ErrorSlot error;
    SecretValuePtr value(secret_service_get_secret_for_dbus_path_sync(service_.get(), item_path, nullptr, error.out()));
    check(error);
    if (!value) {
      // Found by the search, then no secret: locked or removed meanwhile.
      throw KeyVaultUnavailable(kContradictionStatus);
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecureBytes::copy_of(std::string_view(bytes, length));
  }

  // The default collection's path, or empty when there is none.
  std::string default_collection() {
    ErrorSlot error;
    GCharPtr path(secret_service_read_alias_dbus_path_sync(service_.get(), "default", nullptr, error.out()));
    check(error);
    return path ? std::string(path.get()) : std::string();
  }

  bool collection_locked(const char* path) {
    GVariantPtr reply(call(path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kCollectionInterface, "Locked"), G_VARIANT_TYPE("(v)")));
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    GVariantPtr value(boxed);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
      throw KeyVaultUnavailable(kContradictionStatus);
    }
    return g_variant_get_boolean(value.get()) != FALSE;
  }

  bool any_collection_locked() {
    GVariantPtr paths(g_dbus_proxy_get_cached_property(G_DBUS_PROXY(service_.get()), "Collections"));
    if (!paths || !g_variant_is_of_type(paths.get(), G_VARIANT_TYPE("ao"))) {
      throw KeyVaultUnavailable(kContradictionStatus);
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, paths.get());
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) {
      if (collection_locked(path)) {
        return true;
      }
    }
    return false;
  }

  void create_item(const std::string& collection, const Entry& entry, std::string_view value) {
    SecretValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GVariantPtr encoded(g_variant_ref_sink(secret_service_encode_dbus_secret(service_.get(), secret.get())));
    secret.reset();
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(entry.label().c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", entry.attributes_variant());
    GVariantPtr reply(call(collection.c_str(), kCollectionInterface, "CreateItem",
                           g_variant_new("(a{sv}@(oayays)b)", &properties, encoded.get(), TRUE),
                           G_VARIANT_TYPE("(oo)")));
    const gchar* item = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(&o&o)", &item, &prompt);
    refuse_prompt(prompt);
  }

  void delete_item(const char* item_path) {
    GVariantPtr reply(call(item_path, kItemInterface, "Delete", nullptr, G_VARIANT_TYPE("(o)")));
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(&o)", &prompt);
    refuse_prompt(prompt);
  }

 private:
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
                 const GVariantType* reply_type) {
    ErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(connection_.get(), kBusName, path, interface, method, parameters,
                                                  reply_type, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
    check(error);
    return reply;
  }

  // The answer needs a prompt: dismiss it unseen and give up.
  void refuse_prompt(const gchar* prompt) {
    if (prompt == nullptr || std::strcmp(prompt, kNoPrompt) == 0) {
      return;
    }
    GVariant* reply = g_dbus_connection_call_sync(connection_.get(), kBusName, prompt, kPromptInterface, "Dismiss",
                                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      g_variant_unref(reply);
    }
    throw KeyVaultInteractionRequired();
  }

  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<SecretService> service_;
  std::string owner_;
};

}  // namespace

// Opening a session costs a key exchange; one session serves every call
// while the daemon that opened it still owns the bus name.
struct SecretServiceBackend::Sessions {
  std::mutex mutex;
  PrivateMainContext context;
  std::unique_ptr<Session> session;
  std::uint64_t opened = 0;

  ~Sessions() {
    if (session) {
      ThreadDefault current(context.get());
      session.reset();
    }
  }

  // Runs `work` on the kept session, opening one when there is none or the
  // daemon changed. A kept session that fails for any reason but a locked
  // store is dropped and the call tried once more on a fresh one (a
  // restarted daemon forgets sessions before the name change is seen).
  template <class Work>
  auto run(Work work) {
    std::lock_guard lock(mutex);
    ThreadDefault current(context.get());
    if (session && !session->still_served()) session.reset();
    const bool kept = session != nullptr;
    try {
      return work(open());
    } catch (const KeyVaultUnavailable&) {
      session.reset();
      if (!kept) throw;
    }
    try {
      return work(open());
    } catch (const KeyVaultUnavailable&) {
      session.reset();
      throw;
    }
  }

 private:
  Session& open() {
    if (!session) {
      session = std::make_unique<Session>();
      ++opened;
    }
    return *session;
  }
};

SecretServiceBackend::SecretServiceBackend() : sessions_(std::make_unique<Sessions>()) {}

SecretServiceBackend::~SecretServiceBackend() = default;

std::uint64_t SecretServiceBackend::sessions_opened() const {
  std::lock_guard lock(sessions_->mutex);
  return sessions_->opened;
}

std::optional<SecureBytes> SecretServiceBackend::read(std::string_view service, std::string_view name) {
  const Entry entry(service, name);
  return sessions_->run([&entry](Session& session) -> std::optional<SecureBytes> {
    const SearchResult found = session.search(entry);
    if (found.any_unlocked()) {
      return session.secret_of(found.unlocked.get()[0]);
    }
    if (found.any_locked() || session.any_collection_locked()) {
      throw KeyVaultInteractionRequired();
    }
    return std::nullopt;
  });
}

void SecretServiceBackend::write(std::string_view service, std::string_view name, std::string_view value) {
  const Entry entry(service, name);
  // The item replaces any earlier one, so a second try stores it once.
  sessions_->run([&entry, value](Session& session) {
    const std::string collection = session.default_collection();
    if (collection.empty() || session.collection_locked(collection.c_str())) {
      throw KeyVaultInteractionRequired();
    }
    session.create_item(collection, entry, value);
    return true;
  });
}

bool SecretServiceBackend::remove(std::string_view service, std::string_view name) {
  const Entry entry(service, name);
  return sessions_->run([&entry](Session& session) {
    const SearchResult found = session.search(entry);
    if (found.any_locked()) {
      throw KeyVaultInteractionRequired();
    }
    if (!found.any_unlocked()) {
      if (session.any_collection_locked()) {
        throw KeyVaultInteractionRequired();
      }
      return false;
    }
    for (gchar** path = found.unlocked.get(); *path != nullptr; ++path) {
      session.delete_item(*path);
    }
    return true;
  });
}

void SecretServiceBackend::probe() {
  sessions_->run([](Session& session) {
    if (session.default_collection().empty()) {
      throw KeyVaultUnavailable(kContradictionStatus);
    }
    return true;
  });
}

std::shared_ptr<KeyringBackend> make_secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

void require_usable_secret_service(std::chrono::steady_clock::duration timeout) {
  BoundedLane lane(-1);
  try {
    lane.run(kProbeThreadName, timeout, [backend = std::make_shared<SecretServiceBackend>()] {
      backend->probe();
      return true;
    });
  } catch (const KeyVaultError&) {
    core::RuntimeError failure("No usable OS credential backend is configured.");
    failure.set_cause(std::current_exception());
    throw failure;
  }
}

}  // namespace elvarin::security
