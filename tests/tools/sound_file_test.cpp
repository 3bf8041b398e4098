/*
 * Checks SoundReader and SoundWriter against real files in a scratch directory. The other end of
 * each exchange is plain libsndfile or raw bytes, so a mistake in the reader cannot be hidden by
 * the same mistake in the writer. Reading covers the mapping of channels, integer scaling and a
 * broken file; writing covers each container in the table and a path that cannot be opened.
 * Samples in float files are compared by their bits.
 */
#include "tools/sound_file.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tools/render_test_support.h"
#include "tools/output_format.h"

namespace {

// Stops at 0 and also at a negative count, so a read error looks like a short file; callers
// therefore check the number of frames. The mono file's 2345 frames need at least three reads, the
// last of them partial.
std::vector<StereoFrame> ReadAll(SoundReader& reader) {
  std::vector<StereoFrame> frames;
  StereoFrame block[1000];
  for (int32_t got; (got = reader.Read(block, 1000)) > 0;) {
    frames.insert(frames.end(), block, block + got);
  }
  return frames;
}

TEST(SoundReader, MonoFileIsTheLeftChannelOnBothSides) {
  const ScratchDirectory dir;
  const std::vector<float> mono = NoiseWithImpulses(2345, 1, 300);
  // Stored as float, so the samples pass through without scaling and their bits can be compared.
  ASSERT_TRUE(WriteSound(dir / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, mono));
  SoundReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(dir / "mono.wav", error)) << error;
  EXPECT_EQ(reader.Frames(), 2345);
  const std::vector<StereoFrame> frames = ReadAll(reader);
  // Has to hold before the loop indexes both lists.
  ASSERT_EQ(frames.size(), mono.size());
  for (size_t k = 0; k < mono.size(); ++k) {
    ASSERT_EQ(Bits(frames[k].left), Bits(mono[k])) << k;
    ASSERT_EQ(Bits(frames[k].right), Bits(mono[k])) << k;
  }
}

// Frame k starts at sample 3 * k, so frame 2 takes samples 6 and 7. Sample 8, the third channel,
// must not be mixed into either side.
TEST(SoundReader, ChannelZeroIsLeftAndChannelOneIsRightOfAWiderFile) {
  const ScratchDirectory dir;
  const std::vector<float> three = NoiseWithImpulses(3 * 1500, 2, 1000);
  ASSERT_TRUE(WriteSound(dir / "three.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 48000, 3, three));
  SoundReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(dir / "three.aiff", error)) << error;
  EXPECT_EQ(reader.SampleRate(), 48000);
  const std::vector<StereoFrame> frames = ReadAll(reader);
  ASSERT_EQ(frames.size(), 1500u);
  for (size_t k = 0; k < frames.size(); ++k) {
    ASSERT_EQ(Bits(frames[k].left), Bits(three[3 * k])) << k;
    ASSERT_EQ(Bits(frames[k].right), Bits(three[3 * k + 1])) << k;
  }
}

TEST(SoundReader, IntegerSamplesAreScaledToTheNominalRange) {
  const ScratchDirectory dir;
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open((dir / "pcm.flac").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // Scaling divides by 32768: -32768 gives -1.0, 16384 gives 0.5 and -8192 gives -0.25. All three
  // are exact in float, so plain equality is enough.
  const short pcm[] = {-32768, 16384, -8192};
  ASSERT_EQ(sf_writef_short(file, pcm, 3), 3);
  // Finishes the FLAC file; before this, encoded data may not have reached the disk for the reader
  // to find.
  sf_close(file);

  SoundReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(dir / "pcm.flac", error)) << error;
  const std::vector<StereoFrame> frames = ReadAll(reader);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].left, -1.0f);
  EXPECT_EQ(frames[1].left, 0.5f);
  EXPECT_EQ(frames[2].left, -0.25f);
}

TEST(SoundReader, UnparsableFileGivesOneLineError) {
  const ScratchDirectory dir;
  // The file exists and begins with the RIFF marker, so the failure comes from parsing and not
  // from opening the path.
  WriteBytes(dir / "junk.wav", "RIFF not really a wave file");
  SoundReader reader;
  std::string error;
  EXPECT_FALSE(reader.Open(dir / "junk.wav", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// Samples a clipping or normalising writer would change: beyond full scale, the smallest
// subnormal, negative zero, the largest float and a NaN with a payload.
std::vector<StereoFrame> AwkwardFrames() {
  std::vector<StereoFrame> frames = FramesOf(NoiseWithImpulses(2 * 3000, 3, 700), 2);
  frames[1] = StereoFrame{3.75f, -12.5f};
  frames[2] = StereoFrame{std::numeric_limits<float>::denorm_min(), -0.0f};
  frames[3] = StereoFrame{std::numeric_limits<float>::max(), 0.0f};
  // Set as a bit pattern, since arithmetic on a NaN need not keep its payload. A comparison by
  // value would not do for these frames: a NaN differs from itself, and -0.0 equals 0.0.
  SetBits(frames[3].right, 0x7fc12345u);
  return frames;
}

// A file name and the major format it must lead to; the name is used both to choose the format and
// to create the file.
struct FormatCase {
  const char* name;
  const char* file;
  int majorFormat;
};

// A case prints as its name, which keeps the test names short.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class SoundWriterFormat : public testing::TestWithParam<FormatCase> {};

// Follows the path of a render's output: the format is chosen from the name, the file is opened
// with it, written in blocks and closed, and only then read back.
TEST_P(SoundWriterFormat, WritesFloatStereoThatReadsBackBitForBit) {
  const FormatCase& c = GetParam();
  const ScratchDirectory dir;
  std::string error;
  const int major = OutputMajorFormat(c.file, error);
  ASSERT_EQ(major, c.majorFormat) << error;

  const std::vector<StereoFrame> frames = AwkwardFrames();
  SoundWriter writer;
  ASSERT_TRUE(writer.Open(dir / c.file, major, 22050, error)) << error;
  ASSERT_TRUE(writer.Write(frames.data(), 1000));
  // A second block of another size, to show that writing goes on where the first block ended.
  ASSERT_TRUE(writer.Write(frames.data() + 1000, 2000));
  // Closing completes the file, and it can fail by itself, so its result is checked before the
  // file is read.
  ASSERT_TRUE(writer.Close(error)) << error;

  const SoundData back = ReadSound(dir / c.file);
  // The full format: the container from the table together with the 32-bit float subtype.
  EXPECT_EQ(back.info.format, major | SF_FORMAT_FLOAT);
  EXPECT_EQ(back.info.channels, 2);
  EXPECT_EQ(back.info.samplerate, 22050);
  EXPECT_TRUE(SameBits(FramesOf(back.samples, 2), frames));
}

// "out" has no extension and falls back to WAV, and "out.AIF" shows that capitals are accepted.
INSTANTIATE_TEST_SUITE_P(Table, SoundWriterFormat,
                         testing::Values(FormatCase{"Wav", "out.wav", SF_FORMAT_WAV},
                                         FormatCase{"NoExtensionIsWav", "out", SF_FORMAT_WAV},
                                         FormatCase{"Aiff", "out.aiff", SF_FORMAT_AIFF},
                                         FormatCase{"Aif", "out.AIF", SF_FORMAT_AIFF},
                                         FormatCase{"Caf", "out.caf", SF_FORMAT_CAF},
                                         FormatCase{"W64", "out.w64", SF_FORMAT_W64},
                                         FormatCase{"Rf64", "out.rf64", SF_FORMAT_RF64},
                                         FormatCase{"Au", "out.au", SF_FORMAT_AU}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           // Used as the end of the test's name, so a row name may not contain
                           // dots or spaces.
                           return std::string(info.param.name);
                         });

// The system's reason alone, as every other error of the renderer gives it.
TEST(SoundWriter, UnwritablePathGivesTheSystemsReason) {
  const ScratchDirectory dir;
  SoundWriter writer;
  std::string error;
  // The directory "missing" is never created, so the system refuses the path; the writer is not
  // expected to create parent directories.
  EXPECT_FALSE(writer.Open(dir / "missing/out.wav", SF_FORMAT_WAV, 44100, error));
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
