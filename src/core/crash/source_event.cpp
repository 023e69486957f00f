// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/source_event.h"

#include <cxxabi.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/crash/event_rebuild.h"
#include "core/error.h"

namespace elvarin::core::crash {
namespace {

// How many causes of a failure are followed.
constexpr int kMaxChain = 8;

// Builds the raw event for a caught exception: a random id, the time, the chain of failures and
// facts about the system and runtime. The chain is collected by rethrowing each exception_ptr and
// asking the caught object for its cause, then written in reverse. Type and module come from the
// demangled C++ name, except that the program's own Error supplies its type token itself.
std::string demangled(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns malloc memory, hence std::free as the deleter. When it fails, the
  // mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The name is split at its last "::", so "a::b::Failure" gives module "a::b" and type "Failure"; a
// name without "::" gets no module. `failure` is null for a thrown object that is not a
// std::exception, which leaves the message empty.
json::Value exception_value(const std::exception* failure, const std::type_info& type) {
  std::string full = demangled(type);
  const auto split = full.rfind("::");
  json::Value value = json::Value::object();
  if (const auto* error = dynamic_cast<const Error*>(failure)) {
    value["type"] = std::string(error->type_token());
  } else {
    value["type"] = split == std::string::npos ? full : full.substr(split + 2);
  }
  if (split != std::string::npos) value["module"] = full.substr(0, split);
  value["value"] = failure != nullptr ? failure->what() : "";
  value["mechanism"] = json::Value{{"type", "generic"}, {"handled", true}};
  value["stacktrace"] = json::Value{{"frames", json::Value::array()}};
  return value;
}

// The failure, then its causes, as far as they can be followed.
std::vector<json::Value> chain(std::exception_ptr failure) {
  std::vector<json::Value> values;
  // The limit also ends a chain whose causes lead back to themselves.
  for (int depth = 0; failure && depth < kMaxChain; ++depth) {
    std::exception_ptr next;
    try {
      // Rethrowing is the standard way to reach the object behind an exception_ptr. `next` is
      // declared outside the handlers so that the cause outlives them.
      std::rethrow_exception(failure);
    } catch (const std::exception& caught) {
      values.push_back(exception_value(&caught, typeid(caught)));
      // An Error is asked only for cause(), even when that is null; the nested_exception route is
      // for other types.
      if (const auto* error = dynamic_cast<const Error*>(&caught)) {
        next = error->cause();
      } else if (const auto* nested = dynamic_cast<const std::nested_exception*>(&caught)) {
        next = nested->nested_ptr();
      }
    } catch (...) {
      // The ABI call works only inside a handler and may give null for a foreign exception, where
      // void stands in.
      const std::type_info* type = abi::__cxa_current_exception_type();
      values.push_back(exception_value(nullptr, type != nullptr ? *type : typeid(void)));
    }
    failure = next;
  }
  return values;
}

json::Value contexts() {
  json::Value os = json::Value::object();
  json::Value device = json::Value::object();
  utsname names{};
  // When uname fails, "os" and "device" are still sent on as empty objects.
  if (::uname(&names) == 0) {
    os["name"] = names.sysname;
    os["version"] = names.release;
    os["build"] = names.version;
    device["arch"] = names.machine;
  }
  json::Value runtime{{"name", "libstdc++"}, {"version", std::to_string(_GLIBCXX_RELEASE)}};
  return json::Value{{"os", std::move(os)}, {"device", std::move(device)}, {"runtime", std::move(runtime)}};
}

}  // namespace

json::Value source_event(const std::exception_ptr& failure, const WallClock& wall) {
  json::Value event = json::Value::object();
  event["event_id"] = random_event_id();
  event["timestamp"] = std::chrono::duration<double>(wall.now().time_since_epoch()).count();
  event["level"] = "error";
  json::Value values = json::Value::array();
  auto links = chain(failure);
  // For A caused by B caused by C, chain() gives A, B, C and the event lists C, B, A.
  for (auto it = links.rbegin(); it != links.rend(); ++it) values.push_back(std::move(*it));
  event["exception"] = json::Value{{"values", std::move(values)}};
  event["contexts"] = contexts();
  return event;
}

}  // namespace elvarin::core::crash
