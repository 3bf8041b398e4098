// livefx: a live effects box on the default recording and playback devices.

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console_front_end.h"
#include "app/readout_writer.h"
#include "effects/block_processor.h"
#include "platform/console.h"
#include "platform/device_choice.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor would be handed to it.
  SettleStandardStreams();
  const LiveCommand command = ParseLiveCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (command.action) {
    case LiveAction::Help:
      return PrintAndEnd("livefx", LiveUsageText());
    case LiveAction::Version:
      return PrintAndEnd("livefx", LiveVersionText());
    case LiveAction::ListDevices:
      return PrintAndEnd("livefx", DeviceList());
    case LiveAction::UsageError:
      std::fprintf(stderr, "livefx: %s\n", command.error.c_str());
      return kLiveExitUsage;
    case LiveAction::Run:
      break;
  }
  // Before any sound starts: an unknown device is an error of the command line.
  StreamDevices devices;
  std::string reason;
  if ((!command.input.empty() && !FindDevice(true, command.input, &devices.input, &reason)) ||
      (!command.output.empty() && !FindDevice(false, command.output, &devices.output, &reason))) {
    std::fprintf(stderr, "livefx: %s\n", reason.c_str());
    return kLiveExitUsage;
  }
  if (!command.input.empty()) devices.inputName = command.input.c_str();
  if (!command.output.empty()) devices.outputName = command.output.c_str();
  PrepareConsoleOutput();
  PrefaultBlockState();
  // Before the first output: a console that takes none must not hold up Escape or a stop signal.
  StartKeyInput();
  StartReadoutWriter(stdout, stderr);
  const int status = RunFrontEnd(PlatformServices(), ProcessBlock, devices);
  // A console that takes no more output must not hold the end up: the normal exit would flush
  // standard output and wait on it.
  if (!FinishReadoutWriter(kWriterFinishMs)) ExitNow(status);
  return status;
}
