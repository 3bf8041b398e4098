#include "app/command_line.h"

#include "app/console_front_end.h"
#include "effects/stream_format.h"

LiveCommand ParseLiveCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return LiveCommand{LiveAction::Run, {}};
  const std::string& first = arguments[0];
  const bool alone = arguments.size() == 1;
  if (first == "--help" || first == "--version") {
    if (alone) return LiveCommand{first == "--help" ? LiveAction::Help : LiveAction::Version, {}};
    return LiveCommand{LiveAction::UsageError,
                       "unexpected argument '" + arguments[1] + "' after " + first};
  }
  return LiveCommand{LiveAction::UsageError,
                     "unknown argument '" + first + "'; livefx takes none (see --help)"};
}

std::string LiveUsageText() {
  return std::string(
             "usage: livefx [--help | --version]\n"
             "\n"
             "Records the default recording device, runs every block of ") +
         std::to_string(kBlockFrames) +
         " frames\n"
         "through the chosen effect, plays the result on the default playback\n"
         "device at once and shows a level readout of each block.\n"
         "\n"
         "Keys while it runs, as the banner says:\n"
         "  " +
         kBanner +
         "  Escape ends the program.\n"
         "\n"
         "Exit status: 0; 2 for a usage error; 1 when this text cannot be written.\n";
}

std::string LiveVersionText() {
  return std::string("livefx ") + LIVEFX_VERSION + "\n";
}
