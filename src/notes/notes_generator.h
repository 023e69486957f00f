// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/notes.h"

namespace elvarin::notes {

// Writes structured notes from a finished, speaker-attributed transcript
// given as plain text (never audio). Output that is not valid notes is a
// core::ValueError.
class NotesGenerator {
 public:
  virtual ~NotesGenerator() = default;
  // Names the back end ("cloud").
  virtual std::string_view mode() const noexcept = 0;
  virtual core::Notes generate(std::string_view transcript_text) = 0;

 protected:
  NotesGenerator() = default;
  NotesGenerator(const NotesGenerator&) = delete;
  NotesGenerator& operator=(const NotesGenerator&) = delete;
};

}  // namespace elvarin::notes
