/*
 * Checks ParseCommandLine with two tables of argument lists and a few single tests. The first
 * table holds lines that must give the Render action with exact option values, the second holds
 * lines that must give UsageError with a certain text in the message. Arguments go in as a plain
 * vector and come back as a ParsedCommand, so the file names in the rows are only strings and no
 * such files need to exist. The limits of a value are split over the two tables: the last accepted
 * value is in one and the first refused value is in the other.
 */
#include "tools/render_options.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One accepted command line and the options it must give. Rows fill the fields by position, so a
// new or moved field means changing each row. The name also becomes part of the test's name, so it
// must be unique in its table and hold only letters, digits and underscores.
struct ValidCase {
  const char* name;
  // Without the program name: {"in.flac", "out.wav"} is already the two operands.
  std::vector<std::string> arguments;
  int32_t effect;
  std::vector<EffectSwitch> switches;
  double tailSeconds;
  bool readout;
  std::string input;
  std::string output;
  // The major format alone, with no subtype bits, because it is compared for equality with what
  // the parser chose.
  int outputFormat;
};

// A case prints as its name, which keeps the test names short.
void PrintTo(const ValidCase& c, std::ostream* os) {
  *os << c.name;
}

class ValidCommandLine : public testing::TestWithParam<ValidCase> {};

// The action is asserted first, as the options mean something here only for a Render; on failure
// the parser's own error is printed.
TEST_P(ValidCommandLine, GivesTheOptions) {
  const ValidCase& c = GetParam();
  const ParsedCommand command = ParseCommandLine(c.arguments);
  ASSERT_EQ(command.action, CommandAction::Render) << command.error;
  const RenderOptions& o = command.options;
  EXPECT_EQ(o.effect, c.effect);
  // Must stop the test when the counts differ, since the loop indexes both lists with the same k.
  ASSERT_EQ(o.switches.size(), c.switches.size());
  for (size_t k = 0; k < c.switches.size(); ++k) {
    EXPECT_EQ(o.switches[k].frame, c.switches[k].frame) << k;
    EXPECT_EQ(o.switches[k].effect, c.switches[k].effect) << k;
  }
  // Exact comparison works because the tails in the table, such as 0.25 and 3600, have exact
  // binary values.
  EXPECT_EQ(o.tailSeconds, c.tailSeconds);
  EXPECT_EQ(o.readout, c.readout);
  EXPECT_EQ(o.input, c.input);
  EXPECT_EQ(o.output, c.output);
  EXPECT_EQ(o.outputFormat, c.outputFormat);
}

// The rows cover both ways to give a value, "--tail 0.25" and "--tail=0", and operands before or
// after the options. After "--" the words "-in.wav" and "--out" are file names, and as "--out" has
// no extension it falls back to WAV. A tail of 3600 seconds and the frame 9223372036854775807,
// which is INT64_MAX, are both still accepted; the table of errors has their neighbours.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidCommandLine,
    testing::Values(
        ValidCase{"DefaultsAreReverbAndAFiveSecondTail",
                  {"in.flac", "out.wav"},
                  Reverb,
                  {},
                  5.0,
                  false,
                  "in.flac",
                  "out.wav",
                  SF_FORMAT_WAV},
        ValidCase{"EveryOptionWithSeparateValues",
                  {"--effect", "delay", "--switch", "0:normal", "--switch", "44100:reverb",
                   "--tail", "0.25", "--readout", "a.wav", "b.aiff"},
                  Delay,
                  {{0, Normal}, {44100, Reverb}},
                  0.25,
                  true,
                  "a.wav",
                  "b.aiff",
                  SF_FORMAT_AIFF},
        ValidCase{"ValuesAfterEqualsAndOperandsFirst",
                  {"a.wav", "b.caf", "--effect=normal", "--tail=0", "--switch=7:delay"},
                  Normal,
                  {{7, Delay}},
                  0.0,
                  false,
                  "a.wav",
                  "b.caf",
                  SF_FORMAT_CAF},
        ValidCase{"DoubleDashEndsTheOptions",
                  {"--tail", "3600", "--", "-in.wav", "--out"},
                  Reverb,
                  {},
                  3600.0,
                  false,
                  "-in.wav",
                  "--out",
                  SF_FORMAT_WAV},
        ValidCase{"ExtensionChoosesTheFormatInAnyCase",
                  {"x", "Y.W64"},
                  Reverb,
                  {},
                  5.0,
                  false,
                  "x",
                  "Y.W64",
                  SF_FORMAT_W64},
        ValidCase{"Rf64", {"x", "y.rf64"}, Reverb, {}, 5.0, false, "x", "y.rf64", SF_FORMAT_RF64},
        ValidCase{"Aif", {"x", "y.aif"}, Reverb, {}, 5.0, false, "x", "y.aif", SF_FORMAT_AIFF},
        ValidCase{"UnknownExtensionIsWav",
                  {"x", "y.out"},
                  Reverb,
                  {},
                  5.0,
                  false,
                  "x",
                  "y.out",
                  SF_FORMAT_WAV},
        ValidCase{"HugeSwitchFrame",
                  {"--switch", "9223372036854775807:delay", "x", "y"},
                  Reverb,
                  {{INT64_MAX, Delay}},
                  5.0,
                  false,
                  "x",
                  "y",
                  SF_FORMAT_WAV}),
    [](const testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.name); });

// One refused command line. Only a part of the message is fixed, so the wording around it can
// change without touching the row.
struct InvalidCase {
  const char* name;
  std::vector<std::string> arguments;
  // Searched for as it stands, case included. The rows for a bad tail ask just for "--tail", so
  // they prove that the option is named but not which reason is given.
  const char* errorPart;
};

// A case prints as its name, which keeps the test names short.
void PrintTo(const InvalidCase& c, std::ostream* os) {
  *os << c.name;
}

// A fixture of its own, because a parameterized fixture is tied to one parameter type.
class InvalidCommandLine : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidCommandLine, IsAUsageErrorOfOneLine) {
  const InvalidCase& c = GetParam();
  const ParsedCommand command = ParseCommandLine(c.arguments);
  // Not an assertion that stops: the message is still checked and printed when the action is
  // wrong.
  EXPECT_EQ(command.action, CommandAction::UsageError);
  EXPECT_NE(command.error.find(c.errorPart), std::string::npos) << command.error;
  // A line break at the very end counts too, so whoever prints the error has to add it.
  EXPECT_EQ(command.error.find('\n'), std::string::npos) << command.error;
}

// The number 9223372036854775808 is one more than INT64_MAX, and 18446744073709551616 is 2 to the
// power 64, which would wrap round to frame 0 in a parser that ignored overflow. Switch frames
// must strictly increase: 5 after 5 is refused just as 499 after 500 is. The value "1e999" is well
// formed but too large for a double, and 3600.5 is finite but above the accepted tail.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidCommandLine,
    testing::Values(
        InvalidCase{"NoOperands", {}, "got 0 operands"},
        InvalidCase{"OneOperand", {"in.wav"}, "got 1 operand"},
        InvalidCase{"ThreeOperands", {"a", "b", "c"}, "got 3 operands"},
        InvalidCase{"UnknownOption", {"--wet", "a", "b"}, "unknown option '--wet'"},
        InvalidCase{"UnknownShortOption", {"-x", "a", "b"}, "unknown option '-x'"},
        InvalidCase{"OptionWithoutValue", {"a", "b", "--tail"}, "'--tail' needs a value"},
        InvalidCase{"UnknownEffect", {"--effect", "chorus", "a", "b"}, "unknown effect 'chorus'"},
        InvalidCase{
            "EffectNameIsCaseSensitive", {"--effect", "Reverb", "a", "b"}, "unknown effect"},
        InvalidCase{"SwitchWithoutColon", {"--switch", "100", "a", "b"}, "malformed --switch"},
        InvalidCase{"SwitchWithoutFrame", {"--switch", ":delay", "a", "b"}, "malformed --switch"},
        InvalidCase{"SwitchNegativeFrame", {"--switch", "-5:delay", "a", "b"}, "malformed"},
        InvalidCase{"SwitchPlusSign", {"--switch", "+5:delay", "a", "b"}, "malformed"},
        InvalidCase{"SwitchFrameWithJunk", {"--switch", "5x:delay", "a", "b"}, "malformed"},
        InvalidCase{"SwitchFrameOverflows",
                    {"--switch", "9223372036854775808:delay", "a", "b"},
                    "frame 9223372036854775808 is out of range (0 to 9223372036854775807)"},
        InvalidCase{"SwitchFrameBeyondSixtyFourBits",
                    {"--switch", "18446744073709551616:delay", "a", "b"},
                    "is out of range"},
        InvalidCase{"SwitchUnknownEffect",
                    {"--switch", "5:echo", "a", "b"},
                    "--switch '5:echo': unknown effect 'echo' (reverb, delay or normal)"},
        // A bare --switch before the operands would take INPUT as its value.
        InvalidCase{"SwitchWithoutValueBeforeInput",
                    {"--switch", "in.wav", "out.wav"},
                    "option '--switch' needs a value FRAME:EFFECT before 'in.wav'"},
        InvalidCase{"SwitchWithoutValueBeforeAnOption",
                    {"--switch", "--tail", "0", "a", "b"},
                    "option '--switch' needs a value FRAME:EFFECT before '--tail'"},
        InvalidCase{"SwitchFramesEqual",
                    {"--switch", "5:delay", "--switch", "5:normal", "a", "b"},
                    "not after"},
        InvalidCase{"SwitchFramesDecreasing",
                    {"--switch", "500:delay", "--switch", "499:normal", "a", "b"},
                    "not after"},
        InvalidCase{"TailNegative", {"--tail", "-1", "a", "b"}, "--tail"},
        InvalidCase{"TailNan", {"--tail", "nan", "a", "b"}, "--tail"},
        InvalidCase{"TailInfinite", {"--tail=inf", "a", "b"}, "--tail"},
        InvalidCase{"TailOverflowing", {"--tail", "1e999", "a", "b"}, "--tail"},
        InvalidCase{"TailAbsurd", {"--tail", "3600.5", "a", "b"}, "--tail"},
        InvalidCase{"TailNotANumber", {"--tail", "five", "a", "b"}, "--tail"},
        InvalidCase{"TailWithUnit", {"--tail", "5s", "a", "b"}, "--tail"},
        InvalidCase{"TailHex", {"--tail", "0x10", "a", "b"}, "--tail"},
        InvalidCase{"TailEmpty", {"--tail=", "a", "b"}, "--tail"},
        InvalidCase{"FlacOutput", {"a.wav", "b.flac"}, ".flac file cannot hold"},
        InvalidCase{"OggOutputInCapitals", {"a.wav", "b.OGG"}, ".ogg file cannot hold"},
        InvalidCase{"StandardInput", {"-", "b.wav"}, "standard input"},
        InvalidCase{"EmptyOutputName", {"a.wav", ""}, "OUTPUT is an empty name"}),
    [](const testing::TestParamInfo<InvalidCase>& info) { return std::string(info.param.name); });

// Each line here but the one with "--" would be a usage error without its help or version option:
// an unknown effect, no operands, or an unknown option. The bad argument stands before "--help" in
// one and after "--version" in another, so the parser may not stop at the first error it meets.
TEST(CommandLine, HelpAndVersionWinOverEverythingElse) {
  EXPECT_EQ(ParseCommandLine({"--effect", "bogus", "--help"}).action, CommandAction::Help);
  EXPECT_EQ(ParseCommandLine({"-h"}).action, CommandAction::Help);
  EXPECT_EQ(ParseCommandLine({"a", "--version", "--nope"}).action, CommandAction::Version);
  // After "--" they are operands.
  EXPECT_EQ(ParseCommandLine({"--", "--help", "b"}).action, CommandAction::Render);
}

// The text "default 5" belongs with the 5.0 seconds expected in the first row of the valid table;
// a new default has to change both.
TEST(CommandLine, HelpNamesEveryOptionAndTheDefaultTail) {
  const std::string usage = UsageText();
  for (const char* part : {"--effect", "--switch", "--tail", "--readout", "default 5"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

}  // namespace
