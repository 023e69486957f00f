// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace elvarin::ui {

// The texts of the offer to take notes for a detected call.
struct CallPromptTexts {
  QString window_title;
  QString text;
  QString informative_text;
  QString accept;
  QString reject;
  QString accessible_name;
};

// The texts for a call's display name ("Meeting" when it has none).
CallPromptTexts call_prompt_texts(const std::string& display_name);

// The always-on-top question "take notes of this call?". It never blocks
// and never starts anything itself. GUI thread only.
class CallPrompt {
 public:
  using Answered = std::function<void(bool start)>;

  virtual ~CallPrompt() = default;
  // Opens the prompt; `answered` runs once, true only for "Start
  // Transcribing" (closing it is a "Not Now").
  virtual void open(const std::string& display_name, Answered answered) = 0;
  // Closes an open prompt; its answer never runs.
  virtual void close() = 0;
};

// The prompt as a parentless information box.
std::unique_ptr<CallPrompt> make_message_box_call_prompt();

}  // namespace elvarin::ui
