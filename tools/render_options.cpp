/*
 * Turns the argument list into a ParsedCommand: checked render options, a request for the help or
 * version text, or one line saying what is wrong. ParseCommandLine looks for help or version
 * first, then walks the arguments once, handing options with a value to ApplyOption and collecting
 * the operands, which ApplyOperands checks after the walk. The helpers report failure as a
 * non-empty message, and the first such message ends the parse through Usage. The effect names in
 * messages and help text are built from kEffects, so a new table entry appears in them without an
 * edit here.
 */
#include "tools/render_options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "effects/effect_table.h"
#include "effects/stream_format.h"
#include "tools/output_format.h"

namespace {

// The effects' renderer names joined by `separator`: "reverb|delay|normal".
std::string EffectNames(const char* separator) {
  std::string names;
  for (const EffectEntry& effect : kEffects) {
    if (!names.empty()) names += separator;
    names += effect.rendererName;
  }
  return names;
}

// The same as a list in prose, "reverb, delay or normal", with `after` behind the name of the
// effect `marked`.
std::string EffectList(int32_t marked = -1, const char* after = "") {
  std::string list;
  for (int32_t i = 0; i < kEffectCount; ++i) {
    // With three effects, ", " goes before the second and " or " before the third, where i + 1
    // equals kEffectCount.
    if (i > 0) list += i + 1 < kEffectCount ? ", " : " or ";
    list += kEffects[i].rendererName;
    if (i == marked) list += after;
  }
  return list;
}

// ParseCommandLine uses this to tell a mistyped switch value, such as "480", from the operand or
// option that follows a bare --switch.
bool StartsWithDigit(const std::string& text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

// Empty text fails too, so ":delay" is malformed rather than a switch at frame 0. A sign fails as
// well, which keeps negative frames out.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The switch FRAME:EFFECT into `result`; what is wrong with it, or "".
std::string ParseSwitch(const std::string& text, EffectSwitch& result) {
  const size_t colon = text.find(':');
  const std::string frame = text.substr(0, colon);
  if (colon == std::string::npos || !AllDigits(frame)) {
    return "malformed --switch '" + text + "' (FRAME:" + EffectNames("|") + ")";
  }
  const std::string name = text.substr(colon + 1);
  result.effect = EffectFromName(name);
  if (result.effect < 0) {
    return "--switch '" + text + "': unknown effect '" + name + "' (" + EffectList() + ")";
  }
  const char* end = frame.data() + frame.size();
  // AllDigits has already ruled out signs and trailing characters, so overflow is the one error
  // left: 9223372036854775807 passes, 9223372036854775808 does not.
  if (std::from_chars(frame.data(), end, result.frame).ec != std::errc()) {
    return "--switch '" + text + "': frame " + frame + " is out of range (0 to " +
           std::to_string(std::numeric_limits<int64_t>::max()) + ")";
  }
  return "";
}

bool ParseSeconds(const std::string& text, double& seconds) {
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, seconds);
  // The whole text must be consumed, so "5s" fails because `stop` rests on the "s". The isfinite
  // test is needed because from_chars accepts "inf" and "nan", and a NaN would slip through both
  // range comparisons in ApplyOption.
  return !text.empty() && status == std::errc() && stop == end && std::isfinite(seconds);
}

// Starts from a fresh ParsedCommand, so options set before the error was found do not reach the
// caller.
ParsedCommand Usage(std::string error) {
  ParsedCommand command;
  command.action = CommandAction::UsageError;
  command.error = std::move(error);
  return command;
}

// --help or --version before "--", which wins over everything else; Render when there is none.
CommandAction HelpOrVersion(const std::vector<std::string>& arguments) {
  // Arguments are compared wherever they stand, even in the place of an option's value: "--effect
  // --help" asks for help.
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") return CommandAction::Help;
    if (argument == "--version") return CommandAction::Version;
  }
  return CommandAction::Render;
}

bool TakesValue(const std::string& name) {
  return name == "--effect" || name == "--switch" || name == "--tail";
}

// Sets the option `name` (one that TakesValue) from `value`; what is wrong, or "".
std::string ApplyOption(const std::string& name, const std::string& value, RenderOptions& options) {
  if (name == "--effect") {
    // On an unknown name this leaves -1 in the options; ParseCommandLine then discards them by
    // returning Usage.
    options.effect = EffectFromName(value);
    if (options.effect < 0) return "unknown effect '" + value + "' (" + EffectList() + ")";
    return "";
  }
  if (name == "--switch") {
    EffectSwitch change{};
    const std::string error = ParseSwitch(value, change);
    if (!error.empty()) return error;
    // Equal frames are refused along with earlier ones: after 48000:delay, the next switch must be
    // at 48001 or later. EffectAt relies on this order to stop its search early.
    if (!options.switches.empty() && change.frame <= options.switches.back().frame) {
      return "--switch '" + value + "' is not after the previous switch's frame";
    }
    options.switches.push_back(change);
    return "";
  }
  // The message below spells out the upper limit, so a change to kMaxTailSeconds needs an edit
  // there and in UsageText.
  if (!ParseSeconds(value, options.tailSeconds) || options.tailSeconds < 0.0 ||
      options.tailSeconds > kMaxTailSeconds) {
    return "--tail needs a number of seconds from 0 to 3600, not '" + value + "'";
  }
  return "";
}

// INPUT and OUTPUT into `options`, with what follows from them; what is wrong, or "".
std::string ApplyOperands(const std::vector<std::string>& operands, RenderOptions& options) {
  if (operands.size() != 2) {
    return "expected INPUT and OUTPUT, got " + std::to_string(operands.size()) + " operand" +
           (operands.size() == 1 ? "" : "s");
  }
  options.input = operands[0];
  options.output = operands[1];
  // An empty name (an unset shell variable) would be known only at the end of the render.
  if (options.output.empty()) return "OUTPUT is an empty name";
  // libsndfile would read "-" as standard input; /dev/stdin says so plainly.
  if (options.input == "-") return "for standard input as INPUT, name /dev/stdin";
  // Needs the final value of `readout`, which may come after the operands on the command line;
  // hence the operands are applied once the walk is over.
  if (options.readout && options.output == "-") {
    return "--readout and OUTPUT '-' would both write to standard output";
  }
  std::string formatError;
  // A result of 0 means that no format fits, and `formatError` then holds the reason.
  options.outputFormat = OutputMajorFormat(options.output, formatError);
  return options.outputFormat == 0 ? formatError : "";
}

}  // namespace

int32_t EffectFromName(const std::string& name) {
  const EffectEntry* effect = FindEffectByRendererName(name);
  return effect != nullptr ? effect->mode : -1;
}

ParsedCommand ParseCommandLine(const std::vector<std::string>& arguments) {
  const CommandAction action = HelpOrVersion(arguments);
  // Returns before anything else is checked, so "--help --bogus" still gives the help.
  if (action != CommandAction::Render) return ParsedCommand{action, {}, {}};

  ParsedCommand command;
  command.action = CommandAction::Render;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" and an empty argument are shorter than two characters and count as operands;
    // ApplyOperands judges them by position.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--readout") {
      command.options.readout = true;
    } else {
      // The options with a value take it as the next argument or after '='.
      const size_t equals = argument.find('=');
      // "--switch=480:delay" gives "--switch"; without '=' the whole argument is the name.
      // "--readout=1" also comes here and is refused, as --readout takes no value.
      const std::string name = argument.substr(0, equals);
      if (!TakesValue(name)) return Usage("unknown option '" + argument + "'");
      if (equals == std::string::npos && i + 1 == arguments.size()) {
        return Usage("option '" + name + "' needs a value");
      }
      // `++i` consumes the value so that the loop does not see it again; the check above
      // guarantees that it exists. The value may begin with '-': "--tail -5" reaches ApplyOption
      // and fails on its range.
      const std::string value =
          equals != std::string::npos ? argument.substr(equals + 1) : arguments[++i];
      // A switch begins with its frame and has a colon; an argument with neither after a bare
      // --switch is the next operand or option, and the value is what is missing.
      if (name == "--switch" && equals == std::string::npos && !StartsWithDigit(value) &&
          value.find(':') == std::string::npos) {
        return Usage("option '--switch' needs a value FRAME:EFFECT before '" + value + "'");
      }
      const std::string error = ApplyOption(name, value, command.options);
      if (!error.empty()) return Usage(error);
    }
  }
  const std::string error = ApplyOperands(operands, command.options);
  if (!error.empty()) return Usage(error);
  return command;
}

std::string UsageText() {
  const std::string names = EffectNames("|");
  // The block size and the default effect are taken from the code, but the tail's default and
  // limit, the file extensions and the exit statuses are plain text, to be kept in step by hand.
  return "usage: livefx-render [--effect " + names +
         "] [--switch FRAME:EFFECT]...\n"
         "                     [--tail SECONDS] [--readout] INPUT OUTPUT\n"
         "\n"
         "Runs the livefx effects over a sound file, block by block of " +
         std::to_string(kBlockFrames) +
         " frames, giving the\n"
         "samples that the live program would play for the same input.\n"
         "\n"
         "  --effect EFFECT        the effect at the start: " +
         EffectList(RenderOptions{}.effect, " (default)") +
         "\n"
         "  --switch FRAME:EFFECT  from the first block that starts at or after FRAME, use\n"
         "                         EFFECT, as a key press would; repeatable, FRAMEs increasing\n"
         "  --tail SECONDS         silence processed after the input so that echo and reverb\n"
         "                         ring out (default 5, 0 to 3600)\n"
         "  --readout              print each block's level readout to standard output\n"
         "  --help, --version      print this text, or the version, and end\n"
         "\n"
         "INPUT is any file that libsndfile reads (/dev/stdin too, but not for FLAC, CAF or\n"
         "RF64); its first channel is the left channel.\n"
         "OUTPUT is written as 32-bit float stereo at INPUT's sample rate: AIFF for .aif/.aiff,\n"
         "CAF for .caf, W64 for .w64, RF64 for .rf64, AU for .au/.snd, WAV otherwise. A file\n"
         "is replaced only once the render is complete. '-' (standard output), a pipe, a FIFO\n"
         "or a device is written as a WAV or AU stream whose header gives no length.\n"
         "Exit status: 0 done, 1 file error, 2 usage error; stopped by a signal, that signal.\n";
}

std::string VersionText() {
  return std::string("livefx-render ") + LIVEFX_VERSION + "\n";
}
