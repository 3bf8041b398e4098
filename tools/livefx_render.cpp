// livefx-render: runs the livefx effects over a sound file.

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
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

// Whether `path` leads to a file (through its links). A name of a closed standard descriptor
// (/dev/stdout, /dev/fd/1) leads nowhere until the descriptor has a stand-in.
bool LeadsToAFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Whether each operand leads to a file before the standard streams get their stand-ins: a name
// of a stream closed at the start (/dev/stdout) leads to one only afterwards, and reading or
// writing that would read nothing or lose the render without a word.
struct OperandsBefore {
  bool input;
  bool output;
};

OperandsBefore LeadBefore(const ParsedCommand& command) {
  if (command.action != CommandAction::Render) return {true, true};
  return {LeadsToAFile(command.options.input), LeadsToAFile(command.options.output)};
}

// The error for a command that would use a standard stream closed at the start, or "".
std::string ClosedStreamError(const ParsedCommand& command, const ClosedStandardStreams& closed,
                              const OperandsBefore& before) {
  if (closed.output && WritesStandardOutput(command)) {
    return "cannot write to standard output: it is closed";
  }
  if (command.action != CommandAction::Render) return "";
  for (const auto& [named, leadBefore] : {std::pair{&command.options.input, before.input},
                                          std::pair{&command.options.output, before.output}}) {
    if (!leadBefore && LeadsToAFile(*named)) {
      std::string message(1, '\'');
      message += *named;
      message += "' names a standard stream that is closed";
      return message;
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // Reading the command line opens nothing.
  const ParsedCommand command = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  const OperandsBefore before = LeadBefore(command);
  // Before anything opens a file: a closed standard descriptor would be handed to the first one,
  // and a warning meant for standard error would be written into the render.
  const ClosedStandardStreams closed = SettleStandardStreams();
  if (const std::string error = ClosedStreamError(command, closed, before); !error.empty()) {
    ReportError(stderr, error);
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
