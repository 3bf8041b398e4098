// livefx-render: runs the livefx effects over a sound file.

#include <cstdio>
#include <filesystem>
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

// Whether `path` leads to a file (through its links). A name of a closed standard descriptor
// (/dev/stdout, /dev/fd/1) leads nowhere until the descriptor has a stand-in.
bool LeadsToAFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The operand that names a standard descriptor closed at the start, or null: reading or writing
// its stand-in would read nothing or lose the render without a word.
const std::string* NamesAClosedStream(const ParsedCommand& command, bool inputLeadsBefore,
                                      bool outputLeadsBefore) {
  if (command.action != CommandAction::Render) return nullptr;
  const RenderOptions& options = command.options;
  if (!inputLeadsBefore && LeadsToAFile(options.input)) return &options.input;
  if (!outputLeadsBefore && LeadsToAFile(options.output)) return &options.output;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Reading the command line opens nothing.
  const ParsedCommand command = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  const bool render = command.action == CommandAction::Render;
  const bool inputLeadsBefore = render && LeadsToAFile(command.options.input);
  const bool outputLeadsBefore = render && LeadsToAFile(command.options.output);
  // Before anything opens a file: a closed standard descriptor would be handed to the first one,
  // and a warning meant for standard error would be written into the render.
  const ClosedStandardStreams closed = SettleStandardStreams();
  // What would go to a closed standard output would be lost without a word: that fails instead.
  if (closed.output && WritesStandardOutput(command)) {
    ReportError(stderr, "cannot write to standard output: it is closed");
    return kExitFileError;
  }
  if (closed.input || closed.output || closed.error) {
    if (const std::string* name =
            NamesAClosedStream(command, inputLeadsBefore, outputLeadsBefore)) {
      std::string message(1, '\'');
      message += *name;
      message += "' names a standard stream that is closed";
      ReportError(stderr, message);
      return kExitFileError;
    }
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
