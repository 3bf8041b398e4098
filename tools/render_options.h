#pragma once

// The command line of livefx-render:
//
//   livefx-render [--effect EFFECT] [--switch FRAME:EFFECT]... [--tail SECONDS]
//                 [--readout] INPUT OUTPUT
//
// EFFECT is an effect's renderer name in the effect table (effects/effect_table.h).
// Any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "effects/effect_mode.h"

inline constexpr double kDefaultTailSeconds = 5.0;
inline constexpr double kMaxTailSeconds = 3600.0;

// From the first block that starts at or after `frame`, the effect is `effect`.
struct EffectSwitch {
  int64_t frame;
  int32_t effect;
};

struct RenderOptions {
  int32_t effect = Reverb;             // the live program starts with the reverb
  std::vector<EffectSwitch> switches;  // strictly increasing frames
  double tailSeconds = kDefaultTailSeconds;
  bool readout = false;
  std::string input;
  std::string output;
  int outputFormat = 0;  // libsndfile major format, from OUTPUT's extension
};

enum class CommandAction { Render, Help, Version, UsageError };

struct ParsedCommand {
  CommandAction action = CommandAction::UsageError;
  RenderOptions options;
  std::string error;  // for UsageError: what is wrong, one line
};

// Reads the arguments after the program name. Options and operands may come in any order;
// "--" ends the options. --help or --version anywhere wins over everything else.
ParsedCommand ParseCommandLine(const std::vector<std::string>& arguments);

// The effect whose renderer name is `name` ("reverb", "delay", "normal"), or -1.
int32_t EffectFromName(const std::string& name);

// The text of --help and of --version, each ending in a line feed.
std::string UsageText();
std::string VersionText();
