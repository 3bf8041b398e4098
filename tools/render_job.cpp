#include "tools/render_job.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "effects/comb_reverb.h"
#include "effects/delay_line.h"
#include "effects/effect_state.h"
#include "effects/sample_rate.h"
#include "effects/stream_format.h"
#include "platform/console.h"
#include "platform/open_files.h"
#include "platform/stop_signals.h"
#include "tools/frame_writer.h"
#include "tools/output_format.h"
#include "tools/renderer.h"
#include "tools/sound_file.h"
#include "tools/sound_stream.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kFourGigabytes = int64_t{1} << 32;
constexpr int64_t kHeaderAllowance = 1 << 16;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr auto kProgressDelay = std::chrono::milliseconds(500);

// "\rrendering: 42%" on a terminal, a few times a second at most, starting only once the
// render has taken a moment, so that a short render writes nothing.
class Progress {
 public:
  Progress(std::FILE* err, int64_t totalFrames)
      : err_(IsTerminal(err) && totalFrames > 0 ? err : nullptr),
        total_(totalFrames),
        next_(std::chrono::steady_clock::now() + kProgressDelay) {}

  void Update(int64_t done) {
    if (err_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + kProgressInterval;
    const int percent = static_cast<int>(std::min<int64_t>(100, done * 100 / total_));
    std::fprintf(err_, "\rrendering: %d%%", percent);
    std::fflush(err_);
    shown_ = true;
  }

  void Clear() {
    if (!shown_) return;
    std::fprintf(err_, "\r%*s\r", 16, "");
    std::fflush(err_);
    shown_ = false;
  }

 private:
  std::FILE* err_;
  int64_t total_;
  std::chrono::steady_clock::time_point next_;
  bool shown_ = false;
};

// The system's reason, as strerror gives it: "Permission denied", "No space left on device".
std::string Reason(const std::error_code& code) {
  return code.message();
}

// A failure that left no errno behind reads as an input/output error.
std::string Reason(int error) {
  return Reason(std::error_code(error != 0 ? error : EIO, std::generic_category()));
}

// A temporary file beside the output, created exclusively so that no other file is clobbered.
// The name is short whatever OUTPUT's is, so that any legal OUTPUT name works. It is named for
// removal before it exists: a stop then never leaves it behind.
bool CreateTemporary(const fs::path& directory, fs::path& temporary, std::string& error) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".livefx-render-%08x.tmp", static_cast<unsigned>(random()));
    temporary = directory / name;
    RemoveOnStop(temporary.string());
    errno = 0;
    std::FILE* file = std::fopen(temporary.c_str(), "wbx");
    const int reason = errno;
    if (file != nullptr) {
      std::fclose(file);
      return true;
    }
    RemoveOnStop("");
    if (reason != EEXIST) {
      error = Reason(reason);
      return false;
    }
  }
  error = Reason(EEXIST);
  return false;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on a short literal + std::string.
std::string Quoted(const fs::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

constexpr int kMaxLinkDepth = 40;

// The path with its symbolic links followed one by one, a dangling one's included, so that the
// file a link names is written and the link stays. False with `error` set when they loop.
bool FollowLinks(const fs::path& path, fs::path& target, std::string& error) {
  target = path;
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    std::error_code code;
    if (!fs::is_symlink(fs::symlink_status(target, code))) return true;
    const fs::path next = fs::read_symlink(target, code);
    if (code) {
      error = Reason(code);
      return false;
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  error = Reason(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  return false;
}

// The samples of the frames that are infinite or NaN.
int64_t NonFiniteSamples(const StereoFrame* frames, int32_t count) {
  int64_t found = 0;
  for (int32_t k = 0; k < count; ++k) {
    found += !std::isfinite(frames[k].left) + !std::isfinite(frames[k].right);
  }
  return found;
}

// Where the render goes.
struct OutputPlan {
  fs::path target;       // the file that ends up holding the render
  bool inPlace = false;  // written directly, as a stream: not a regular file
  // Through the standard output that the program was given, as '-' is: any name of it
  // (/dev/stdout, /dev/fd/1, the file the shell redirected it to) writes where the shell's
  // redirection says, at its end for >>, instead of replacing that file.
  bool standardOutput = false;
};

bool CheckInput(const std::string& input, std::string& error) {
  std::error_code code;
  const fs::file_status status = fs::status(input, code);
  if (code) {
    error = "cannot read " + Quoted(input) + ": " + Reason(code);
    return false;
  }
  if (fs::is_directory(status)) {
    error = "cannot read " + Quoted(input) + ": it is a directory";
    return false;
  }
  return true;
}

// Where a named OUTPUT goes: in place when it exists and is not a regular file, else to the
// file that its links lead to. False with `error` set.
bool PlanOutput(const RenderOptions& options, OutputPlan& plan, std::string& error) {
  const fs::path output = options.output;
  std::error_code code;
  // The system follows every link here, /dev/stdout's and /proc's included.
  const fs::file_status status = fs::status(output, code);
  if (code && code != std::errc::no_such_file_or_directory) {
    error = Reason(code);
    return false;
  }
  if (fs::is_directory(status)) {
    error = "it is a directory";
    return false;
  }
  if (fs::exists(status) && fs::equivalent(options.input, output, code)) {
    error = "it is the same file as INPUT " + Quoted(options.input);
    return false;
  }
  // A device, a FIFO or a pipe is written as it is; renaming a file over it would replace it.
  plan = OutputPlan{output, fs::exists(status) && !fs::is_regular_file(status)};
  if (plan.inPlace) return true;
  if (!FollowLinks(output, plan.target, error)) return false;
  // A link that leads nowhere by name (a deleted file behind /proc/self/fd) is written
  // through as it is.
  if (fs::exists(status) && !fs::equivalent(plan.target, output, code)) {
    plan = OutputPlan{output, true};
  }
  return true;
}

// Everything about the operands that can be known before rendering; false with `error` set.
bool CheckPaths(const RenderOptions& options, OutputPlan& plan, std::string& error) {
  if (!CheckInput(options.input, error)) return false;
  const std::string cannotWrite = "cannot write " + Quoted(options.output) + ": ";
  if (options.output == "-" || IsStandardOutput(options.output)) {
    if (IsStandardOutput(options.input)) {
      error = cannotWrite + "standard output is the same file as INPUT " + Quoted(options.input);
      return false;
    }
    // A sound stream on a terminal is noise, and its bytes may set the terminal's modes.
    if (IsTerminal(stdout)) {
      error = cannotWrite + "standard output is a terminal (redirect it, or name a file)";
      return false;
    }
    plan = OutputPlan{options.output, true, true};
  } else if (!PlanOutput(options, plan, error)) {
    error = cannotWrite + error;
    return false;
  }
  if (plan.inPlace) {
    if (CanStream(options.outputFormat)) return true;
    error = cannotWrite +
            (plan.standardOutput ? "it is standard output" : "it is not a regular file") +
            ", and only WAV and AU are written as a stream (name it .wav or .au)";
    return false;
  }
  const fs::path directory =
      plan.target.has_parent_path() ? plan.target.parent_path() : fs::path(".");
  std::error_code code;
  if (!fs::is_directory(fs::status(directory, code))) {
    error = cannotWrite + "no directory " + Quoted(directory);
    if (code) error += " (" + Reason(code) + ")";
    return false;
  }
  // The file is replaced by a rename, which asks only the directory; an existing file that may
  // not be opened for writing is refused as a write to it would be. Opened for appending, it is
  // left as it is.
  if (fs::exists(fs::status(plan.target, code))) {
    errno = 0;
    std::FILE* probe = std::fopen(plan.target.c_str(), "ab");
    if (probe == nullptr) {
      error = cannotWrite + Reason(errno);
      return false;
    }
    std::fclose(probe);
    if (StickyDirectoryForbidsReplacing(directory.string(), plan.target.string())) {
      error = cannotWrite + Reason(EPERM) + " (another user's file in a sticky directory " +
              Quoted(directory) + ")";
      return false;
    }
  }
  return true;
}

// The longest render that the format's header can count: 32-bit sizes cap WAV, AIFF and AU at
// 4 GiB; a stream's sizes may stay "unknown".
int64_t FrameLimit(const RenderOptions& options, const OutputPlan& plan) {
  if (plan.inPlace || !HasFourGigabyteLimit(options.outputFormat)) {
    return std::numeric_limits<int64_t>::max();
  }
  return (kFourGigabytes - kHeaderAllowance) / kFrameBytes;
}

constexpr const char* kTooLong =
    "the render is too long for a WAV, AIFF or AU file; name OUTPUT .rf64, .w64 or .caf";
std::string ReadoutFailed(int reason) {
  return "writing the readout to standard output failed: " + Reason(reason);
}

// One render as its steps: Plan checks everything that can be known before any work, Open
// makes the temporary file or opens the stream, Render runs the blocks, Commit puts OUTPUT in
// place. Each step reports its own error and returns false; from Open on, a failure removes the
// temporary file before it is reported.
class RenderJob {
 public:
  RenderJob(const RenderOptions& options, std::FILE* out, std::FILE* err)
      : options_(options), out_(out), err_(err) {}

  bool Plan();
  bool Open();
  bool Render();
  bool Commit();

 private:
  bool Fail(const std::string& message);
  void Warn(const std::string& message) { ReportError(err_, "warning: " + message); }
  // Once, as soon as it is known: from a file at the start, from a pipe at its end.
  void WarnIfShorterThanHeader(int64_t frames);
  bool LengthKnown() const { return reader_.Frames() != kUnknownFrames; }
  std::string CannotWrite() const { return "cannot write " + Quoted(options_.output) + ": "; }
  std::string WritingFailed() const { return "writing " + Quoted(options_.output) + " failed: "; }

  const RenderOptions& options_;
  std::FILE* out_;
  std::FILE* err_;
  OutputPlan plan_;
  SoundReader reader_;
  int64_t tailFrames_ = 0;
  int64_t frameLimit_ = 0;
  fs::path temporary_;  // empty for a stream
  std::unique_ptr<FrameWriter> writer_;
  bool warnedShort_ = false;
};

void RenderJob::WarnIfShorterThanHeader(int64_t frames) {
  if (warnedShort_ || !reader_.ShorterThanHeader()) return;
  warnedShort_ = true;
  Warn(Quoted(options_.input) + " is shorter than its header says; rendering the " +
       std::to_string(frames) + " frames it holds");
}

bool RenderJob::Fail(const std::string& message) {
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    RemoveOnStop("");
    temporary_.clear();
  }
  ReportError(err_, message);
  return false;
}

bool RenderJob::Plan() {
  std::string error;
  if (!CheckPaths(options_, plan_, error)) return Fail(error);
  if (!reader_.Open(options_.input, error)) {
    return Fail("cannot read " + Quoted(options_.input) + ": " + error);
  }
  WarnIfShorterThanHeader(reader_.Frames());
  // The effects' delays are scaled to the input's rate (effects/sample_rate.h), as the plugin
  // scales them to its host's: a rate that they cannot take is refused before anything is made.
  if (!EffectsTakeRate(reader_.SampleRate())) {
    return Fail("cannot render " + Quoted(options_.input) + ": its rate is " +
                std::to_string(reader_.SampleRate()) + " Hz, and the effects take 1 to " +
                std::to_string(kHighestSampleRate) + " Hz");
  }
  tailFrames_ = static_cast<int64_t>(std::llround(options_.tailSeconds * reader_.SampleRate()));
  frameLimit_ = FrameLimit(options_, plan_);
  // A length that is known is checked now; an unknown one as the input comes (Render).
  if (LengthKnown() && reader_.Frames() > frameLimit_ - tailFrames_) return Fail(kTooLong);
  return true;
}

bool RenderJob::Open() {
  std::string error;
  if (plan_.inPlace) {
    writer_ = std::make_unique<SoundStreamWriter>();
  } else {
    const fs::path directory =
        plan_.target.has_parent_path() ? plan_.target.parent_path() : fs::path(".");
    if (!CreateTemporary(directory, temporary_, error)) {
      temporary_.clear();
      return Fail(CannotWrite() + "cannot create a file in " + Quoted(directory) + ": " + error);
    }
    writer_ = std::make_unique<SoundWriter>();
  }
  const std::string path = plan_.standardOutput ? "-"
                           : plan_.inPlace      ? options_.output
                                                : temporary_.string();
  if (!writer_->Open(path, options_.outputFormat, reader_.SampleRate(), error)) {
    return Fail(CannotWrite() + error);
  }
  if (plan_.standardOutput && IsOpenForAppending(stdout)) {
    Warn("standard output is open for appending, so the header's sizes stay unknown");
  }
  return true;
}

bool RenderJob::Render() {
  RenderSettings settings;
  settings.effect = options_.effect;
  settings.switches = options_.switches;
  settings.tailFrames = tailFrames_;
  settings.readout = options_.readout ? out_ : nullptr;
  const EffectStorage state(static_cast<uint32_t>(reader_.SampleRate()));
  Progress progress(err_, LengthKnown() ? reader_.Frames() + tailFrames_ : 0);
  bool readoutFailed = false;
  int readoutReason = 0;  // errno as the failed write left it
  int64_t framesIn = 0;
  bool tooLong = false;
  int64_t nonFinite = 0;
  const RenderStatus status = RenderBlocks(
      settings, state.View(),
      [&](StereoFrame* frames, int32_t maxFrames) {
        const int32_t got = reader_.Read(frames, maxFrames);
        if (got < 0) return got;
        framesIn += got;
        // A short read is the end of the input: the whole length is known from then on.
        if (framesIn > frameLimit_ - (got < maxFrames ? tailFrames_ : 0)) {
          tooLong = true;
          return -1;
        }
        return got;
      },
      [&](const StereoFrame* frames, int32_t count) {
        nonFinite += NonFiniteSamples(frames, count);
        return writer_->Write(frames, count);
      },
      [&](int64_t done) {
        progress.Update(done);
        if (options_.readout && std::ferror(out_)) {
          readoutFailed = true;
          readoutReason = errno;
        }
        return !readoutFailed;
      });
  progress.Clear();
  if (readoutFailed) return Fail(ReadoutFailed(readoutReason));
  if (tooLong) return Fail(kTooLong);
  if (status == RenderStatus::ReadFailed) {
    return Fail("reading " + Quoted(options_.input) + " failed: " + reader_.LastError());
  }
  if (status == RenderStatus::WriteFailed) return Fail(WritingFailed() + writer_->LastError());
  WarnIfShorterThanHeader(reader_.FramesRead());
  // Written as the effects give them, as every other sample is: said, so that a file that
  // holds them does not go on unnoticed.
  if (nonFinite > 0) {
    Warn(std::to_string(nonFinite) +
         " output samples are infinite or NaN: the input holds such values or values near the "
         "float limit");
  }
  return true;
}

bool RenderJob::Commit() {
  std::string error;
  if (!writer_->Close(error)) return Fail(WritingFailed() + error);
  if (options_.readout) {
    errno = 0;
    if (std::fflush(out_) != 0 || std::ferror(out_)) return Fail(ReadoutFailed(errno));
  }
  if (plan_.inPlace) return true;
  std::error_code code;
  const fs::file_status targetStatus = fs::status(plan_.target, code);
  if (fs::exists(targetStatus)) fs::permissions(temporary_, targetStatus.permissions(), code);
  fs::rename(temporary_, plan_.target, code);
  if (code) return Fail("cannot replace " + Quoted(options_.output) + ": " + Reason(code));
  RemoveOnStop("");
  temporary_.clear();
  return true;
}

}  // namespace

void ReportError(std::FILE* err, const std::string& message) {
  std::fprintf(err, "livefx-render: %s\n", message.c_str());
}

int RunRender(const RenderOptions& options, std::FILE* out, std::FILE* err) {
  // OUTPUT '-' with --readout is refused with the command line; any other name of standard
  // output can only be told here.
  if (options.readout && IsStandardOutput(options.output)) {
    ReportError(err, "--readout and OUTPUT " + Quoted(options.output) +
                         " would both write to standard output");
    return kExitUsage;
  }
  RenderJob job(options, out, err);
  if (!job.Plan()) return kExitFileError;
  // From before the temporary file exists until it has been renamed into place, a stop removes
  // it (and a stop of a stream output just ends the stream).
  const StopSignalGuard stopSignals("livefx-render");
  return job.Open() && job.Render() && job.Commit() ? kExitDone : kExitFileError;
}
