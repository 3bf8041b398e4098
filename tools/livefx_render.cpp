// livefx-render: runs the livefx effects over a sound file.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/render_job.h"
#include "tools/render_options.h"

namespace {

// The text of --help or --version; a write that fails (a full disk, a closed pipe) is an error.
int PrintAndEnd(const std::string& text) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return kExitDone;
  const int reason = errno;
  ReportError(stderr, std::string("writing to standard output failed: ") +
                          (reason != 0 ? std::strerror(reason) : "write error"));
  return kExitFileError;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommand command = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (command.action) {
    case CommandAction::Help:
      return PrintAndEnd(UsageText());
    case CommandAction::Version:
      return PrintAndEnd(VersionText());
    case CommandAction::UsageError:
      ReportError(stderr, command.error + " (see --help)");
      return kExitUsage;
    case CommandAction::Render:
      break;
  }
  return RunRender(command.options, stdout, stderr);
}
