// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// elvarin-note-sample: reads one note file for the application, in a
// process of its own so that a hostile file costs only this process.
#include "ask/note_sample_isolation.h"

int main(int argc, char** argv) { return elvarin::ask::run_note_sample_helper(argc, argv); }
