// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// AddressSanitizer's allocator hooks (its allocator_interface.h, which GCC
// does not install). Weak: null in a build without the sanitizer.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*)) __attribute__((weak));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block) __attribute__((weak));

namespace elvarin::test_support {

// Looks for secret text in every heap block as it is freed, without reading
// freed memory: the sanitizer runs its free hook while the block is still
// allocated. Only one probe watches at a time.
class FreedMemoryProbe {
 public:
  static constexpr std::size_t kMaxTexts = 8;

  // The hook exists only under AddressSanitizer (the test build); tests
  // that need it skip elsewhere.
  static bool available() noexcept {
    return __sanitizer_install_malloc_and_free_hooks != nullptr && __sanitizer_get_allocated_size != nullptr;
  }

  // Watches from here until finish(): a freed block is a hit for a text
  // when it holds any `window` consecutive bytes of it, so a tail left
  // behind by a reused buffer counts too. The texts must outlive the probe
  // and must not be freed while it watches.
  FreedMemoryProbe(std::initializer_list<std::string_view> texts, std::size_t window) {
    if (!available() || texts.size() > kMaxTexts || window == 0) throw std::logic_error("probe unusable");
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) != 0;
    if (!installed) throw std::logic_error("free hook not installed");
    State& s = state();
    if (s.armed.load()) throw std::logic_error("another probe is watching");
    s.count = 0;
    for (const std::string_view text : texts) {
      if (text.size() < window) throw std::logic_error("text shorter than the window");
      s.texts[s.count] = text;
      s.hits[s.count].store(false);
      ++s.count;
    }
    s.window = window;
    s.freed.store(0);
    s.armed.store(true);
  }
  FreedMemoryProbe(const FreedMemoryProbe&) = delete;
  FreedMemoryProbe& operator=(const FreedMemoryProbe&) = delete;
  ~FreedMemoryProbe() { state().armed.store(false); }

  // Stops watching; the texts found in freed blocks, in the order given,
  // and in freed_blocks() how many blocks were looked at.
  std::vector<std::string> finish() {
    State& s = state();
    s.armed.store(false);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < s.count; ++i) {
      if (s.hits[i].load()) found.emplace_back(s.texts[i]);
    }
    return found;
  }
  std::size_t freed_blocks() const noexcept { return state().freed.load(); }

 private:
  struct State {
    std::atomic<bool> armed{false};
    std::array<std::string_view, kMaxTexts> texts{};
    std::array<std::atomic<bool>, kMaxTexts> hits{};
    std::size_t count = 0;
    std::size_t window = 0;
    std::atomic<std::size_t> freed{0};
  };

  static State& state() noexcept {
    static State instance;
    return instance;
  }

  static void on_malloc(const volatile void* /*block*/, std::size_t /*size*/) {}

  // Runs inside free: allocates nothing.
  static void on_free(const volatile void* block) {
    State& s = state();
    if (block == nullptr || !s.armed.load()) return;
    s.freed.fetch_add(1);
    const std::string_view bytes(const_cast<const char*>(static_cast<const volatile char*>(block)),
                                 __sanitizer_get_allocated_size(block));
    for (std::size_t i = 0; i < s.count; ++i) {
      const std::string_view text = s.texts[i];
      for (std::size_t at = 0; at + s.window <= text.size() && !s.hits[i].load(); ++at) {
        if (bytes.find(text.substr(at, s.window)) != std::string_view::npos) s.hits[i].store(true);
      }
    }
  }
};

}  // namespace elvarin::test_support
