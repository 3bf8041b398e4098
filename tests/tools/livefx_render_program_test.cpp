// The built livefx-render program, run through the shell on files made here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tools/render_test_support.h"

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

// Built by appending: GCC 12 warns falsely (-Wrestrict) on a short literal + std::string.
std::string Quote(const std::string& text) {
  // The count-and-character constructor starts the string with one quote mark. The text itself
  // must hold no single quote, since that would end the quoting early in the shell.
  std::string quoted(1, '\'');
  quoted += text;
  quoted += '\'';
  return quoted;
}

// Runs livefx-render with the arguments (each quoted) in the directory.
ProgramRun RunRender(const ScratchDirectory& dir, const std::vector<std::string>& arguments) {
  // For one argument the command reads: cd 'dir' && { 'program' 'argument' ; } >.stdout 2>.stderr;
  // echo $? >.status. The redirections belong to the group, which runs after the cd, so the three
  // files land in the scratch directory and relative operands are resolved there.
  std::string command = "cd ";
  command += Quote(dir.path().string());
  command += " && { ";
  command += Quote(LIVEFX_RENDER_PATH);
  for (const std::string& argument : arguments) {
    command += ' ';
    command += Quote(argument);
  }
  // Saving $? in a file gives the program's plain exit status, with no wait status to decode from
  // the result of system().
  command += " ; } >.stdout 2>.stderr; echo $? >.status";
  std::system(command.c_str());
  ProgramRun run{std::atoi(ReadBytes(dir / ".status").c_str()), ReadBytes(dir / ".stdout"),
                 ReadBytes(dir / ".stderr")};
  // The capture files go before returning, so that a test's Listing sees just what the program and
  // the test itself made.
  for (const char* name : {".status", ".stdout", ".stderr"}) fs::remove(dir.path() / name);
  return run;
}

// Names are relative to the directory and include those in subdirectories, such as
// readonly/out.wav. They are sorted because directory iteration has no defined order. Contents are
// not compared, so tests check those separately.
std::vector<std::string> Listing(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    names.push_back(entry.path().lexically_relative(directory).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectOneErrorLine(const ProgramRun& run) {
  // Fatal, because back() below is undefined on an empty string. It ends this helper alone, and
  // the calling test goes on.
  ASSERT_FALSE(run.err.empty());
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(run.err.rfind("livefx-render: ", 0), 0u) << run.err;
  // One newline in all, together with a newline as the last character, means exactly one complete
  // line.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.back(), '\n') << run.err;
}

static_assert(kBlockFrames == 1024 && kSampleRate == 44100,
              "the expected blocks below are spelled out for 1024 frames at 44100 Hz");

// A scratch directory with a short stereo input, in.wav, at the live program's rate.
class Program : public testing::Test {
 protected:
  void SetUp() override {
    // 10000 interleaved samples are 5000 stereo frames, the count on which the block lists and
    // frame counts below rest.
    input_ = NoiseWithImpulses(2 * 5000, 11, 2000);
    ASSERT_TRUE(
        WriteSound(dir_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, kSampleRate, 2, input_));
  }

  ScratchDirectory dir_;
  // The samples of in.wav as interleaved pairs, kept so that expected renders need not read the
  // file again.
  std::vector<float> input_;
};

struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;  // "OUT" stands for the output path
  int status;
  // A part that the error line must contain, not the whole message.
  const char* errorPart;
  // Makes the case's files. It is called once, before both passes of the test, and must not be
  // empty, since calling an empty std::function throws.
  std::function<void(const ScratchDirectory&)> prepare;
};

// A case prints as its name, which keeps the test names short.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

// For cases that need no files beyond in.wav.
void Nothing(const ScratchDirectory&) {}

class ProgramError : public Program, public testing::WithParamInterface<ErrorCase> {};

// Each case runs twice, first without out.wav and then with one that must survive. Where the
// arguments name another output, out.wav is a bystander that must stay untouched as well.
TEST_P(ProgramError, FailsWithOneLineAndLeavesOutputAlone) {
  const ErrorCase& c = GetParam();
  c.prepare(dir_);
  for (const bool outputExists : {false, true}) {
    SCOPED_TRACE(outputExists ? "with an existing OUTPUT" : "without OUTPUT");
    const std::string output = dir_ / "out.wav";
    if (outputExists) WriteBytes(output, "existing output");
    // Taken after out.wav is made, so the comparison below catches a new output, a removed one and
    // a leftover temporary file alike.
    const std::vector<std::string> before = Listing(dir_.path());
    // The parameter is const and shared by both passes, so the output path is filled in on a copy.
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument == "OUT") argument = output;
    }
    const ProgramRun run = RunRender(dir_, arguments);
    EXPECT_EQ(run.status, c.status);
    ExpectOneErrorLine(run);
    EXPECT_NE(run.err.find(c.errorPart), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(Listing(dir_.path()), before);
    if (outputExists) {
      EXPECT_EQ(ReadBytes(output), "existing output");
    }
    fs::remove(output);
  }
}

void MakeJunk(const ScratchDirectory& dir) {
  // The text has RIFF at offset 0 and WAVE at offset 8, so it looks like a WAV at first but holds
  // no format or sound chunk.
  WriteBytes(dir / "junk.wav", "RIFF....WAVEjunk");
}
void MakeEmpty(const ScratchDirectory& dir) {
  WriteBytes(dir / "empty.wav", "");
}
void MakeDirectory(const ScratchDirectory& dir) {
  // Serves as INPUT in one case and as OUTPUT in another.
  fs::create_directory(dir / "folder");
}
void MakeUnreadable(const ScratchDirectory& dir) {
  // Locks a copy of the fixture's input, so in.wav must exist already and stays readable.
  fs::copy_file(dir / "in.wav", dir / "locked.wav");
  fs::permissions(dir / "locked.wav", fs::perms::none);
}

// Status 2 is for a command line refused as such, including an output name whose format is not
// accepted; status 1 is for trouble with the files themselves. The lambda makes each case's name
// part of the test's name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramError,
    testing::Values(
        ErrorCase{"MissingInput", {"nothere.wav", "OUT"}, 1, "No such file or directory", Nothing},
        ErrorCase{"InputIsADirectory", {"folder", "OUT"}, 1, "directory", MakeDirectory},
        ErrorCase{"InputNotASoundFile", {"junk.wav", "OUT"}, 1, "cannot read", MakeJunk},
        ErrorCase{"EmptyInputFile", {"empty.wav", "OUT"}, 1, "cannot read", MakeEmpty},
        ErrorCase{"UnknownEffect", {"--effect", "flanger", "in.wav", "OUT"}, 2, "flanger", Nothing},
        ErrorCase{"MalformedSwitch", {"--switch", "12:", "in.wav", "OUT"}, 2, "--switch", Nothing},
        ErrorCase{"SwitchOutOfOrder",
                  {"--switch", "2048:delay", "--switch", "1024:normal", "in.wav", "OUT"},
                  2,
                  "not after",
                  Nothing},
        ErrorCase{"NegativeTail", {"--tail", "-0.5", "in.wav", "OUT"}, 2, "--tail", Nothing},
        ErrorCase{"TailNotANumber", {"--tail", "long", "in.wav", "OUT"}, 2, "--tail", Nothing},
        ErrorCase{"UnknownOption", {"--gain", "2", "in.wav", "OUT"}, 2, "--gain", Nothing},
        ErrorCase{"OneOperand", {"in.wav"}, 2, "operand", Nothing},
        ErrorCase{"ThreeOperands", {"in.wav", "OUT", "more.wav"}, 2, "operand", Nothing},
        ErrorCase{"FlacOutput", {"in.wav", "out.flac"}, 2, "float", Nothing},
        ErrorCase{"OutputDirectoryMissing",
                  {"in.wav", "no/such/dir/out.wav"},
                  1,
                  "no directory",
                  Nothing},
        ErrorCase{"OutputIsADirectory", {"in.wav", "folder"}, 1, "directory", MakeDirectory}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Permissions do not bind a privileged user, so these two cases check first that they do.
TEST_F(Program, UnreadableInputFails) {
  MakeUnreadable(dir_);
  // The copy is not empty, so reading any bytes from it shows that the permissions were bypassed.
  if (!ReadBytes(dir_ / "locked.wav").empty()) GTEST_SKIP() << "permissions do not apply";
  const std::vector<std::string> before = Listing(dir_.path());
  const ProgramRun run = RunRender(dir_, {"locked.wav", "out.wav"});
  EXPECT_EQ(run.status, 1);
  ExpectOneErrorLine(run);
  EXPECT_EQ(Listing(dir_.path()), before);
}

TEST_F(Program, OutputInAnUnwritableDirectoryFails) {
  fs::create_directory(dir_.path() / "readonly");
  // The file must be written before the directory loses its write permission on the next line.
  WriteBytes(dir_ / "readonly/out.wav", "existing output");
  fs::permissions(dir_.path() / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
  // The probe's write is expected to fail for an ordinary user; whether the file then exists tells
  // which of the two checks applies.
  WriteBytes(dir_ / "readonly/probe", "x");
  if (fs::exists(dir_.path() / "readonly/probe")) {
    // A privileged user writes anywhere on a disk, but not into /proc.
    if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "permissions do not apply";
    const ProgramRun run = RunRender(dir_, {"in.wav", "/proc/livefx-render-test.wav"});
    EXPECT_EQ(run.status, 1);
    ExpectOneErrorLine(run);
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    return;
  }
  const ProgramRun run = RunRender(dir_, {"in.wav", "readonly/out.wav"});
  EXPECT_EQ(run.status, 1);
  ExpectOneErrorLine(run);
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
  // Neither the probe nor a temporary file may be here.
  EXPECT_EQ(Listing(dir_.path() / "readonly"), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(ReadBytes(dir_ / "readonly/out.wav"), "existing output");
}

TEST_F(Program, OutputThatIsTheInputFailsByAnyPath) {
  // Needed so that ./sub/../in.wav can be resolved.
  fs::create_directory(dir_.path() / "sub");
  fs::create_symlink(dir_.path() / "in.wav", dir_.path() / "link.wav");
  // A hard link is a second name of the same file with nothing to resolve, so comparing resolved
  // paths would not reveal it.
  fs::create_hard_link(dir_.path() / "in.wav", dir_.path() / "hard.wav");
  const std::string bytes = ReadBytes(dir_ / "in.wav");
  for (const char* output : {"in.wav", "./sub/../in.wav", "link.wav", "hard.wav"}) {
    SCOPED_TRACE(output);
    const ProgramRun run = RunRender(dir_, {"--tail", "0", "in.wav", output});
    EXPECT_EQ(run.status, 1);
    ExpectOneErrorLine(run);
    EXPECT_NE(run.err.find("same file"), std::string::npos) << run.err;
    // Checked after each name, so a failure points to the path that damaged the input.
    EXPECT_EQ(ReadBytes(dir_ / "in.wav"), bytes);
  }
  EXPECT_EQ(Listing(dir_.path()),
            (std::vector<std::string>{"hard.wav", "in.wav", "link.wav", "sub"}));
}

TEST_F(Program, RenderReadsBackBitForBitAsTheBlocksMakeIt) {
  // 5000 frames: blocks at 0, 1024, 2048, 3072, 4096 (904 frames), then a 0.05 s tail of 2205
  // frames in blocks of 1024, 1024 and 157. The switch at 2000 takes the block at 2048.
  const ProgramRun run = RunRender(dir_, {"--effect", "delay", "--switch", "2000:reverb", "--tail",
                                          "0.05", "--readout", "in.wav", "out.wav"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  // Frame 2000 lies inside the block that starts at 1024, so that block stays Delay to its end and
  // Reverb begins with the third.
  const std::vector<ExpectedBlock> blocks = {{1024, Delay},  {1024, Delay}, {1024, Reverb},
                                             {1024, Reverb}, {904, Reverb}, {1024, Reverb},
                                             {1024, Reverb}, {157, Reverb}};
  const std::vector<StereoFrame> expected = ByFrameRender(FramesOf(input_, 2), blocks);

  const SoundData back = ReadSound(dir_ / "out.wav");
  EXPECT_EQ(back.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(back.info.channels, 2);
  EXPECT_EQ(back.info.samplerate, 44100);
  EXPECT_TRUE(SameBits(FramesOf(back.samples, 2), expected));
  // One readout line for each block: five of input and three of tail.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 8);
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// The delays are scaled to the input's rate, so another rate is nothing to warn about.
TEST_F(Program, MonoInputAtAnotherRateIsRenderedAtItsRateWithoutAWord) {
  const std::vector<float> mono = NoiseWithImpulses(3000, 5, 1000);
  ASSERT_TRUE(WriteSound(dir_ / "mono.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, 1, mono));
  // Storing as 24-bit integers can round the float samples, so the render is compared with what
  // the file really holds instead of with `mono`.
  const SoundData stored = ReadSound(dir_ / "mono.aiff");
  const ProgramRun run =
      RunRender(dir_, {"--effect", "normal", "--tail", "0", "mono.aiff", "out.caf"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const SoundData back = ReadSound(dir_ / "out.caf");
  EXPECT_EQ(back.info.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
  EXPECT_EQ(back.info.samplerate, 48000);
  // Normal copies the left input, here the one channel, to both sides.
  EXPECT_TRUE(SameBits(FramesOf(back.samples, 2), FramesOf(stored.samples, 1)));
}

// Above the highest rate the echo's line cannot hold its delay: refused, and nothing written.
TEST_F(Program, AnInputAboveTheHighestRateIsRefused) {
  const std::vector<float> mono(2000, 0.25f);
  ASSERT_TRUE(WriteSound(dir_ / "fast.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 384000, 1, mono));
  const ProgramRun run = RunRender(dir_, {"--tail", "0", "fast.wav", "out.wav"});
  EXPECT_EQ(run.status, 1);
  ExpectOneErrorLine(run);
  // The message must name the refused rate.
  EXPECT_NE(run.err.find("384000 Hz"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.wav"));
}

TEST_F(Program, DefaultTailIsFiveSecondsOfTheReverb) {
  const ProgramRun run = RunRender(dir_, {"in.wav", "out.wav"});
  ASSERT_EQ(run.status, 0) << run.err;
  const SoundData back = ReadSound(dir_ / "out.wav");
  // 5000 input frames and 5 * 44100 = 220500 tail frames make 225500.
  EXPECT_EQ(back.info.frames, 5000 + 5 * 44100);
  // 5000 frames: 4 whole blocks and one of 904; 220500 tail frames: 215 whole blocks and one
  // of 340.
  std::vector<ExpectedBlock> blocks(4, ExpectedBlock{1024, Reverb});
  // The tail does not fill up the input's short last block; it starts a block of its own.
  blocks.push_back({904, Reverb});
  blocks.insert(blocks.end(), 215, ExpectedBlock{1024, Reverb});
  blocks.push_back({340, Reverb});
  EXPECT_TRUE(SameBits(FramesOf(back.samples, 2), ByFrameRender(FramesOf(input_, 2), blocks)));
}

TEST_F(Program, SuccessReplacesAnExistingOutputWhole) {
  // 1 MiB of old content, far more than the 5000 * 8 = 40000 bytes of samples that replace it.
  WriteBytes(dir_ / "out.w64", std::string(1 << 20, 'x'));
  const ProgramRun run =
      RunRender(dir_, {"--effect", "normal", "--tail", "0", "in.wav", "out.w64"});
  ASSERT_EQ(run.status, 0) << run.err;
  const SoundData back = ReadSound(dir_ / "out.w64");
  EXPECT_EQ(back.info.format, SF_FORMAT_W64 | SF_FORMAT_FLOAT);
  EXPECT_EQ(back.info.frames, 5000);
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"in.wav", "out.w64"}));
}

TEST_F(Program, HelpAndVersionGoToStandardOutput) {
  const ProgramRun help = RunRender(dir_, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: livefx-render", 0), 0u) << help.out;
  EXPECT_TRUE(help.err.empty());
  const ProgramRun version = RunRender(dir_, {"--version"});
  EXPECT_EQ(version.status, 0);
  // The whole output is compared, so nothing may come before the name or after the newline.
  EXPECT_EQ(version.out, std::string("livefx-render ") + LIVEFX_PROJECT_VERSION + "\n");
  EXPECT_TRUE(version.err.empty());
}

}  // namespace
