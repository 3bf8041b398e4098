#pragma once

// The command line of livefx: no argument runs the live program on the default devices;
// --device, --input and --output name the devices to use instead; --help, --version or
// --list-devices alone prints its text and ends; anything else is a usage error.

#include <string>
#include <vector>

inline constexpr int kLiveExitUsage = 2;

enum class LiveAction { Run, Help, Version, ListDevices, UsageError };

struct LiveCommand {
  LiveAction action = LiveAction::Run;
  std::string error;  // for UsageError: one line, without the program's name
  // For Run: the names of the chosen devices; empty for the default device.
  std::string input;
  std::string output;
};

// Reads the arguments after the program name.
LiveCommand ParseLiveCommandLine(const std::vector<std::string>& arguments);

// The texts of --help and --version, each ending in a line feed.
std::string LiveUsageText();
std::string LiveVersionText();
