#include "tools/render_job.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "effects/block_processor.h"
#include "effects/comb_reverb.h"
#include "effects/delay_line.h"
#include "effects/effect_storage.h"
#include "effects/stream_format.h"
#include "platform/console.h"
#include "tools/output_format.h"
#include "tools/renderer.h"
#include "tools/sound_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kFourGigabytes = int64_t{1} << 32;
constexpr int64_t kHeaderAllowance = 1 << 16;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr auto kProgressDelay = std::chrono::milliseconds(500);

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int) {
  g_stopRequested = 1;
}

// Catches SIGINT and SIGTERM (and ignores SIGPIPE) for the object's life, so that a stopped render
// removes its temporary file.
class StopHandlers {
 public:
  StopHandlers() {
    g_stopRequested = 0;
    previousInt_ = std::signal(SIGINT, RequestStop);
    previousTerm_ = std::signal(SIGTERM, RequestStop);
#ifdef SIGPIPE
    // A closed readout pipe shows as a write error, which ends the render cleanly.
    previousPipe_ = std::signal(SIGPIPE, SIG_IGN);
#endif
  }
  ~StopHandlers() {
    std::signal(SIGINT, previousInt_ == SIG_ERR ? SIG_DFL : previousInt_);
    std::signal(SIGTERM, previousTerm_ == SIG_ERR ? SIG_DFL : previousTerm_);
#ifdef SIGPIPE
    std::signal(SIGPIPE, previousPipe_ == SIG_ERR ? SIG_DFL : previousPipe_);
#endif
  }

 private:
  void (*previousInt_)(int);
  void (*previousTerm_)(int);
  void (*previousPipe_)(int) = SIG_DFL;
};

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

// A temporary file beside the output, created exclusively so that no other file is clobbered.
bool CreateTemporary(const fs::path& directory, const fs::path& target, fs::path& temporary) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    std::string name(1, '.');
    name += target.filename().string();
    name += suffix;
    temporary = directory / name;
    std::FILE* file = std::fopen(temporary.c_str(), "wbx");
    if (file != nullptr) {
      std::fclose(file);
      return true;
    }
    std::error_code ignored;
    if (!fs::exists(temporary, ignored)) return false;
  }
  return false;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on a short literal + std::string.
std::string Quoted(const fs::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// Everything about the operands that can be known before rendering; false with `error` set.
bool CheckPaths(const RenderOptions& options, fs::path& target, std::string& error) {
  std::error_code code;
  const fs::path input = options.input;
  const fs::file_status inputStatus = fs::status(input, code);
  if (!fs::exists(inputStatus)) {
    error = "cannot read " + Quoted(input) + ": no such file";
    return false;
  }
  if (fs::is_directory(inputStatus)) {
    error = "cannot read " + Quoted(input) + ": it is a directory";
    return false;
  }

  // A symbolic link as OUTPUT: the file that it names is replaced, not the link.
  target = options.output;
  if (fs::is_symlink(fs::symlink_status(target, code))) {
    const fs::path resolved = fs::weakly_canonical(target, code);
    if (!code) target = resolved;
  }
  const fs::file_status targetStatus = fs::status(target, code);
  if (fs::is_directory(targetStatus)) {
    error = "cannot write " + Quoted(options.output) + ": it is a directory";
    return false;
  }
  if (fs::exists(targetStatus) && fs::equivalent(input, target, code)) {
    error = "OUTPUT " + Quoted(options.output) + " is the same file as INPUT " + Quoted(input);
    return false;
  }
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!fs::is_directory(directory, code)) {
    error = "cannot write " + Quoted(options.output) + ": no directory " + Quoted(directory);
    return false;
  }
  return true;
}

const char* StatusMessage(RenderStatus status) {
  switch (status) {
    case RenderStatus::ReadFailed:
      return "reading the input failed";
    case RenderStatus::WriteFailed:
      return "writing the output failed";
    case RenderStatus::Stopped:
      return "interrupted";
    case RenderStatus::Done:
      break;
  }
  return "";
}

}  // namespace

void ReportError(std::FILE* err, const std::string& message) {
  std::fprintf(err, "livefx-render: %s\n", message.c_str());
}

int RunRender(const RenderOptions& options, std::FILE* out, std::FILE* err) {
  std::string error;
  fs::path target;
  if (!CheckPaths(options, target, error)) {
    ReportError(err, error);
    return kExitFileError;
  }

  SoundReader reader;
  if (!reader.Open(options.input, error)) {
    ReportError(err, "cannot read " + Quoted(options.input) + ": " + error);
    return kExitFileError;
  }
  const int64_t tailFrames =
      static_cast<int64_t>(std::llround(options.tailSeconds * reader.SampleRate()));
  const int64_t totalFrames = reader.Frames() + tailFrames;
  if (HasFourGigabyteLimit(options.outputFormat) &&
      totalFrames * static_cast<int64_t>(sizeof(StereoFrame)) > kFourGigabytes - kHeaderAllowance) {
    ReportError(err,
                "the render is too long for a WAV, AIFF or AU file; name OUTPUT .rf64, "
                ".w64 or .caf");
    return kExitFileError;
  }

  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temporary;
  // From before the temporary file exists until it has been renamed into place, a stop request
  // is caught, so that an interrupted render never leaves the file behind.
  const StopHandlers stopHandlers;
  if (!CreateTemporary(directory, target, temporary)) {
    ReportError(err, "cannot write " + Quoted(options.output) + ": cannot create a file in " +
                         Quoted(directory));
    return kExitFileError;
  }
  // From here on every failure removes the temporary file.
  auto fail = [&](const std::string& message, int status) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    ReportError(err, message);
    return status;
  };

  SoundWriter writer;
  if (!writer.Open(temporary.string(), options.outputFormat, reader.SampleRate(), error)) {
    return fail("cannot write " + Quoted(options.output) + ": " + error, kExitFileError);
  }
  if (reader.SampleRate() != kSampleRate) {
    ReportError(err, "warning: the input is at " + std::to_string(reader.SampleRate()) +
                         " Hz; the effect delays are fixed in samples, set for " +
                         std::to_string(kSampleRate) + " Hz");
  }

  RenderSettings settings;
  settings.effect = options.effect;
  settings.switches = options.switches;
  settings.tailFrames = tailFrames;
  settings.readout = options.readout ? out : nullptr;
  const EffectStorage state;
  Progress progress(err, totalFrames);
  RenderStatus status;
  bool readoutFailed = false;
  {
    status = RenderBlocks(
        settings, state.View(),
        [&](StereoFrame* frames, int32_t maxFrames) { return reader.Read(frames, maxFrames); },
        [&](const StereoFrame* frames, int32_t count) { return writer.Write(frames, count); },
        [&](int64_t done) {
          progress.Update(done);
          if (options.readout && std::ferror(out)) readoutFailed = true;
          return g_stopRequested == 0 && !readoutFailed;
        });
  }
  progress.Clear();
  if (readoutFailed) {
    return fail("writing the readout to standard output failed", kExitFileError);
  }
  if (status != RenderStatus::Done) {
    std::string detail = StatusMessage(status);
    if (status == RenderStatus::ReadFailed) detail += ": " + reader.LastError();
    if (status == RenderStatus::WriteFailed) detail += ": " + writer.LastError();
    return fail(detail, status == RenderStatus::Stopped ? kExitInterrupted : kExitFileError);
  }
  if (!writer.Close(error)) {
    return fail("writing " + Quoted(options.output) + " failed: " + error, kExitFileError);
  }
  if (options.readout && (std::fflush(out) != 0 || std::ferror(out))) {
    return fail("writing the readout to standard output failed", kExitFileError);
  }

  if (g_stopRequested != 0) {
    return fail(StatusMessage(RenderStatus::Stopped), kExitInterrupted);
  }
  std::error_code code;
  if (fs::exists(target, code)) {
    fs::permissions(temporary, fs::status(target, code).permissions(), code);
  }
  fs::rename(temporary, target, code);
  if (code) {
    return fail("cannot replace " + Quoted(options.output) + ": " + code.message(), kExitFileError);
  }
  return kExitDone;
}
