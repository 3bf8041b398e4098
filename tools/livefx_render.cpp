// livefx-render: runs the livefx effects over a sound file.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tools/render_job.h"
#include "tools/render_options.h"

int main(int argc, char** argv) {
  const ParsedCommand command = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (command.action) {
    case CommandAction::Help:
      return PrintAndEnd("livefx-render", UsageText());
    case CommandAction::Version:
      return PrintAndEnd("livefx-render", VersionText());
    case CommandAction::UsageError:
      ReportError(stderr, command.error + " (see --help)");
      return kExitUsage;
    case CommandAction::Render:
      break;
  }
  return RunRender(command.options, stdout, stderr);
}
