// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/quit/busy_quit_text.h"

namespace elvarin::app {

// Builds the dialog and toast sentences for a quit held up by busy work; the reasons are inserted
// mid-sentence, so they should carry no full stop of their own.
std::string busy_quit_text(std::string_view busy_reasons, bool recording) {
  std::string text = "Elvarin is busy because ";
  text += busy_reasons;
  text += ".";
  if (recording) {
    text += "\n\n";
    text += kBusyQuitRecordingTail;
  }
  return text;
}

std::string busy_quit_toast(std::string_view busy_reasons) {
  std::string text = "Can't quit while ";
  text += busy_reasons;
  text += ".";
  return text;
}

}  // namespace elvarin::app
