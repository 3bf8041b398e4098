/*
 * Turns the argument list into one LiveCommand and builds the two texts the program prints about
 * itself. Parsing first settles the options that must stand alone, then matches the rest against
 * the table of device options and resolves the shared device name at the end. The first mistake
 * found ends the parse with a message, so a half-read command is not returned. Device names are
 * passed on as typed, without a look at whether such a device exists.
 */
#include "app/command_line.h"

#include "app/console_front_end.h"
#include "effects/stream_format.h"

namespace {

LiveCommand UsageError(const std::string& text) {
  return LiveCommand{LiveAction::UsageError, text, {}, {}};
}

// The device options, each with its name as the next argument or after "=".
struct DeviceOption {
  const char* option;
  bool input;
  bool output;
};
constexpr DeviceOption kDeviceOptions[] = {
    {"--device", true, true},
    {"--input", true, false},
    {"--output", false, true},
};

}  // namespace

LiveCommand ParseLiveCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return LiveCommand{};
  const std::string& first = arguments[0];
  for (const char* alone : {"--help", "--version", "--list-devices"}) {
    // Only the first place counts: "--device X --help" goes on to the loop below and is refused
    // there as an unknown argument.
    if (first != alone) continue;
    if (arguments.size() > 1) {
      return UsageError("unexpected argument '" + arguments[1] + "' after " + first);
    }
    const LiveAction action = first == "--help"      ? LiveAction::Help
                              : first == "--version" ? LiveAction::Version
                                                     : LiveAction::ListDevices;
    return LiveCommand{action, {}, {}, {}};
  }
  // --input and --output name their direction whatever their place beside --device.
  LiveCommand command;
  // Held back until the loop has ended, so "--output B --device A" still gives input A and output
  // B.
  std::string both;
  bool inputSet = false;
  bool outputSet = false;
  for (size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    const DeviceOption* found = nullptr;
    std::string name;
    for (const DeviceOption& option : kDeviceOptions) {
      const std::string prefix = std::string(option.option) + "=";
      if (argument == option.option) {
        if (k + 1 == arguments.size()) return UsageError(argument + " needs a device name");
        found = &option;
        // The next argument is taken whatever it looks like: "--input --output" asks for a
        // recording device called "--output". `argument` still refers to the option, so the
        // remaining rows are not compared with the name.
        name = arguments[++k];
      } else if (argument.rfind(prefix, 0) == 0) {
        found = &option;
        name = argument.substr(prefix.size());
      }
    }
    if (found == nullptr) {
      return UsageError("unknown argument '" + argument + "' (see --help)");
    }
    // In LiveCommand an empty name stands for the default device, so "--input=" would pass for no
    // choice at all.
    if (name.empty()) return UsageError(std::string(found->option) + " needs a device name");
    if (found->input && found->output) {
      // A repeated option overwrites the earlier name: the last one wins.
      both = name;
    } else if (found->input) {
      command.input = name;
      inputSet = true;
    } else {
      command.output = name;
      outputSet = true;
    }
  }
  if (!inputSet) command.input = both;
  if (!outputSet) command.output = both;
  return command;
}

std::string LiveUsageText() {
  // A std::string from the start, since + cannot join two C strings. kBanner brings its own line
  // feed.
  return std::string(
             "usage: livefx [--device NAME] [--input NAME] [--output NAME]\n"
             "       livefx --list-devices | --help | --version\n"
             "\n"
             "Records the default recording device, runs every block of ") +
         std::to_string(kBlockFrames) +
         " frames\n"
         "through the chosen effect, plays the result on the default playback\n"
         "device at once and shows a level readout of each block.\n"
         "\n"
         "  --device NAME    record from and play to the device NAME\n"
         "  --input NAME     record from the device NAME\n"
         "  --output NAME    play to the device NAME\n"
         "  --list-devices   list the devices that can be chosen, the default marked *\n"
         "A device is an ALSA device name on Linux (default, pipewire, pulse, hw:1,0,\n"
         "plughw:...), a device's number or name on Windows. A device that fails or\n"
         "stalls while livefx runs is opened again when it can be.\n"
         "\n"
         "Keys while it runs, as the banner says:\n"
         "  " +
         kBanner +
         "  Escape ends the program.\n"
         "\n"
         "Exit status: 0; 2 for a usage error or an unknown device; 1 when this text\n"
         "or the list of devices cannot be written.\n";
}

std::string LiveVersionText() {
  return std::string("livefx ") + LIVEFX_VERSION + "\n";
}
