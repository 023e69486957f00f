// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// elvarin-note-sample: reads one note file for the application, in a
// process of its own so that a hostile file costs only this process; or,
// started with --serve, forks such a process for each file asked for.
#include <unistd.h>

#include <string_view>

#include "ask/note_sample_isolation.h"
#include "ask/note_sample_server.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == elvarin::ask::kNoteSampleServeFlag) {
    elvarin::ask::prepare_note_sample_reads();
    return elvarin::ask::serve_note_samples(STDIN_FILENO, &elvarin::ask::run_note_sample_helper,
                                            &elvarin::ask::start_note_sample_sender);
  }
  return elvarin::ask::run_note_sample_helper(argc, argv);
}
