#pragma once

// The command line of livefx: no argument runs the live program; --help or --version alone
// prints its text and ends; anything else is a usage error.

#include <string>
#include <vector>

inline constexpr int kLiveExitUsage = 2;

enum class LiveAction { Run, Help, Version, UsageError };

struct LiveCommand {
  LiveAction action = LiveAction::Run;
  std::string error;  // for UsageError: one line, without the program's name
};

// Reads the arguments after the program name.
LiveCommand ParseLiveCommandLine(const std::vector<std::string>& arguments);

// The texts of --help and --version, each ending in a line feed.
std::string LiveUsageText();
std::string LiveVersionText();
