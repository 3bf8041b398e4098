// The built bundle in the LV2 tools that Debian ships: discovered, described and valid, and,
// for every effect, the bits of livefx-render on the same input, whatever block length the host
// runs it with. LV2_PATH names the build tree's bundle directory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/plugin/host_programs.h"

namespace {

// Runs LV2 host programs and binary tools on the built bundle, and checks what they print or the
// sound files they write. The fixture writes the input files and renders them with livefx-render
// before the first test. The sound tests then run a host on one of those inputs and compare its
// output with the stored render by SameBitsAs, so one differing bit in one frame fails them. The
// install test repeats this on a copy of the bundle under a scratch prefix.
constexpr const char* kUri = LIVEFX_PLUGIN_URI;

// The input files and livefx-render's output of each for each effect, made once for all the
// hosts. lv2file hands the plugin an input sample of -0 as +0 (it sums the file's channels into
// the port), so its input has +0 where the other has -0.
enum Input { kFullInput, kNoNegativeZeroInput };

class Hosts : public ::testing::Test {
 protected:
  // The order of the two inputs matters: the second pass edits the same signal in place, so the
  // full input must be written before its negative zeros are gone.
  static void SetUpTestSuite() {
    dir_ = new ScratchDirectory;
    std::vector<float> in = PluginTestSignal(kSignalFrames, 31);
    for (int input : {kFullInput, kNoNegativeZeroInput}) {
      if (input == kNoNegativeZeroInput) {
        // Both zeros compare equal to 0, so -0 becomes +0; a NaN compares unequal and stays as it
        // is.
        for (float& sample : in) sample = sample == 0.0f ? 0.0f : sample;
      }
      // Float samples keep the signal's values above 1, subnormals and non-finite samples, which
      // an integer format would lose.
      ASSERT_TRUE(WriteSound(In(input), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, in));
      for (int32_t effect : {Reverb, Delay, Normal}) {
        const std::string out =
            Out("render-" + std::to_string(input) + RenderName(effect) + ".wav");
        const ProgramResult render = RenderFile(In(input), out, effect);
        ASSERT_EQ(render.status, 0) << render.output;
        ASSERT_TRUE(StereoFramesOf(out, rendered_[input][effect]));
        ASSERT_EQ(rendered_[input][effect].size(), static_cast<size_t>(kSignalFrames));
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Valid only between the suite's set-up and its tear-down, while dir_ points to a directory.
  static std::string In(int input) { return *dir_ / ("in-" + std::to_string(input) + ".wav"); }
  static std::string Out(const std::string& name) { return *dir_ / name; }

  static ScratchDirectory* dir_;
  // Indexed by input, then by effect, so the effect values must stay 0 to 2.
  static std::vector<StereoFrame> rendered_[2][3];
};

ScratchDirectory* Hosts::dir_ = nullptr;
std::vector<StereoFrame> Hosts::rendered_[2][3];

TEST_F(Hosts, Lv2lsListsThePlugin) {
  const ProgramResult ls = RunProgram("lv2ls");
  ASSERT_EQ(ls.status, 0) << ls.output;
  // The newline makes the URI match to its end: a longer URI that merely starts with this one does
  // not count.
  EXPECT_NE(ls.output.find(std::string(kUri) + "\n"), std::string::npos) << ls.output;
}

TEST_F(Hosts, Lv2infoShowsEveryPortBySymbolWithItsKind) {
  const ProgramResult info = RunProgram(std::string("lv2info ") + kUri);
  ASSERT_EQ(info.status, 0) << info.output;
  const std::string& text = info.output;
  struct PortCase {
    const char* symbol;
    const char* kind;
    const char* direction;
  };
  // The position in this table is the port's index, so the order is part of what is checked:
  // "mode" must be port 3.
  const PortCase ports[] = {
      {"in", "AudioPort", "InputPort"},
      {"out_left", "AudioPort", "OutputPort"},
      {"out_right", "AudioPort", "OutputPort"},
      {"mode", "ControlPort", "InputPort"},
      {"level_left", "ControlPort", "OutputPort"},
      {"level_right", "ControlPort", "OutputPort"},
  };
  // Each port's block runs from "Port N:" to the next one; its type lines come before its symbol.
  size_t from = 0;
  for (int index = 0; index < 6; ++index) {
    const size_t start = text.find("Port " + std::to_string(index) + ":", from);
    ASSERT_NE(start, std::string::npos) << "no port " << index << "\n" << text;
    size_t end = text.find("Port " + std::to_string(index + 1) + ":", start);
    // No "Port 6:" follows the last port, so its block runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    const std::string block = text.substr(start, end - start);
    const PortCase& port = ports[index];
    EXPECT_NE(block.find(std::string("Symbol:      ") + port.symbol + "\n"), std::string::npos)
        << block;
    EXPECT_NE(block.find(std::string("lv2core#") + port.kind), std::string::npos) << block;
    EXPECT_NE(block.find(std::string("lv2core#") + port.direction), std::string::npos) << block;
    from = end;
  }
  const size_t mode = text.find("Symbol:      mode");
  // Searches back from the mode symbol to its port's header, then takes enough text to reach the
  // scale points and the default.
  const std::string modeBlock = text.substr(text.rfind("Port 3:", mode), 600);
  for (const char* point : {"0 = \"Reverb\"", "1 = \"Delay\"", "2 = \"Normal\"", "lv2core#integer",
                            "lv2core#enumeration", "Default:     0.000000"}) {
    EXPECT_NE(modeBlock.find(point), std::string::npos) << point << "\n" << modeBlock;
  }
  EXPECT_NE(text.find("Has latency:       no"), std::string::npos);
}

TEST_F(Hosts, Lv2ValidateFindsNoError) {
  const ProgramResult validate =
      RunProgram("lv2_validate " + Quoted(LIVEFX_BUNDLE_DIR) + "/manifest.ttl " +
                 Quoted(LIVEFX_BUNDLE_DIR) + "/livefx.ttl");
  EXPECT_EQ(validate.status, 0) << validate.output;
  EXPECT_NE(validate.output.find("Found 0 errors"), std::string::npos) << validate.output;
}

// The object shows one symbol, and holds none of the live program's process-wide effect state.
TEST_F(Hosts, TheSharedObjectExportsTheDescriptorAndHoldsNoProcessWideState) {
  const std::string object = Quoted(std::string(LIVEFX_BUNDLE_DIR) + "/livefx.so");
  const ProgramResult exported = RunProgram("nm -D --defined-only " + object);
  ASSERT_EQ(exported.status, 0) << exported.output;
  EXPECT_NE(exported.output.find(" T lv2_descriptor\n"), std::string::npos) << exported.output;
  // The first newline is also the last character, so there is exactly one line. Empty output would
  // pass here, as npos equals 0 - 1, but the check above refuses it.
  EXPECT_EQ(exported.output.find('\n'), exported.output.size() - 1) << exported.output;
  // Without -D, nm lists local symbols too; b and d are zeroed and initialised data. grep ends
  // with status 1 when nothing matches, the wanted case, so only the output is checked.
  const ProgramResult symbols = RunProgram("nm " + object + " | grep -E ' [bBdD] g_'");
  EXPECT_EQ(symbols.output, "");
}

TEST_F(Hosts, Lv2applyOneFramePerRunGivesTheRenderersBits) {
  for (int32_t effect : {Reverb, Delay, Normal}) {
    SCOPED_TRACE(RenderName(effect));
    const std::string out = Out(std::string("apply-") + RenderName(effect) + ".wav");
    const ProgramResult apply =
        RunProgram("lv2apply -i " + Quoted(In(kFullInput)) + " -o " + Quoted(out) + " -c mode " +
                   std::to_string(effect) + " " + kUri);
    ASSERT_EQ(apply.status, 0) << apply.output;
    std::vector<StereoFrame> frames;
    ASSERT_TRUE(StereoFramesOf(out, frames));
    EXPECT_TRUE(SameBitsAs(frames, rendered_[kFullInput][effect]));
  }
}

// `cmake --install` puts the bundle where hosts look, under lib/lv2 of the prefix.
TEST_F(Hosts, TheInstalledBundleIsFoundAndRunsUnderThePrefix) {
  const std::string prefix = Out("prefix");
  const ProgramResult install =
      RunProgram(Quoted(LIVEFX_CMAKE_COMMAND) + " --install " + Quoted(LIVEFX_BUILD_DIR) +
                 " --prefix " + Quoted(prefix) + " --component lv2");
  ASSERT_EQ(install.status, 0) << install.output;
  // Set in front of the command, the variable holds for that command alone and replaces the build
  // tree's path.
  const std::string path = "LV2_PATH=" + Quoted(prefix + "/lib/lv2") + " ";
  const ProgramResult ls = RunProgram(path + "lv2ls");
  // Equality, not a search: the installed bundle must be the one thing found under the prefix.
  EXPECT_EQ(ls.output, std::string(kUri) + "\n");
  const std::string out = Out("installed-default-mode.wav");
  // No mode is given, so the port's default of 0 applies and the output must be the Reverb render.
  const ProgramResult apply = RunProgram(path + "lv2apply -i " + Quoted(In(kFullInput)) + " -o " +
                                         Quoted(out) + " " + kUri);
  ASSERT_EQ(apply.status, 0) << apply.output;
  std::vector<StereoFrame> frames;
  ASSERT_TRUE(StereoFramesOf(out, frames));
  EXPECT_TRUE(SameBitsAs(frames, rendered_[kFullInput][Reverb]));
}

// A suite of its own to GoogleTest, so the inherited set-up runs again for it, with a new
// directory and new renders.
class Lv2file : public Hosts, public ::testing::WithParamInterface<int> {};

TEST_P(Lv2file, BlocksOfAnyLengthGiveTheRenderersBits) {
  const int blockSize = GetParam();
  for (int32_t effect : {Reverb, Delay, Normal}) {
    SCOPED_TRACE(RenderName(effect));
    // The block size and the effect are both in the name, so no run reads a file left by another.
    const std::string out =
        Out("file-" + std::to_string(blockSize) + "-" + RenderName(effect) + ".wav");
    // Without --ignore-clipping, lv2file clips the samples above 1.
    const ProgramResult file =
        RunProgram("lv2file --ignore-clipping -b " + std::to_string(blockSize) +
                   " -p mode:" + std::to_string(effect) + " -i " +
                   Quoted(In(kNoNegativeZeroInput)) + " -o " + Quoted(out) + " " + kUri);
    ASSERT_EQ(file.status, 0) << file.output;
    std::vector<StereoFrame> frames;
    ASSERT_TRUE(StereoFramesOf(out, frames));
    EXPECT_TRUE(SameBitsAs(frames, rendered_[kNoNegativeZeroInput][effect]));
  }
}

// Lengths below, at and above the 1024-frame grid block. 7 and 1000 do not divide it, so their
// runs straddle grid lines: with 1000, the second run covers frames 1000 to 1999 and crosses the
// line at 1024.
INSTANTIATE_TEST_SUITE_P(BlockSizes, Lv2file, ::testing::Values(1, 7, 64, 1000, 1024, 4096),
                         [](const auto& info) { return "Blocks" + std::to_string(info.param); });

}  // namespace
