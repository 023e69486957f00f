// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <sys/prctl.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "app/startup/launcher.h"
#include "core/gui_thread.h"
#include "ui/window/main_window_factory.h"

int main(int argc, char** argv) {
  elvarin::core::mark_gui_thread();
  // Memory holds keys and meeting content: never write it to a core file
  // and keep other processes of this user from reading it.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const struct rlimit no_core { 0, 0 };
  (void)::setrlimit(RLIMIT_CORE, &no_core);

  std::vector<std::string> arguments(argv, argv + argc);
  return elvarin::app::desktop_main(arguments, elvarin::ui::make_main_window, elvarin::ui::make_self_check_window);
}
