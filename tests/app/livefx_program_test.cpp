// The built livefx program: its command line, its words when there is no sound device, and its
// terminal as a shell's job. None of these needs a sound server; the runs that get as far as the
// devices are pointed at a server, or a card, that does not exist.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/terminal_job.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory, also the runs' HOME and runtime directory, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::random_device seed;
    path_ = fs::temp_directory_path() /
            ("livefx-program-test-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `script` with sh in the scratch directory, $L naming livefx, with no sound server to
// reach; a livefx that does not end within 20 s is stopped (status 124).
ProgramRun Shell(const Scratch& dir, const std::string& script) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on a short literal + std::string.
  std::string d(1, '\'');
  d += dir.path().string();
  d += '\'';
  const std::string command = "cd " + d + " && export HOME=" + d + " XDG_RUNTIME_DIR=" + d +
                              " PULSE_SERVER=unix:/nonexistent/livefx/native L='timeout 20 " +
                              LIVEFX_PATH + "' && { " + script +
                              "\n} </dev/null >.stdout 2>.stderr; echo $? >.status";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  ProgramRun run{std::atoi(ReadText(dir.path() / ".status").c_str()),
                 ReadText(dir.path() / ".stdout"), ReadText(dir.path() / ".stderr")};
  for (const char* name : {".status", ".stdout", ".stderr"}) fs::remove(dir.path() / name);
  return run;
}

TEST(LivefxProgram, HelpPrintsTheUsageAndEnds) {
  const Scratch dir;
  const ProgramRun run = Shell(dir, "$L --help");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: livefx", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Key1:Reverb, Key2:Delay, Key3:Normal"), std::string::npos) << run.out;
  EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST(LivefxProgram, VersionPrintsTheVersionAndEnds) {
  const Scratch dir;
  const ProgramRun run = Shell(dir, "$L --version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("livefx ") + LIVEFX_PROJECT_VERSION + "\n");
  EXPECT_TRUE(run.err.empty()) << run.err;
}

struct BadArguments {
  const char* name;
  const char* arguments;
  const char* named;  // the argument that the message names
};

void PrintTo(const BadArguments& c, std::ostream* os) {
  *os << c.name;
}

class LivefxUsageError : public testing::TestWithParam<BadArguments> {};

// One line, no banner and no device opened (which would add its own line with no server).
TEST_P(LivefxUsageError, IsOneLineAndStatusTwo) {
  const BadArguments& c = GetParam();
  const Scratch dir;
  const ProgramRun run = Shell(dir, std::string("$L ") + c.arguments);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_EQ(run.err.rfind("livefx: ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LivefxUsageError,
    testing::Values(BadArguments{"UnknownOption", "--gain", "'--gain'"},
                    BadArguments{"ShortOption", "-h", "'-h'"},
                    BadArguments{"Operand", "in.wav", "'in.wav'"},
                    BadArguments{"EmptyArgument", "''", "''"},
                    BadArguments{"HelpWithMore", "--help extra", "'extra'"},
                    BadArguments{"VersionTwice", "--version --version", "'--version'"},
                    BadArguments{"UnknownInput", "--input nosuchdevice", "'nosuchdevice'"},
                    BadArguments{"UnknownOutput", "--output=nosuchdevice", "'nosuchdevice'"},
                    BadArguments{"UnknownCard", "--device hw:9,0", "'hw:9,0'"},
                    BadArguments{"DeviceWithoutName", "--device", "--device"},
                    BadArguments{"EmptyDeviceName", "--input=", "--input"},
                    BadArguments{"ListDevicesWithMore", "--list-devices --device x", "'--device'"}),
    [](const testing::TestParamInfo<BadArguments>& info) { return std::string(info.param.name); });

// A device of ALSA's list over something missing (here a card) does not open either; the line
// says that the device is there and what it lacks, not that there is no such device.
TEST(LivefxProgram, AListedDeviceThatCannotOpenIsRefusedWithWhatItLacks) {
  const Scratch dir;
  std::ofstream(dir.path() / "asound.conf")
      << "</usr/share/alsa/alsa.conf>\n"
         "pcm.overmissing {\n"
         "  type plug\n"
         "  slave.pcm \"hw:99\"\n"
         "  hint { show on description \"A device over a card that is not there\" }\n"
         "}\n"
         "pcm.plain {\n"
         "  type plug\n"
         "  slave.pcm \"hw:99\"\n"
         "  hint { show on }\n"
         "}\n";
  const std::string alsa = "ALSA_CONFIG_PATH=" + (dir.path() / "asound.conf").string() + " ";
  const std::string list = Shell(dir, alsa + "$L --list-devices").out;
  ASSERT_NE(list.find("in    overmissing: A device over"), std::string::npos) << list;
  // A device without a description is its name alone, without a colon after it.
  EXPECT_NE(list.find("in    plain\n"), std::string::npos) << list;
  const ProgramRun run = Shell(dir, alsa + "$L --device overmissing");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "livefx: the recording device 'overmissing' cannot open (ALSA: Invalid argument): "
            "it may not record, or its sound server or card is missing\n");
}

TEST(LivefxProgram, HelpAndVersionIntoAFullDeviceAreErrors) {
  const Scratch dir;
  // A device with the numbers of /dev/full, made here.
  if (mknod((dir.path() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "device nodes cannot be made here";
  }
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const ProgramRun run = Shell(dir, std::string("$L ") + option + " >full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  }
}

struct PipeCase {
  const char* name;
  const char* program;
  const char* option;
  const char* prefix;  // of the error line
};

void PrintTo(const PipeCase& c, std::ostream* os) {
  *os << c.name;
}

class IntoAPipeWithNoReader : public testing::TestWithParam<PipeCase> {};

// The text cannot go out: a failed write, reported with the system's reason, not the end of
// the program by SIGPIPE. The pipe's reader is closed before the program starts.
TEST_P(IntoAPipeWithNoReader, IsStatusOneWithBrokenPipe) {
  const PipeCase& c = GetParam();
  const Scratch dir;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const fs::path errors = dir.path() / "err.txt";
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(ends[1], STDOUT_FILENO);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    execl(c.program, c.program, c.option, nullptr);
    _exit(127);
  }
  close(ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = ReadText(errors);
  EXPECT_EQ(err, std::string(c.prefix) + ": writing to standard output failed: Broken pipe\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntoAPipeWithNoReader,
    testing::Values(PipeCase{"LiveHelp", LIVEFX_PATH, "--help", "livefx"},
                    PipeCase{"LiveVersion", LIVEFX_PATH, "--version", "livefx"},
                    PipeCase{"LiveListDevices", LIVEFX_PATH, "--list-devices", "livefx"},
                    PipeCase{"RendererHelp", LIVEFX_RENDER_PATH, "--help", "livefx-render"},
                    PipeCase{"RendererVersion", LIVEFX_RENDER_PATH, "--version", "livefx-render"}),
    [](const testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.name); });

// One device a line, each direction with its default first and marked.
TEST(LivefxProgram, ListDevicesPrintsOneDeviceALineWithTheDefaultMarked) {
  const Scratch dir;
  const ProgramRun run = Shell(dir, "$L --list-devices");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_EQ(run.out.rfind("in  * default: ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\nout * default: "), std::string::npos) << run.out;
  std::istringstream lines(run.out);
  const std::regex line(R"((in |out) [* ] \S+: .*)");
  int marked = 0;
  for (std::string text; std::getline(lines, text);) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    marked += text[4] == '*';
  }
  EXPECT_EQ(marked, 2) << run.out;
  // ALSA's null device, which every ALSA has, is among them in both directions.
  EXPECT_NE(run.out.find("in    null: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("out   null: "), std::string::npos) << run.out;
}

// Without a server or a card, each device's line says which device it is and what to check.
TEST(LivefxProgram, WithoutASoundServerTheDeviceErrorSaysWhatToCheck) {
  if (fs::exists("/dev/snd")) GTEST_SKIP() << "this machine has a sound card";
  const Scratch dir;
  const ProgramRun run = Shell(dir, "{ sleep 0.5; printf '\\033'; } | $L");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Key1:Reverb, Key2:Delay, Key3:Normal\n");
  for (const char* device : {"recording", "playback"}) {
    SCOPED_TRACE(device);
    const std::string line = std::string("livefx: the default ") + device +
                             " device did not open: No device driver is present. ";
    const size_t at = run.err.find(line);
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string rest = run.err.substr(at + line.size(), run.err.find('\n', at) - at);
    EXPECT_NE(rest.find("ALSA's \"default\""), std::string::npos) << rest;
    EXPECT_NE(rest.find("sound server (PulseAudio, PipeWire)"), std::string::npos) << rest;
  }
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

// livefx as a job of a shell on a pseudo-terminal (tests/support/terminal_job.h). ALSA's default
// is a card that is not there, so livefx runs on without sound on any machine.
class LivefxJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    std::ofstream(dir_.path() / "asound.conf")
        << "</usr/share/alsa/alsa.conf>\n"
           "pcm.!default { type plug slave.pcm \"hw:99\" }\n";
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  terminal_job::Job* Start(bool foreground) {
    const std::string d = dir_.path().string();
    job_.emplace(slave_, std::vector<std::string>{LIVEFX_PATH}, foreground,
                 std::vector<std::string>{"HOME=" + d, "XDG_RUNTIME_DIR=" + d,
                                          "PULSE_SERVER=unix:/nonexistent/livefx/native",
                                          "ALSA_CONFIG_PATH=" + d + "/asound.conf"});
    return &*job_;
  }

  termios Settings() const {
    termios now = {};
    tcgetattr(master_, &now);
    return now;
  }
  void ExpectUnchanged() const {
    const termios now = Settings();
    EXPECT_EQ(now.c_iflag, original_.c_iflag);
    EXPECT_EQ(now.c_oflag, original_.c_oflag);
    EXPECT_EQ(now.c_lflag, original_.c_lflag);
    EXPECT_EQ(std::memcmp(now.c_cc, original_.c_cc, sizeof now.c_cc), 0);
  }
  bool WaitForKeyMode() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while ((Settings().c_lflag & (ICANON | ECHO)) != 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void Type(const char* bytes) {
    ASSERT_EQ(write(master_, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
  }

  static bool EndedWithZero(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Both device lines are out: livefx has started its stream and its key reader.
  static constexpr const char* kStarted = "playback device did not open";

  Scratch dir_;
  int master_ = -1;
  int slave_ = -1;
  termios original_ = {};
  std::optional<terminal_job::Job> job_;
};

// `livefx &`, then `kill %1` (or SIGINT, SIGHUP): it never stops on the terminal.
TEST_F(LivefxJob, StartedInTheBackgroundItLeavesTheTerminalAloneAndEndsOnEachStopSignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    terminal_job::Job* job = Start(false);
    ASSERT_TRUE(job->WaitFor(kStarted)) << "stopped " << job->stops() << " times\n"
                                        << job->output();
    ExpectUnchanged();
    job->Signal(signal);
    EXPECT_TRUE(EndedWithZero(job->WaitForEnd())) << job->output();
    EXPECT_EQ(job->stops(), 0);
    ExpectUnchanged();
    job_.reset();
  }
}

// `livefx &`, then fg: key mode, and Escape ends it with the terminal as it was.
TEST_F(LivefxJob, StartedInTheBackgroundItTakesKeyModeOnFgAndEndsOnEscape) {
  terminal_job::Job* job = Start(false);
  ASSERT_TRUE(job->WaitFor(kStarted)) << "stopped " << job->stops() << " times";
  job->Foreground();
  ASSERT_TRUE(WaitForKeyMode());
  EXPECT_NE(Settings().c_lflag & ISIG, 0u);
  Type("\x1b");
  EXPECT_TRUE(EndedWithZero(job->WaitForEnd())) << job->output();
  EXPECT_EQ(job->stops(), 0);
  ExpectUnchanged();
}

// livefx, Ctrl-Z, bg, then `kill %1`.
TEST_F(LivefxJob, SuspendedAndContinuedInTheBackgroundItEndsOnSigterm) {
  terminal_job::Job* job = Start(true);
  ASSERT_TRUE(job->WaitFor(kStarted)) << job->output();
  ASSERT_TRUE(WaitForKeyMode());
  Type("\x1a");
  ASSERT_TRUE(job->WaitForStops(1));
  ExpectUnchanged();
  job->ContinueInBackground();
  job->Signal(SIGTERM);
  EXPECT_TRUE(EndedWithZero(job->WaitForEnd())) << job->output();
  EXPECT_EQ(job->stops(), 1) << "stopped again in the background";
  ExpectUnchanged();
}

}  // namespace
