// The built livefx-render program against outputs and inputs that are not plain files, stops by
// signal, and system errors: throwaway device nodes, FIFOs and links in a scratch directory,
// never the machine's own /dev entries as OUTPUT.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tools/render_test_support.h"

namespace fs = std::filesystem;

namespace {

struct ShellRun {
  int status;  // the shell's: 128 + the signal's number when a signal ended the program
  std::string out;
  std::string err;
};

std::string Quote(const std::string& text) {
  std::string quoted(1, '\'');
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Runs `script` with sh in the directory, $R naming livefx-render. The script's own standard
// output and error are collected; its status is that of its last command.
ShellRun Shell(const ScratchDirectory& dir, const std::string& script) {
  std::string command = "cd " + Quote(dir.path().string()) + " && R=" + Quote(LIVEFX_RENDER_PATH) +
                        " && export R && { " + script +
                        "\n} </dev/null >.stdout 2>.stderr; echo $? >.status";
  const int result = std::system(command.c_str());
  EXPECT_EQ(result, 0) << command;
  ShellRun run{std::atoi(ReadBytes(dir / ".status").c_str()), ReadBytes(dir / ".stdout"),
               ReadBytes(dir / ".stderr")};
  for (const char* name : {".status", ".stdout", ".stderr"}) fs::remove(dir.path() / name);
  return run;
}

std::vector<std::string> Listing(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectOneLine(const std::string& err, const char* part) {
  EXPECT_EQ(err.rfind("livefx-render: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(part), std::string::npos) << err;
}

bool MakeNode(const fs::path& path, unsigned major, unsigned minor) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

bool IsCharacterDevice(const fs::path& path, unsigned major, unsigned minor) {
  struct stat status = {};
  return lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
         status.st_rdev == makedev(major, minor);
}

bool IsFifo(const fs::path& path) {
  struct stat status = {};
  return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// A prefix that runs a command without privileges, or "" when the tests already run without
// them; null when they cannot be dropped here.
const char* Unprivileged() {
  if (geteuid() != 0) return "";
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return nullptr;
  return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

uint32_t Little32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

// An AU as a streaming writer makes it: 32-bit float stereo at `rate`, its data size
// 0xFFFFFFFF ("unknown").
bool WriteStreamedAu(const std::string& path, int rate, const std::vector<float>& samples) {
  if (!WriteSound(path, SF_FORMAT_AU | SF_FORMAT_FLOAT, rate, 2, samples)) return false;
  std::string bytes = ReadBytes(path);
  for (int k = 8; k < 12; ++k) bytes[k] = '\xff';
  WriteBytes(path, bytes);
  return true;
}

// A WAV as a streaming writer makes it: 32-bit float stereo, both sizes 0xFFFFFFFF.
std::string StreamedWav(const std::vector<float>& samples) {
  std::string bytes;
  auto put = [&](uint32_t value, int count) {
    for (int k = 0; k < count; ++k) bytes += static_cast<char>(value >> (8 * k));
  };
  bytes += "RIFF";
  put(0xFFFFFFFFu, 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(3, 2);
  put(2, 2);
  put(44100, 4);
  put(44100 * 8, 4);
  put(8, 2);
  put(32, 2);
  bytes += "data";
  put(0xFFFFFFFFu, 4);
  bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
  return bytes;
}

// A scratch directory with a short stereo input, in.wav, and a second one for reference renders
// to a regular file.
class Hardening : public testing::Test {
 protected:
  void SetUp() override {
    input_ = NoiseWithImpulses(2 * 5000, 11, 2000);
    ASSERT_TRUE(WriteSound(dir_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, input_));
  }

  // What livefx-render makes of `input` as a regular file with `arguments` before the operands.
  std::vector<float> Reference(const std::string& input, const std::string& arguments) {
    const ShellRun run = Shell(ref_, "$R " + arguments + " " + Quote(input) + " ref.wav");
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadSound(ref_ / "ref.wav").samples;
  }

  ScratchDirectory dir_;
  ScratchDirectory ref_;
  std::vector<float> input_;
};

constexpr const char* kArgs = "--effect delay --switch 2048:reverb --tail 0.05";

// ---- Outputs that are not regular files -------------------------------------------------

struct StreamCase {
  const char* name;
  const char* fixture;  // shell commands that make the case's fixture, or ""
  const char* fifo;     // a FIFO of the fixture, which must still be one afterwards, or ""
  const char* script;   // writes the render ($A: its options) through to `got`
  const char* got;      // the file that the test reads back
  int format;           // what it reads back as
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamOutput : public Hardening, public testing::WithParamInterface<StreamCase> {};

TEST_P(StreamOutput, IsWrittenAsAStreamThatReadsBackBitForBit) {
  const StreamCase& c = GetParam();
  ASSERT_EQ(Shell(dir_, std::string(c.fixture) + " :").status, 0);
  const std::vector<float> expected = Reference(dir_ / "in.wav", kArgs);
  const std::vector<std::string> before = Listing(dir_.path());

  const ShellRun run = Shell(dir_, std::string("A='") + kArgs + "'; " + c.script);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  const SoundData back = ReadSound(dir_ / c.got);
  EXPECT_EQ(back.info.format, c.format | SF_FORMAT_FLOAT);
  EXPECT_EQ(back.info.channels, 2);
  EXPECT_TRUE(SameBits(back.samples, expected));
  std::vector<std::string> after = Listing(dir_.path());
  after.erase(std::remove(after.begin(), after.end(), c.got), after.end());
  EXPECT_EQ(after, before) << "nothing else appears, nothing is replaced";
  if (*c.fifo != '\0') {
    EXPECT_TRUE(IsFifo(dir_.path() / c.fifo));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamOutput,
    testing::Values(
        StreamCase{"StandardOutputDash", "", "", "$R $A in.wav - | cat >got.wav", "got.wav",
                   SF_FORMAT_WAV},
        // A link made here as /dev/stdout is made: the system resolves it to the pipe.
        StreamCase{"LinkToStandardOutputIntoAPipe", "ln -s /proc/self/fd/1 stdout;", "",
                   "$R $A in.wav stdout | cat >got.wav", "got.wav", SF_FORMAT_WAV},
        StreamCase{"StandardOutputOnAFile", "", "", "$R $A in.wav - >got.wav", "got.wav",
                   SF_FORMAT_WAV},
        StreamCase{"Fifo", "mkfifo fifo;", "fifo",
                   "timeout 20 cat fifo >got.wav & $R $A in.wav fifo; s=$?; wait; exit $s",
                   "got.wav", SF_FORMAT_WAV},
        StreamCase{"FifoNamedAu", "mkfifo fifo.au;", "fifo.au",
                   "timeout 20 cat fifo.au >got.au & $R $A in.wav fifo.au; s=$?; wait; exit $s",
                   "got.au", SF_FORMAT_AU}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// A device with the numbers of /dev/null, made here: written to, it stays that device.
TEST_F(Hardening, ADeviceIsWrittenAndStaysADevice) {
  if (!MakeNode(dir_.path() / "null", 1, 3)) GTEST_SKIP() << "device nodes cannot be made here";
  const ShellRun run = Shell(dir_, "$R in.wav null");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_TRUE(IsCharacterDevice(dir_.path() / "null", 1, 3));
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"in.wav", "null"}));
}

// Standard output on a file can seek: the sizes are filled in.
TEST_F(Hardening, StandardOutputOnAFileHasItsSizesFilledIn) {
  const ShellRun run = Shell(dir_, "$R --tail 0 in.wav - >got.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = ReadBytes(dir_ / "got.wav");
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(Little32(bytes, 4), bytes.size() - 8) << "the RIFF size";
  EXPECT_EQ(ReadSound(dir_ / "got.wav").info.frames, 5000);
}

TEST_F(Hardening, AWriteErrorOnADeviceIsAnErrorWithItsReason) {
  if (!MakeNode(dir_.path() / "full", 1, 7)) GTEST_SKIP() << "device nodes cannot be made here";
  const ShellRun run = Shell(dir_, "$R in.wav full");
  EXPECT_EQ(run.status, 1);
  ExpectOneLine(run.err, "No space left on device");
  EXPECT_TRUE(IsCharacterDevice(dir_.path() / "full", 1, 7)) << "the device is still there";
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"full", "in.wav"}));
}

// The readout's write error says why, as every other write error does.
TEST_F(Hardening, AReadoutThatCannotBeWrittenFailsWithItsReason) {
  if (!MakeNode(dir_.path() / "full", 1, 7)) GTEST_SKIP() << "device nodes cannot be made here";
  const ShellRun run = Shell(dir_, "$R --readout in.wav out.wav >full");
  EXPECT_EQ(run.status, 1);
  ExpectOneLine(run.err, "writing the readout to standard output failed: No space left on device");
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"full", "in.wav"}));
}

TEST_F(Hardening, AReaderThatGoesAwayIsAWriteError) {
  const ShellRun run =
      Shell(dir_, "{ $R --tail 30 in.wav -; echo $? >code; } | head -c 100 >/dev/null; cat code");
  EXPECT_EQ(run.out, "1\n");
  ExpectOneLine(run.err, "Broken pipe");
}

TEST_F(Hardening, AFormatThatCannotStreamIsRefusedForAFifo) {
  ASSERT_EQ(mkfifo((dir_ / "out.aiff").c_str(), 0600), 0);
  const ShellRun run = Shell(dir_, "$R in.wav out.aiff");
  EXPECT_EQ(run.status, 1);
  ExpectOneLine(run.err, "WAV and AU");
  EXPECT_TRUE(IsFifo(dir_.path() / "out.aiff"));
}

// Standard output in the forms that a WAV stream cannot share or cannot fill in: --readout with
// any name of standard output, standard output opened for appending (>>), and standard output
// that is INPUT itself.
struct StandardOutputCase {
  const char* name;
  const char* script;  // $A: the render's options
  int status;
  const char* errPart;  // of the one line on standard error
  const char* got;      // a file that must read back as the render, or ""
  const char* empty;    // a file that must be empty, or ""
};

void PrintTo(const StandardOutputCase& c, std::ostream* os) {
  *os << c.name;
}

class StandardOutputForm : public Hardening,
                           public testing::WithParamInterface<StandardOutputCase> {};

TEST_P(StandardOutputForm, IsRefusedOrWrittenAsAStreamAndSaysSo) {
  const StandardOutputCase& c = GetParam();
  const std::string input = ReadBytes(dir_ / "in.wav");
  const ShellRun run = Shell(dir_, std::string("A='") + kArgs + "'; " + c.script);
  EXPECT_EQ(run.status, c.status) << run.err;
  ExpectOneLine(run.err, c.errPart);
  if (*c.got != '\0') {
    const std::vector<float> expected = Reference(dir_ / "in.wav", kArgs);
    EXPECT_TRUE(SameBits(ReadSound(dir_ / c.got).samples, expected))
        << "the stream's header, and nothing after its samples";
  }
  if (*c.empty != '\0') {
    EXPECT_EQ(ReadBytes(dir_ / c.empty), "");
  }
  EXPECT_EQ(ReadBytes(dir_ / "in.wav"), input) << "INPUT changed";
}

constexpr const char* kBothOnStandardOutput = "would both write to standard output";

INSTANTIATE_TEST_SUITE_P(
    Table, StandardOutputForm,
    testing::Values(
        StandardOutputCase{
            "ReadoutAndDevStdout",
            "{ $R --readout $A in.wav /dev/stdout; echo $? >code; } | cat >got; (exit $(cat code))",
            2, kBothOnStandardOutput, "", "got"},
        StandardOutputCase{
            "ReadoutAndDevFd1",
            "{ $R --readout $A in.wav /dev/fd/1; echo $? >code; } | cat >got; (exit $(cat code))",
            2, kBothOnStandardOutput, "", "got"},
        StandardOutputCase{"ReadoutAndProcSelfFd1",
                           "{ $R --readout $A in.wav /proc/self/fd/1; echo $? >code; } | cat >got; "
                           "(exit $(cat code))",
                           2, kBothOnStandardOutput, "", "got"},
        StandardOutputCase{
            "ReadoutAndALinkToStandardOutput",
            "ln -s /proc/self/fd/1 so; { $R --readout $A in.wav so; echo $? >code; } | cat >got; "
            "(exit $(cat code))",
            2, kBothOnStandardOutput, "", "got"},
        StandardOutputCase{"ReadoutAndTheFileStandardOutputIsOn",
                           "$R --readout $A in.wav got.wav >got.wav", 2, kBothOnStandardOutput, "",
                           "got.wav"},
        StandardOutputCase{"AppendedToANewFile", "$R $A in.wav - >>got.wav", 0,
                           "open for appending, so the header's sizes stay unknown", "got.wav", ""},
        StandardOutputCase{"AppendedToInput", "$R $A in.wav - >>in.wav", 1,
                           "standard output is the same file as INPUT", "", ""},
        StandardOutputCase{"OpenedOnInputForReadingAndWriting", "$R $A in.wav - 1<>in.wav", 1,
                           "standard output is the same file as INPUT", "", ""}),
    [](const testing::TestParamInfo<StandardOutputCase>& info) {
      return std::string(info.param.name);
    });

// Every name of standard output writes through it as '-' does: onto a file opened for
// appending, after what the file held, never replacing it.
TEST_F(Hardening, AnyNameOfStandardOutputAppendsToTheFileItIsOn) {
  const std::vector<float> expected = Reference(dir_ / "in.wav", kArgs);
  for (const char* name : {"-", "/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    WriteBytes(dir_ / "log", "a line before\n");
    const ShellRun run = Shell(dir_, std::string("$R ") + kArgs + " in.wav " + name + " >>log");
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectOneLine(run.err, "open for appending");
    const std::string bytes = ReadBytes(dir_ / "log");
    ASSERT_EQ(bytes.rfind("a line before\n", 0), 0u) << "what the file held is gone";
    WriteBytes(dir_ / "appended.wav", bytes.substr(std::strlen("a line before\n")));
    EXPECT_TRUE(SameBits(ReadSound(dir_ / "appended.wav").samples, expected));
  }
}

TEST_F(Hardening, ReadoutAndStandardOutputTogetherAreAUsageError) {
  const ShellRun run = Shell(dir_, "$R --readout in.wav -");
  EXPECT_EQ(run.status, 2);
  ExpectOneLine(run.err, "standard output");
  EXPECT_TRUE(run.out.empty());
}

// ---- Symbolic links ----------------------------------------------------------------------

struct LinkCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> links;  // link name, what it points to
  const char* written;                                     // the file that gets the render
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class LinkedOutput : public Hardening, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedOutput, WritesTheFileTheLinkNamesAndKeepsTheLink) {
  const LinkCase& c = GetParam();
  fs::create_directories(dir_.path() / "sub/deeper");
  WriteBytes(dir_ / "sub/old.wav", "an existing file");
  for (const auto& [name, to] : c.links) fs::create_symlink(to, dir_.path() / name);
  const std::vector<float> expected = Reference(dir_ / "in.wav", kArgs);

  const ShellRun run = Shell(dir_, std::string("$R ") + kArgs + " in.wav out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& [name, to] : c.links) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_.path() / name))) << name;
    EXPECT_EQ(fs::read_symlink(dir_.path() / name), fs::path(to)) << name;
  }
  EXPECT_TRUE(SameBits(ReadSound(dir_ / c.written).samples, expected));
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"in.wav", "out.wav", "sub"}));
  EXPECT_EQ(Listing(dir_.path() / "sub"),
            (std::vector<std::string>{"deeper", "new.wav", "old.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkedOutput,
    testing::Values(LinkCase{"ToAnExistingFile",
                             {{"out.wav", "sub/old.wav"}, {"sub/new.wav", "old.wav"}},
                             "sub/old.wav"},
                    LinkCase{"Dangling", {{"out.wav", "sub/new.wav"}}, "sub/new.wav"},
                    // Each relative link is read from the directory it is in.
                    LinkCase{"DanglingThroughAChain",
                             {{"out.wav", "sub/deeper/hop"}, {"sub/deeper/hop", "../new.wav"}},
                             "sub/new.wav"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST_F(Hardening, LinksInALoopAreAnErrorWithTheReason) {
  fs::create_symlink("b.wav", dir_.path() / "a.wav");
  fs::create_symlink("a.wav", dir_.path() / "b.wav");
  const ShellRun run = Shell(dir_, "$R in.wav a.wav");
  EXPECT_EQ(run.status, 1);
  ExpectOneLine(run.err, "Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_.path() / "a.wav")));
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"a.wav", "b.wav", "in.wav"}));
}

// ---- Names and the system's reasons -------------------------------------------------------

TEST_F(Hardening, AnOutputNameOfTheLongestLegalLengthWorks) {
  const std::string name = std::string(251, 'n') + ".wav";
  ASSERT_EQ(name.size(), 255u);
  const ShellRun run = Shell(dir_, "$R --tail 0 in.wav " + name);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadSound(dir_ / name).info.frames, 5000);
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"in.wav", name}));
}

TEST_F(Hardening, AFileSizeLimitIsAWriteErrorWithItsReasonAndLeavesNothing) {
  const ShellRun run = Shell(dir_, "ulimit -f 64; $R in.wav out.wav");
  EXPECT_EQ(run.status, 1);
  ExpectOneLine(run.err, "File too large");
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"in.wav"});
}

struct DeniedCase {
  const char* name;
  const char* input;
  const char* output;
};

void PrintTo(const DeniedCase& c, std::ostream* os) {
  *os << c.name;
}

class Denied : public Hardening, public testing::WithParamInterface<DeniedCase> {};

// Permissions do not bind a privileged user, so these run without privileges.
TEST_P(Denied, SaysPermissionDenied) {
  const DeniedCase& c = GetParam();
  const char* unprivileged = Unprivileged();
  if (unprivileged == nullptr) GTEST_SKIP() << "privileges cannot be dropped here";
  fs::create_directory(dir_.path() / "closed");
  fs::copy_file(dir_.path() / "in.wav", dir_.path() / "closed/in.wav");
  // Readable and writable but not searchable: names inside it cannot be reached.
  fs::permissions(dir_.path() / "closed", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(dir_.path() / "readonly");
  fs::permissions(dir_.path() / "readonly", fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
  fs::permissions(dir_.path(), fs::perms::all);
  const ShellRun run = Shell(dir_, std::string(unprivileged) + "$R " + c.input + " " + c.output);
  EXPECT_EQ(run.status, 1);
  ExpectOneLine(run.err, "Permission denied");
  EXPECT_EQ(Listing(dir_.path() / "readonly"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_.path() / "out.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Denied,
    testing::Values(DeniedCase{"InputInADirectoryWithoutSearch", "closed/in.wav", "out.wav"},
                    DeniedCase{"OutputInADirectoryWithoutWrite", "in.wav", "readonly/out.wav"}),
    [](const testing::TestParamInfo<DeniedCase>& info) { return std::string(info.param.name); });

// A file that its user may not write is not replaced behind its back, although the directory
// would let a rename do it: refused as opening it for writing would be, before any work.
// Permissions do not bind a privileged user, who replaces it as ever.
TEST_F(Hardening, AWriteProtectedOutputIsRefusedWithItsReasonAndKept) {
  const char* unprivileged = Unprivileged();
  if (unprivileged == nullptr) GTEST_SKIP() << "privileges cannot be dropped here";
  WriteBytes(dir_ / "keep.wav", "not a sound file");
  fs::permissions(dir_ / "keep.wav",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir_.path(), fs::perms::all);
  const ShellRun run = Shell(dir_, std::string(unprivileged) + "$R in.wav keep.wav");
  EXPECT_EQ(run.status, 1);
  ExpectOneLine(run.err, "cannot write 'keep.wav': Permission denied");
  EXPECT_EQ(ReadBytes(dir_ / "keep.wav"), "not a sound file");
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"in.wav", "keep.wav"}));
  if (geteuid() == 0) {
    const ShellRun privileged = Shell(dir_, "$R in.wav keep.wav");
    EXPECT_EQ(privileged.status, 0) << privileged.err;
    EXPECT_EQ(ReadSound(dir_ / "keep.wav").info.channels, 2);
  }
}

// In a sticky directory (/tmp) another user's file may be writable and still not be replaced
// by a rename: refused before any work, with the reason.
TEST_F(Hardening, AnotherUsersFileInAStickyDirectoryIsRefusedBeforeAnyWork) {
  const char* unprivileged = Unprivileged();
  if (unprivileged == nullptr || geteuid() != 0) {
    GTEST_SKIP() << "needs a file of root's that an unprivileged user may write";
  }
  fs::create_directory(dir_.path() / "sticky");
  WriteBytes(dir_ / "sticky/theirs.wav", "not a sound file");
  fs::permissions(dir_ / "sticky/theirs.wav", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::group_write |
                                                  fs::perms::others_read | fs::perms::others_write);
  fs::permissions(dir_ / "sticky", fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(dir_.path(), fs::perms::all);
  const ShellRun run = Shell(dir_, std::string(unprivileged) + "$R in.wav sticky/theirs.wav");
  EXPECT_EQ(run.status, 1);
  ExpectOneLine(run.err,
                "cannot write 'sticky/theirs.wav': Operation not permitted (another "
                "user's file in a sticky directory");
  EXPECT_EQ(ReadBytes(dir_ / "sticky/theirs.wav"), "not a sound file");
  EXPECT_EQ(Listing(dir_.path() / "sticky"), std::vector<std::string>{"theirs.wav"});
}

// ---- Inputs of unknown length -------------------------------------------------------------

TEST_F(Hardening, AStreamedWavThroughAPipeIsRendered) {
  WriteBytes(dir_ / "streamed.wav", StreamedWav(input_));
  const std::vector<float> expected = Reference(dir_ / "in.wav", kArgs);
  const ShellRun run =
      Shell(dir_, std::string("cat streamed.wav | $R ") + kArgs + " /dev/stdin out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_TRUE(SameBits(ReadSound(dir_ / "out.wav").samples, expected));
}

TEST_F(Hardening, OggThroughAPipeIsRendered) {
  ASSERT_TRUE(WriteSound(dir_ / "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, input_));
  const std::vector<float> expected = Reference(dir_ / "in.ogg", kArgs);
  const ShellRun run = Shell(dir_, std::string("cat in.ogg | $R ") + kArgs + " /dev/stdin out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(SameBits(ReadSound(dir_ / "out.wav").samples, expected));
}

// 3600 s of tail at 192 kHz is more than a WAV can count. The input's length is known only
// once it has ended: the render is refused then, before the tail is written. The file-size
// limit keeps a render that does go on from filling the disk.
TEST_F(Hardening, AnUnknownLengthTooLongForTheFormatIsRefusedOnceTheInputEnds) {
  ASSERT_TRUE(WriteStreamedAu(dir_ / "unknown.au", 192000, input_));
  const ShellRun run =
      Shell(dir_, "ulimit -f 131072; cat unknown.au | $R --tail 3600 /dev/stdin out.wav");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("livefx-render: the render is too long", 0), 0) << run.err;
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"in.wav", "unknown.au"}));
}

// ---- A file shorter than its header -------------------------------------------------------

struct CutCase {
  const char* name;  // the file's name, whose extension gives its format
  int format;
  // Small chunks put before the sound chunk (WAV and AIFF): a header with many chunks or
  // markers fills the part of libsndfile's log that it keeps.
  int chunksBefore = 0;
};

// `count` chunks "junk" of two bytes each before the chunk named `sound`, with the file's size
// field counting them.
void PutChunksBefore(std::string& bytes, const char* sound, int count, bool bigEndian) {
  const size_t at = bytes.find(sound, 12);
  ASSERT_NE(at, std::string::npos);
  std::string chunks;
  for (int k = 0; k < count; ++k)
    chunks += bigEndian ? std::string("junk\0\0\0\2ab", 10) : std::string("junk\2\0\0\0ab", 10);
  bytes.insert(at, chunks);
  uint32_t size = bigEndian ? 0 : Little32(bytes, 4);
  if (bigEndian) {
    for (int k = 4; k < 8; ++k) size = size << 8 | static_cast<unsigned char>(bytes[k]);
  }
  size += static_cast<uint32_t>(chunks.size());
  for (int k = 0; k < 4; ++k) {
    bytes[static_cast<size_t>(bigEndian ? 7 - k : 4 + k)] = static_cast<char>(size >> (8 * k));
  }
}

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class CutShort : public Hardening, public testing::WithParamInterface<CutCase> {};

// From a file, the header is checked against the file's length at the start; through a pipe,
// against what came once the input has ended.
TEST_P(CutShort, RendersWhatIsThereWithAWarningFromAFileOrAPipe) {
  const CutCase& c = GetParam();
  ASSERT_TRUE(WriteSound(dir_ / c.name, c.format | SF_FORMAT_FLOAT, 44100, 2, input_));
  std::string bytes = ReadBytes(dir_ / c.name);
  if (c.chunksBefore > 0) {
    const bool aiff = c.format == SF_FORMAT_AIFF;
    PutChunksBefore(bytes, aiff ? "SSND" : "data", c.chunksBefore, aiff);
  }
  bytes.resize(bytes.size() - 500 * 8);
  WriteBytes(dir_ / c.name, bytes);
  std::vector<std::string> scripts = {"$R --tail 0 " + std::string(c.name) + " out.wav"};
  // A pipe's header is known only through the log, as far as the log goes.
  if (c.chunksBefore == 0) {
    scripts.push_back("cat " + std::string(c.name) + " | $R --tail 0 /dev/stdin out.wav");
  }
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    const ShellRun run = Shell(dir_, script);
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectOneLine(run.err, "shorter than its header says; rendering the 4500 frames it holds");
    EXPECT_EQ(ReadSound(dir_ / "out.wav").info.frames, 4500);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CutShort,
                         testing::Values(CutCase{"cut.wav", SF_FORMAT_WAV},
                                         CutCase{"cut.aiff", SF_FORMAT_AIFF},
                                         CutCase{"cut.au", SF_FORMAT_AU},
                                         CutCase{"chunks.wav", SF_FORMAT_WAV, 300},
                                         CutCase{"chunks.aiff", SF_FORMAT_AIFF, 300}));

// Whole inputs through a pipe are not short: a W64, whose reader cannot count a pipe's frames,
// and a streamed AU, whose size says "unknown".
TEST_F(Hardening, WholeInputsThroughAPipeAreRenderedWithoutAWarning) {
  ASSERT_TRUE(WriteSound(dir_ / "in.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 44100, 2, input_));
  ASSERT_TRUE(WriteStreamedAu(dir_ / "streamed.au", 44100, input_));
  const std::vector<float> expected = Reference(dir_ / "in.w64", kArgs);
  for (const char* name : {"in.w64", "streamed.au"}) {
    SCOPED_TRACE(name);
    const ShellRun run =
        Shell(dir_, std::string("cat ") + name + " | $R " + kArgs + " /dev/stdin out.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(SameBits(ReadSound(dir_ / "out.wav").samples, expected));
  }
}

// libsndfile reads a CAF from a pipe as empty and an RF64 without its first frame, with no
// error: such a pipe is refused instead. FLAC's reader fails there with a reason of its own.
TEST_F(Hardening, FormatsThatOnlyAFileCanCarryAreRefusedFromAPipe) {
  for (const auto& [name, format] : {std::pair{"in.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
                                     std::pair{"in.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
                                     std::pair{"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(WriteSound(dir_ / name, format, 44100, 2, input_));
    const ShellRun run = Shell(dir_, std::string("cat ") + name + " | $R /dev/stdin out.wav");
    EXPECT_EQ(run.status, 1);
    ExpectOneLine(run.err, "FLAC, CAF and RF64 can be read only from a file");
    EXPECT_FALSE(fs::exists(dir_.path() / "out.wav"));
    fs::remove(dir_.path() / name);
  }
  // What is not sound at all is not blamed on those formats.
  const ShellRun text = Shell(dir_, "echo hello | $R /dev/stdin out.wav");
  EXPECT_EQ(text.status, 1);
  ExpectOneLine(text.err, "cannot read '/dev/stdin'");
  EXPECT_EQ(text.err.find("FLAC"), std::string::npos) << text.err;
}

// An Ogg file cut short has no length that its reader can find: it is rendered as far as it
// goes, as a pipe is, not refused as longer than any WAV.
TEST_F(Hardening, AnOggCutShortIsRenderedAsFarAsItGoes) {
  const std::vector<float> noise = NoiseWithImpulses(2 * 441000, 11, 2000);
  ASSERT_TRUE(WriteSound(dir_ / "long.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, noise));
  std::string bytes = ReadBytes(dir_ / "long.ogg");
  bytes.resize(bytes.size() / 2);
  WriteBytes(dir_ / "cut.ogg", bytes);
  const ShellRun run = Shell(dir_, "$R --tail 0 cut.ogg out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const sf_count_t frames = ReadSound(dir_ / "out.wav").info.frames;
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 441000);
}

TEST_F(Hardening, AStreamedWavSavedToAFileIsNotShort) {
  WriteBytes(dir_ / "streamed.wav", StreamedWav(input_));
  const ShellRun run = Shell(dir_, "$R --tail 0 streamed.wav out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_EQ(ReadSound(dir_ / "out.wav").info.frames, 5000);
}

// ---- Samples that are not finite ----------------------------------------------------------

// Input at the float limit overflows the reverb's sums, and a NaN goes through Normal as it is:
// the samples are written as the effects give them, and the render says how many there are.
TEST_F(Hardening, NonFiniteOutputSamplesAreWrittenAndCounted) {
  struct Case {
    const char* effect;
    float value;  // every left input sample; the right ones are 0
  };
  const Case cases[] = {{"reverb", std::numeric_limits<float>::max()},
                        {"delay", std::numeric_limits<float>::max()},
                        {"normal", std::numeric_limits<float>::quiet_NaN()},
                        {"reverb", 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.effect) + " of " + std::to_string(c.value));
    std::vector<float> samples(2 * 44100, 0.0f);
    for (size_t k = 0; k < samples.size(); k += 2) samples[k] = c.value;
    ASSERT_TRUE(WriteSound(dir_ / "limit.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, samples));
    const ShellRun run =
        Shell(dir_, std::string("$R --tail 0.1 --effect ") + c.effect + " limit.wav out.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> out = ReadSound(dir_ / "out.wav").samples;
    const auto nonFinite =
        std::count_if(out.begin(), out.end(), [](float x) { return !std::isfinite(x); });
    if (nonFinite == 0) {
      EXPECT_EQ(run.err, "") << "an ordinary render warns of nothing";
    } else {
      ExpectOneLine(run.err, (std::to_string(nonFinite) +
                              " output samples are infinite or NaN: the input holds such values")
                                 .c_str());
    }
    EXPECT_EQ(nonFinite > 0, c.value != 0.5f);
  }
}

// ---- Standard streams closed at the start ---------------------------------------------------

// A descriptor closed at the start would be the number of the next file opened: with standard
// error closed, the warning would go into the output file.
TEST_F(Hardening, AWarningWithStandardErrorClosedStaysOutOfTheRender) {
  std::vector<float> samples(2 * 44100, 0.0f);
  for (size_t k = 0; k < samples.size(); k += 2) samples[k] = std::numeric_limits<float>::max();
  ASSERT_TRUE(WriteSound(dir_ / "limit.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, samples));
  const std::vector<float> expected = Reference(dir_ / "limit.wav", "");
  // The header's peak chunk holds the time of the render, so the samples are compared, and the
  // sizes: text in the file would shift every sample after it.
  const uintmax_t size = fs::file_size(ref_.path() / "ref.wav");
  for (const char* closing : {"<&- 2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    const ShellRun run = Shell(dir_, std::string("$R limit.wav out.wav ") + closing);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(fs::file_size(dir_.path() / "out.wav"), size);
    EXPECT_TRUE(SameBits(ReadSound(dir_ / "out.wav").samples, expected));
  }
}

// What would go to a closed standard output is lost, and a closed standard input reads as
// nothing: the program fails instead, under any name of the closed stream.
TEST_F(Hardening, AClosedStandardStreamIsAnErrorUnderAnyName) {
  struct Case {
    const char* script;
    const char* says;
  };
  const Case cases[] = {
      {"$R in.wav - >&-", "cannot write to standard output: it is closed"},
      {"$R --readout in.wav out.wav >&-", "cannot write to standard output: it is closed"},
      {"$R --help >&-", "cannot write to standard output: it is closed"},
      {"$R --version >&-", "cannot write to standard output: it is closed"},
      {"$R in.wav /dev/stdout >&-", "'/dev/stdout' names a standard stream that is closed"},
      {"$R in.wav /dev/fd/1 >&-", "'/dev/fd/1' names a standard stream that is closed"},
      {"$R /dev/stdin out.wav <&-", "'/dev/stdin' names a standard stream that is closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ShellRun run = Shell(dir_, c.script);
    EXPECT_EQ(run.status, 1);
    ExpectOneLine(run.err, c.says);
    EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"in.wav"}));
  }
  // Files of their own are no such case, whichever stream is closed.
  const ShellRun run =
      Shell(dir_, "$R in.wav a.wav >&- && $R in.wav b.wav <&- && $R in.wav c.wav 2>&-");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "in.wav"}));
}

// ---- Help and version ----------------------------------------------------------------------

TEST_F(Hardening, HelpAndVersionIntoAFullDeviceAreErrors) {
  if (!MakeNode(dir_.path() / "full", 1, 7)) GTEST_SKIP() << "device nodes cannot be made here";
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const ShellRun run = Shell(dir_, std::string("$R ") + option + " >full");
    EXPECT_EQ(run.status, 1);
    ExpectOneLine(run.err, "No space left on device");
  }
}

// ---- Stops by signal ----------------------------------------------------------------------

// livefx-render reading a FIFO that this test writes: the render waits for more input, with
// its temporary file in place, until the test closes its end.
class Stopped : public Hardening {
 protected:
  void TearDown() override {
    if (writer_ >= 0) close(writer_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the render with `ignored` ignored in it (as nohup does for SIGHUP, a shell for a
  // background job's SIGINT), fed the start of a WAV; returns once its temporary file exists.
  void Start(int ignored) {
    ASSERT_EQ(mkfifo((dir_ / "feed").c_str(), 0600), 0);
    const std::string err = dir_ / "err";
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(errFd, 2);
      const rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (ignored != 0) signal(ignored, SIG_IGN);
      execl(LIVEFX_RENDER_PATH, LIVEFX_RENDER_PATH, "--tail", "0", "feed", "out.wav", nullptr);
      _exit(127);
    }
    writer_ = open((dir_ / "feed").c_str(), O_WRONLY);
    ASSERT_GE(writer_, 0);
    // A WAV whose header promises 5000 frames, of which the first 4000 come.
    const std::string whole = ReadBytes(dir_ / "in.wav");
    const std::string start = whole.substr(0, whole.size() - 8 * 1000);
    ASSERT_EQ(write(writer_, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Temporaries() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(Temporaries(), 1u) << "the render did not begin";
  }

  size_t Temporaries() const {
    size_t count = 0;
    for (const std::string& name : Listing(dir_.path())) count += name[0] == '.';
    return count;
  }

  // The wait status, or -1 if the render has not ended within 10 s.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  pid_t pid_ = -1;
  int writer_ = -1;
};

class StopSignal : public Stopped, public testing::WithParamInterface<int> {};

TEST_P(StopSignal, RemovesTheTemporaryAndEndsTheRenderByThatSignal) {
  const int signal = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(0));
  kill(pid_, signal);
  // At once, although the render is blocked reading its input.
  const int status = Wait();
  ASSERT_NE(status, -1) << "the render did not end";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"err", "feed", "in.wav"}));
  const std::string err = ReadBytes(dir_ / "err");
  ExpectOneLine(err, "interrupted by SIG");
  EXPECT_NE(err.find(sigabbrev_np(signal)), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                                         SIGUSR2),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// Starts livefx-render with `arguments` in `directory`, its standard error (and its standard
// output when `outputToo`) on a new pseudo-terminal whose other side is `master`; -1 when it
// cannot start.
pid_t StartOnTerminal(const fs::path& directory, std::vector<const char*> arguments, bool outputToo,
                      int& master) {
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  arguments.insert(arguments.begin(), LIVEFX_RENDER_PATH);
  arguments.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (outputToo) dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    close(slave);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execv(LIVEFX_RENDER_PATH, const_cast<char* const*>(arguments.data()));
    _exit(127);
  }
  close(slave);
  return pid;
}

// A sound stream is not written to a terminal, under any name of standard output.
TEST_F(Hardening, StandardOutputOnATerminalIsRefused) {
  for (const char* name : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(name);
    int master = -1;
    const pid_t pid = StartOnTerminal(dir_.path(), {"in.wav", name}, true, master);
    ASSERT_NE(pid, -1);
    std::string shown;
    char bytes[4096];
    for (ssize_t n; (n = read(master, bytes, sizeof bytes)) > 0;) shown.append(bytes, size_t(n));
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
    EXPECT_EQ(shown, std::string("livefx-render: cannot write '") + name +
                         "': standard output is a terminal (redirect it, or name a file)\r\n");
  }
}

// On a terminal, the message of a stop takes the place of the progress line instead of running
// on after it.
TEST_F(Hardening, AStopOnATerminalSaysSoOnALineOfItsOwn) {
  if (!MakeNode(dir_.path() / "null", 1, 3)) GTEST_SKIP() << "device nodes cannot be made here";
  // An hour of tail at the highest rate takes some seconds: long enough to show its progress.
  ASSERT_TRUE(WriteSound(dir_ / "fast.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 360000, 2, input_));
  int master = -1;
  const pid_t pid =
      StartOnTerminal(dir_.path(), {"--tail", "3600", "fast.wav", "null"}, false, master);
  ASSERT_NE(pid, -1);
  std::string shown;
  bool stopped = false;
  char bytes[256];
  for (;;) {
    const ssize_t n = read(master, bytes, sizeof bytes);
    if (n <= 0) break;  // EIO once the render has ended and closed its side
    shown.append(bytes, static_cast<size_t>(n));
    if (!stopped && shown.find("rendering: ") != std::string::npos) {
      kill(pid, SIGINT);
      stopped = true;
    }
  }
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(stopped) << "no progress was shown: " << shown;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << shown;
  const size_t progress = shown.rfind("rendering: ");
  const size_t message = shown.find("livefx-render: interrupted by SIGINT", progress);
  ASSERT_NE(message, std::string::npos) << shown;
  // What came between the percentage and the message: a carriage return and an erased line.
  const std::string between = shown.substr(progress, message - progress);
  EXPECT_EQ(between.substr(between.find('%') + 1), "\r\x1b[K") << shown;
}

TEST_F(Stopped, ASignalIgnoredAtTheStartStaysIgnored) {
  ASSERT_NO_FATAL_FAILURE(Start(SIGINT));
  kill(pid_, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  close(writer_);
  writer_ = -1;
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadSound(dir_ / "out.wav").info.frames, 4000);
}

}  // namespace
