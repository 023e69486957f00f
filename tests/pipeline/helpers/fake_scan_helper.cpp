// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A stand-in for the scan helper. It follows the script in "<argv[0]>.script"
// and appends one line per start to "<argv[0]>.starts": its arguments and
// the file descriptors it inherited above standard error.
//
// Script lines are written to standard output as they are, except:
//   @long N      a line of N "x" bytes and a line feed
//   @rows N      N valid rows with process ids 1..N
//   @exit N      leave at once with status N
//   @hold        wait until standard input closes, note "input closed" in
//                the starts file, then leave with 0
//   @await-go    wait until "<argv[0]>.go" exists
//   @ignore-term ignore SIGTERM from here on
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void write_all(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (wrote <= 0) std::_Exit(3);
    done += static_cast<std::size_t>(wrote);
  }
}

std::string inherited_descriptors() {
  std::string list;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == own) continue;
    list += ' ';
    list += entry->d_name;
  }
  ::closedir(dir);
  return list;
}

void hold_until_input_closes(const std::string& self) {
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  std::ofstream(self + ".starts", std::ios::app) << "input closed\n";
  std::_Exit(0);
}

void await_go(const std::string& self) {
  const std::string go = self + ".go";
  while (::access(go.c_str(), F_OK) != 0) ::usleep(5000);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const std::string inherited = inherited_descriptors();
  {
    std::ofstream starts(self + ".starts", std::ios::app);
    for (int i = 1; i < argc; ++i) starts << (i > 1 ? " " : "") << argv[i];
    starts << " |" << inherited << "\n";
  }
  std::ifstream script(self + ".script");
  std::string line;
  while (std::getline(script, line)) {
    if (line.rfind("@long ", 0) == 0) {
      write_all(std::string(std::stoul(line.substr(6)), 'x') + "\n");
    } else if (line.rfind("@rows ", 0) == 0) {
      const unsigned long rows = std::stoul(line.substr(6));
      for (unsigned long pid = 1; pid <= rows; ++pid) write_all("zoom\t" + std::to_string(pid) + "\tZoom\n");
    } else if (line.rfind("@exit ", 0) == 0) {
      std::_Exit(std::atoi(line.c_str() + 6));
    } else if (line == "@hold") {
      hold_until_input_closes(self);
    } else if (line == "@await-go") {
      await_go(self);
    } else if (line == "@ignore-term") {
      ::signal(SIGTERM, SIG_IGN);
    } else {
      write_all(line + "\n");
    }
  }
  return 0;
}
