// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/first_run_copy.h"

#include <array>

#include "core/copy/copy.h"

namespace elvarin::sealing {
namespace {

// Ascending by key (the table's binary search relies on it).
constexpr std::array<core::CopyEntry, 29> kEntries = {{
    {"custody.firstrun.choice_later.body",
     "You choose in a moment, after you have written your words down. You can change your mind later in Settings."},
    {"custody.firstrun.copy_preview.body",
     "Elvarin also keeps a copy of your key. If you lose your recovery words, Elvarin can let you back in. In "
     "exchange, Elvarin is technically able to open your notes for this account."},
    {"custody.firstrun.existing.body",
     "Elvarin can protect your notes and transcripts with a key that belongs to you. Once it is on, Elvarin cannot "
     "read your saved notes or transcripts unless you choose to share a copy of your key with us.\n\nNext, Elvarin "
     "creates your key and shows you 12 recovery words. Those words are how you get back in if you lose this "
     "device."},
    {"custody.firstrun.existing.older_notes.body",
     "New notes are protected from the moment you turn this on. Notes already on your account finish being "
     "protected the next time you open this account in the Elvarin desktop app. Until then Elvarin can still read "
     "those older notes."},
    {"custody.firstrun.existing.title", "Protect your notes"},
    {"custody.firstrun.fresh.body",
     "Elvarin protects your notes and transcripts with a key that belongs to you. Your saved notes and transcripts "
     "are locked with that key. Elvarin cannot read them unless you choose to share a copy of your key with "
     "us.\n\nNext, Elvarin creates your key and shows you 12 recovery words. Those words are how you get back in if "
     "you lose this device."},
    {"custody.firstrun.fresh.title", "Protect your notes"},
    {"custody.firstrun.intro.choice_body",
     "Once setup finishes, if your account offers it, you'll decide whether Elvarin keeps a spare copy of your key, "
     "called a recovery copy. You can change that choice later in Settings."},
    {"custody.firstrun.intro.choice_title", "A backup option"},
    {"custody.firstrun.intro.how_it_works", "How it works"},
    {"custody.firstrun.intro.how_it_works_lead",
     "If your account offers a recovery copy, you'll pick one of these once setup finishes."},
    {"custody.firstrun.intro.key_body_existing",
     "Once it's on, the new notes and transcripts you save are locked with it. Elvarin can't read those saved notes "
     "or transcripts unless you choose to share a copy of your key with us."},
    {"custody.firstrun.intro.key_body_fresh",
     "Once setup finishes, your saved notes and transcripts are locked with it. Elvarin can't read them unless you "
     "choose to share a copy of your key with us."},
    {"custody.firstrun.intro.key_title", "A key that's yours"},
    {"custody.firstrun.intro.older_title", "Your older notes"},
    {"custody.firstrun.intro.option_copy", "With a recovery copy"},
    {"custody.firstrun.intro.option_only_you", "Without a recovery copy"},
    {"custody.firstrun.intro.processing",
     "Elvarin's servers still turn your audio into transcripts and notes. Elvarin keeps a temporary copy of the "
     "transcript while that work runs and deletes it afterwards. Once protection finishes, your key will protect the "
     "notes and transcripts Elvarin keeps for you."},
    {"custody.firstrun.intro.subhead", "Here's what happens next."},
    {"custody.firstrun.intro.title_existing", "Protect your notes with your own key"},
    {"custody.firstrun.intro.title_fresh", "Lock your notes with your own key"},
    {"custody.firstrun.intro.words_body",
     "Next, you'll save 12 recovery words, in a file, a password manager, or on paper. They get you back in if you "
     "lose this PC."},
    {"custody.firstrun.intro.words_title", "12 recovery words"},
    {"custody.firstrun.only_you.body",
     "Only you hold the key. Nobody at Elvarin can open your saved notes. If you lose your recovery words and every "
     "device that holds your key, nothing can bring your notes back \u2014 not Elvarin, not anyone."},
    {"custody.firstrun.protect.action", "Protect my notes"},
    {"custody.firstrun.protection_failed.body",
     "Elvarin couldn't finish protecting your notes. You can keep reading your existing notes while Elvarin "
     "retries."},
    {"custody.firstrun.protection_failed.retry.action", "Retry"},
    {"custody.firstrun.responsibility.body",
     "If you lose these words and every device that holds your key, your notes cannot be recovered. Elvarin cannot "
     "recover them for you unless you ask Elvarin to keep a copy of your key on the next screen."},
    {"custody.firstrun.words_confirm.action", "I've saved my words"},
}};

constexpr std::string_view kCheckingTitle = "custody.presentation.checking.title";
constexpr std::string_view kCheckingBody = "custody.presentation.checking.body";

}  // namespace

const core::CopyTable FIRST_RUN_COPY{kEntries};

std::optional<std::string_view> first_run_copy(std::string_view key) {
  if (core::PENDING_LEGAL_KEYS.contains(key)) return std::nullopt;
  if (const std::string_view* text = FIRST_RUN_COPY.find(key)) return *text;
  if (const std::string_view* text = core::SEALED_COPY.find(key)) return *text;
  return std::nullopt;
}

CopySurface copy_surface(const std::vector<std::string_view>& keys) {
  CopySurface surface;
  bool complete = !keys.empty();
  for (const std::string_view key : keys) {
    const std::optional<std::string_view> text = first_run_copy(key);
    if (!text || text->empty()) {
      complete = false;
      break;
    }
    surface.texts.emplace_back(*text);
  }
  if (complete) {
    surface.action_enabled = true;
    return surface;
  }
  return CopySurface{
      {std::string(core::copy_for(kCheckingTitle)), std::string(core::copy_for(kCheckingBody))}, false, true};
}

CopySurface copy_surface(std::initializer_list<std::string_view> keys) {
  return copy_surface(std::vector<std::string_view>(keys));
}

}  // namespace elvarin::sealing
