// livefx-render: runs the livefx effects over a sound file.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tools/render_job.h"
#include "tools/render_options.h"

namespace {

bool WritesStandardOutput(const ParsedCommand& command) {
  switch (command.action) {
    case CommandAction::Help:
    case CommandAction::Version:
      return true;
    case CommandAction::Render:
      return command.options.output == "-" || command.options.readout;
    case CommandAction::UsageError:
      break;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor would be handed to the first one,
  // and a warning meant for standard error would be written into the render.
  const ClosedStandardStreams closed = SettleStandardStreams();
  const ParsedCommand command = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // What would go to a closed standard output would be lost without a word: that fails instead.
  if (closed.output && WritesStandardOutput(command)) {
    ReportError(stderr, "cannot write to standard output: it is closed");
    return kExitFileError;
  }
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
