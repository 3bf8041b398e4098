#include "platform/linux/drivers/alsa_driver.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/device_loss.h"
#include "platform/linux/drivers/pcm_reopener.h"
#include "platform/linux/drivers/playback_cushion.h"
#include "platform/linux/drivers/stall_watch.h"
#include "platform/posix/clock.h"
#include "platform/posix/wait_word.h"
#include "platform/threads.h"

namespace wave {

namespace {

// The most poll descriptors a device has (the pulse plugin has one); one more slot takes the
// interrupt descriptor.
constexpr int kMaxDeviceDescriptors = 8;
// kOwnGapMs (platform/linux/drivers/stall_watch.h) in the monotonic clock's nanoseconds.
constexpr int64_t kOwnGapNs = int64_t{kOwnGapMs} * 1000000;
// A device that reports this many xruns in a row without moving a frame in between has failed.
constexpr int kRecoveriesWithoutProgress = 4;
// The play-out at a reset waits for what the device holds plus this, never beyond
// kPlayOutLimitMs.
constexpr int64_t kPlayOutMarginNs = 20000000;
constexpr int64_t kPlayOutPollNs = 5000000;
// The playback start threshold that Configure sets: the least cushion and the first frame of the
// block. StartAfter moves it to the cushion laid.
constexpr snd_pcm_uframes_t kConfiguredPlaybackStart = kCushionFrames + 1;

std::atomic<uint64_t> g_underruns{0};
std::atomic<uint64_t> g_overruns{0};
// Counts the devices that came back. A playback device that sees it change starts again from
// its cushion, so that capture and playback are realigned after either of them returns.
std::atomic<uint32_t> g_returns{0};
// The devices of the process that are open (AlsaDriverStream objects), lost ones included.
std::atomic<int> g_streams{0};
// Devices of the process that are lost now. While one is, the others' delays say nothing of
// underruns: a stopped server's stream still seems to play on.
std::atomic<int> g_lost{0};
// The most frames that the recording device has delivered at once, since the process started.
// Capture's transfer thread notes it; playback's reads it when it lays the first cushion and
// while that settles.
LargestDelivery g_largestDelivery;

// The library's own messages would reach the console; the layer reports through results.
void QuietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaMessages() {
  static std::atomic<bool> done{false};
  if (!done.exchange(true)) snd_lib_error_set_handler(QuietErrorHandler);
}

// Wakes the transfer thread. Notify costs an atomic increment, plus a wake of the word only
// while the thread sleeps; no lock and no allocation. Interrupt also ends a wait on the device
// (PollDevice), through an eventfd that is written only while the thread polls.
class Wakeup {
 public:
  Wakeup() : interrupt_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Wakeup() {
    if (interrupt_ >= 0) close(interrupt_);
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  uint32_t Sequence() const { return sequence_.load(std::memory_order_acquire); }

  void Notify() {
    sequence_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst)) WakeWordWaiters(sequence_, kWakeAll);
  }

  // Sleeps until Notify is called after `seen` was read, or `timeoutNs` passes (< 0: no limit).
  void Wait(uint32_t seen, int64_t timeoutNs) {
    sleeping_.store(true, std::memory_order_seq_cst);
    if (sequence_.load(std::memory_order_seq_cst) == seen) WaitOnWord(sequence_, seen, timeoutNs);
    sleeping_.store(false, std::memory_order_relaxed);
  }

  // For a quit or a reset: Notify, and end a device poll. Stream thread.
  void Interrupt() {
    Notify();
    if (polling_.load(std::memory_order_seq_cst) && interrupt_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = write(interrupt_, &one, sizeof one);
    }
  }

  // Sleeps until the device can move a period (avail_min), `timeoutMs` passes or Interrupt is
  // called; `interrupted` is read after the thread has said that it polls, so an Interrupt that
  // comes before the poll is seen. 1: the device is ready (or has an error for the next
  // transfer to report), 0: timed out or interrupted, < 0: the device's error code.
  template <typename Interrupted>
  int PollDevice(snd_pcm_t* pcm, int timeoutMs, Interrupted interrupted) {
    pollfd fds[kMaxDeviceDescriptors + 1];
    const int count = snd_pcm_poll_descriptors(pcm, fds, kMaxDeviceDescriptors);
    if (count <= 0) return count < 0 ? count : -EINVAL;
    fds[count] = pollfd{interrupt_, POLLIN, 0};
    polling_.store(true, std::memory_order_seq_cst);
    int result = 0;
    if (!interrupted()) {
      const int ready = poll(fds, static_cast<nfds_t>(count + 1), timeoutMs);
      if (ready < 0 && errno != EINTR) result = -errno;
    }
    polling_.store(false, std::memory_order_seq_cst);
    if (fds[count].revents != 0) {
      uint64_t drained = 0;
      [[maybe_unused]] const ssize_t n = read(interrupt_, &drained, sizeof drained);
    }
    if (result < 0) return result;
    unsigned short revents = 0;
    const int err =
        snd_pcm_poll_descriptors_revents(pcm, fds, static_cast<unsigned>(count), &revents);
    if (err < 0) return err;
    return (revents & (POLLIN | POLLOUT | POLLERR | POLLNVAL | POLLHUP)) != 0 ? 1 : 0;
  }

 private:
  std::atomic<uint32_t> sequence_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> polling_{false};
  const int interrupt_;
};

int Configure(snd_pcm_t* pcm, Direction direction, const WAVEFORMATEX& format) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
  if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, format.nChannels);
  if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm, hw, format.nSamplesPerSec, 0);
  snd_pcm_uframes_t period = kPeriodFrames;
  snd_pcm_uframes_t buffer = kBufferFrames;
  if (err >= 0) err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
  if (err >= 0) err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) return err;

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  err = snd_pcm_sw_params_current(pcm, sw);
  // Playback starts once the cushion and the start of the first block are in; capture at once.
  snd_pcm_uframes_t start = direction == Direction::Playback ? kConfiguredPlaybackStart : 1;
  if (start > buffer) start = buffer;
  if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm, sw, start);
  if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
  if (err >= 0) err = snd_pcm_prepare(pcm);
  return err;
}

// Opens the named PCM non-blocking, so that every wait on the device is a poll with a limit,
// and configures it. `*refused` tells a device that opened but refused the
// format from one that did not open.
int OpenPcm(const std::string& name, Direction direction, const WAVEFORMATEX& format,
            snd_pcm_t** pcm, bool* refused = nullptr) {
  const snd_pcm_stream_t stream =
      direction == Direction::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  int err = snd_pcm_open(pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
  if (err < 0) return err;
  err = Configure(*pcm, direction, format);
  if (refused != nullptr) *refused = err < 0;
  if (err < 0) {
    snd_pcm_close(*pcm);
    *pcm = nullptr;
  }
  return err;
}

class AlsaDriverStream : public DriverStream {
 public:
  AlsaDriverStream(Direction direction, Device& device, const WAVEFORMATEX& format,
                   const std::string& name, const char* chosen, snd_pcm_t* pcm)
      : direction_(direction),
        device_(device),
        pcm_(pcm),
        rate_(format.nSamplesPerSec),
        frameBytes_(format.nBlockAlign),
        silence_(kMaxCushionFrames * frameBytes_),
        reopener_([name, direction, format](snd_pcm_t** opened) {
          return OpenPcm(name, direction, format, opened);
        }),
        bufferFrames_(BufferFrames(pcm)),
        stallWatch_(FramesNs(static_cast<int64_t>(bufferFrames_))),
        returnsSeen_(g_returns.load(std::memory_order_acquire)) {
    DeviceLabel(label_, sizeof label_, direction == Direction::Capture, chosen);
    g_streams.fetch_add(1, std::memory_order_acq_rel);
  }

  // Starts the transfer thread; false when it or the reopen thread could not be made (a device
  // that could never come back after a loss is not taken).
  bool Launch() {
    if (!reopener_.Running()) return false;
    launched_ = pthread_create(&thread_, nullptr, &AlsaDriverStream::ThreadMain, this) == 0;
    return launched_;
  }

  ~AlsaDriverStream() override {
    if (launched_) {
      quit_.store(true, std::memory_order_release);
      wake_.Interrupt();
      pthread_join(thread_, nullptr);
    }
    // A lost device went to the reopener, which closes it: a stalled one would hold the close
    // up for as long as it stalls (the pulse plugin waits on the server).
    if (pcm_ != nullptr) {
      snd_pcm_drop(pcm_);
      snd_pcm_close(pcm_);
    }
    if (failed_) g_lost.fetch_sub(1, std::memory_order_acq_rel);
    g_streams.fetch_sub(1, std::memory_order_acq_rel);
    cushion_.Shrink(pendingGrowth_);  // an xrun at the end, never counted
    if (xruns_ != 0 || lateBlocks_ != 0) {
      char text[kConsoleMessageLength];
      if (direction_ == Direction::Playback) {
        PlaybackCountLine(text, sizeof text);
      } else {
        std::snprintf(text, sizeof text, "livefx: capture: %llu overruns\n",
                      static_cast<unsigned long long>(xruns_));
      }
      PostConsoleMessage(text);
    }
  }

  // "livefx: playback: 2 underruns, 5 late blocks left out; the cushion grew to 3072 frames
  // (69.7 ms)", with the parts that there were.
  void PlaybackCountLine(char* text, size_t size) const {
    int at = std::snprintf(text, size, "livefx: playback: ");
    if (xruns_ != 0) {
      at += std::snprintf(text + at, size - at, "%llu underruns%s",
                          static_cast<unsigned long long>(xruns_), lateBlocks_ != 0 ? ", " : "");
    }
    if (lateBlocks_ != 0) {
      at += std::snprintf(text + at, size - at, "%llu late blocks left out",
                          static_cast<unsigned long long>(lateBlocks_));
    }
    std::snprintf(text + at, size - at, "; the cushion %s %u frames (%.1f ms)\n",
                  xruns_ != 0 ? "grew to" : "is", cushion_.Frames(),
                  1000.0 * cushion_.Frames() / rate_);
  }

  void Start() override {
    started_.store(true, std::memory_order_release);
    wake_.Notify();
  }

  void Wake() override { wake_.Notify(); }

  void Reset() override {
    const uint32_t target = resetRequests_.fetch_add(1, std::memory_order_acq_rel) + 1;
    wake_.Interrupt();
    for (uint32_t done = resetsDone_.load(std::memory_order_acquire); done != target;
         done = resetsDone_.load(std::memory_order_acquire)) {
      resetsDone_.wait(done, std::memory_order_acquire);
    }
  }

 private:
  static void* ThreadMain(void* self) {
    static_cast<AlsaDriverStream*>(self)->Run();
    return nullptr;
  }

  bool ResetPending() const {
    return resetRequests_.load(std::memory_order_acquire) !=
           resetsDone_.load(std::memory_order_relaxed);
  }
  bool Interrupted() const { return quit_.load(std::memory_order_acquire) || ResetPending(); }

  void Run() {
    EnterAudioPriority();
    for (;;) {
      const uint32_t seen = wake_.Sequence();
      if (quit_.load(std::memory_order_acquire)) return;
      if (ResetPending()) {
        DoReset();
        continue;
      }
      if (direction_ == Direction::Capture && !started_.load(std::memory_order_acquire)) {
        wake_.Wait(seen, -1);
        Rested();
        continue;
      }
      if (failed_) TryReturn();
      WAVEHDR* header = TakeQueued(device_);
      if (header == nullptr) {
        wake_.Wait(seen, -1);
        Rested();
      } else if (failed_ || Clockless()) {
        PassSilently(header);
      } else {
        Transfer(header);
      }
    }
  }

  void DoReset() {
    if (!failed_) {
      if (direction_ == Direction::Playback) PlayOut();
      DropAndPrepare();
    }
    started_.store(false, std::memory_order_release);
    primed_ = false;
    deliveries_.Emptied();
    GiveBackQueued();
    resetsDone_.store(resetRequests_.load(std::memory_order_acquire), std::memory_order_release);
    resetsDone_.notify_all();
  }

  // A capture buffer that comes back unrecorded is silent: it must not carry what it held
  // four blocks earlier back into the stream.
  void GiveBackQueued() {
    while (WAVEHDR* header = TakeQueued(device_)) {
      if (direction_ == Direction::Capture) {
        std::memset(header->lpData, 0, header->dwBufferLength);
        GiveBack(device_, header, 0);
      } else {
        GiveBack(device_, header, header->dwBytesRecorded);
      }
    }
  }

  void Transfer(WAVEHDR* header) {
    const snd_pcm_uframes_t frames = header->dwBufferLength / frameBytes_;
    if (direction_ == Direction::Playback) {
      RealignAfterAReturn();
      NoteBlockArrival();
    }
    stallWatch_.Begin(monotonic::NowNs());
    if (direction_ == Direction::Capture) {
      const snd_pcm_uframes_t got = Read(header->lpData, frames);
      std::memset(header->lpData + got * frameBytes_, 0, (frames - got) * frameBytes_);
      GiveBack(device_, header, static_cast<DWORD>(got * frameBytes_));
    } else {
      if (!primed_) {
        const uint32_t cushion = cushion_.Lay(g_largestDelivery.Frames());
        StartAfter(cushion);
        primed_ = Write(silence_.data(), cushion);
      } else if (const uint32_t added = cushion_.Settle(g_largestDelivery.Frames()); added != 0) {
        Write(silence_.data(), added);
      }
      if (WouldPlayLate()) {
        ++lateBlocks_;
      } else if (Write(header->lpData, frames)) {
        CheckQueueAfterWrite(frames);
      }
      GiveBack(device_, header, header->dwBytesRecorded);
    }
    if (failed_) GiveBackQueued();
  }

  // The device starts once the cushion and the first frame of the block are in, whatever the
  // cushion: a device that plays whatever it is given at once (ALSA's null device, whose delay
  // is always 0) then never starts, and never seems to run dry. Before the first write after a
  // prepare only.
  void StartAfter(uint32_t cushion) {
    snd_pcm_uframes_t start = cushion + 1;
    if (bufferFrames_ != 0) start = std::min(start, bufferFrames_);
    if (start == startFrames_) return;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm_, sw) == 0 &&
        snd_pcm_sw_params_set_start_threshold(pcm_, sw, start) == 0 &&
        snd_pcm_sw_params(pcm_, sw) == 0) {
      startFrames_ = start;
    }
  }

  // Reads `frames` frames, recovering overruns; fewer only when the device failed for good or
  // a quit or reset came.
  snd_pcm_uframes_t Read(void* data, snd_pcm_uframes_t frames) {
    snd_pcm_uframes_t done = 0;
    while (done < frames && !failed_) {
      const snd_pcm_sframes_t n =
          snd_pcm_readi(pcm_, static_cast<char*>(data) + done * frameBytes_, frames - done);
      if (n > 0) {
        // The device is asked what else waits only when this read starts a delivery.
        const snd_pcm_sframes_t waiting =
            deliveries_.Starting() ? std::max<snd_pcm_sframes_t>(0, snd_pcm_avail_update(pcm_)) : 0;
        const uint32_t delivery =
            deliveries_.Read(static_cast<uint32_t>(n), static_cast<uint32_t>(waiting));
        // What waits after livefx stood still is what it did not take meanwhile, not the way the
        // device delivers.
        if (delivery != 0 && !StoodStill()) g_largestDelivery.Note(delivery);
        done += static_cast<snd_pcm_uframes_t>(n);
        WentThrough();
        Moved();
      } else if (n == 0 || n == -EAGAIN) {
        deliveries_.Emptied();
        if (!WaitForDevice()) break;
      } else {
        deliveries_.Emptied();
        Recover(static_cast<int>(n));
      }
    }
    return done;
  }

  // Writes `frames` frames, recovering underruns; false when the device failed for good or a
  // quit or reset came first.
  bool Write(const void* data, snd_pcm_uframes_t frames) {
    snd_pcm_uframes_t done = 0;
    while (done < frames && !failed_) {
      const snd_pcm_sframes_t n =
          snd_pcm_writei(pcm_, static_cast<const char*>(data) + done * frameBytes_, frames - done);
      if (n > 0) {
        done += static_cast<snd_pcm_uframes_t>(n);
        WrittenFrames(static_cast<snd_pcm_uframes_t>(n));
      } else if (n == 0 || n == -EAGAIN) {
        if (!WaitForDevice()) return false;
      } else if (Recover(static_cast<int>(n)) && data != silence_.data()) {
        // Refill the cushion that the underrun used up before the rest of the block.
        primed_ = Write(silence_.data(), cushion_.Frames());
      }
    }
    return !failed_;
  }

  // Sleeps until the device can move a period; a quiet device is looked at every
  // kQuietLookMs. False when a quit or reset came, or when the device has stalled (StallWatch):
  // it counts as lost from then on.
  bool WaitForDevice() {
    for (;;) {
      if (Interrupted()) return false;
      Awake();
      const int ready = wake_.PollDevice(pcm_, kQuietLookMs, [this] { return Interrupted(); });
      Awake();
      if (ready > 0) return true;
      if (ready < 0) return Recover(ready);
      if (stallWatch_.Stalled(monotonic::NowNs())) {
        Fail("it stalled");
        return false;
      }
    }
  }

  // Frames written go through, but a player's buffer takes them as long as it has room,
  // whether the device plays or not: a sound server may hold a new stream for a while before it
  // plays it (PipeWire's session manager links it late), and the room of an empty buffer says
  // nothing of that. The device moves when it takes frames out of the buffer: when it holds
  // fewer of those written than it did.
  void WrittenFrames(snd_pcm_uframes_t frames) {
    WentThrough();
    const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
    if (room < 0) return;  // the next write reports it
    const snd_pcm_sframes_t held = static_cast<snd_pcm_sframes_t>(bufferFrames_) - room;
    const bool took = heldFrames_ + static_cast<snd_pcm_sframes_t>(frames) > held;
    heldFrames_ = held;
    if (took) Moved();
  }

  // The device was prepared: its buffer is empty.
  void BufferEmptied() {
    heldFrames_ = 0;
    lateQueue_.Restart();
  }

  // Drops what the device holds and prepares it for a new start.
  void DropAndPrepare() {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    BufferEmptied();
  }

  // Frames went through a read or a write: the device recovered from its xrun, which is
  // counted now.
  void WentThrough() {
    recoveriesInARow_ = 0;
    if (xrunPending_) CountXrun();
  }

  // The device moved frames: it runs, and one opened again is back.
  void Moved() {
    stallWatch_.Moved(monotonic::NowNs());
    if (returning_) SayBack();
  }

  // An xrun (EPIPE) that the device recovers from, and after which frames go through again, is
  // counted. A server that is gone reports EPIPE too: through PulseAudio's plugin the recovery
  // then fails, through PipeWire's it succeeds and the next call reports EPIPE again, without a
  // frame through. Either is a failure, and no xrun.
  bool Recover(int err) {
    if (err == -EPIPE && ++recoveriesInARow_ > kRecoveriesWithoutProgress) {
      Fail(snd_strerror(err));
      return false;
    }
    if (snd_pcm_recover(pcm_, err, 1) < 0) {
      Fail(snd_strerror(err));
      return false;
    }
    BufferEmptied();
    if (err == -EPIPE && !xrunPending_) {
      xrunPending_ = true;
      // As sound servers raise their wake-up mark: every underrun buys a block more of silence
      // ahead of the stream, up to the bound; taken back if the device fails instead (Fail).
      // Not after a gap in the blocks (AfterAGap): more cushion would not have bridged it.
      if (direction_ == Direction::Playback && !AfterAGap()) pendingGrowth_ = cushion_.Grow();
    }
    return true;
  }

  // Whether the block would come out late after a gap and is left out (LateQueue). While a
  // device is lost the delays say nothing (CheckQueueAfterWrite).
  bool WouldPlayLate() {
    snd_pcm_sframes_t delay = 0;
    return !failed_ && g_lost.load(std::memory_order_acquire) == 0 &&
           snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING && snd_pcm_delay(pcm_, &delay) == 0 &&
           lateQueue_.LeaveOut(delay, cushion_.Frames());
  }

  // The thread is running now. It never sleeps on the device longer than kQuietLookMs at a
  // time, so a gap of kOwnGapMs or more since it last was shows that livefx itself stood still
  // (SIGSTOP, Ctrl-Z, a starved machine).
  void Awake() {
    const int64_t now = monotonic::NowNs();
    if (now - awakeNs_ >= kOwnGapNs) stoodStill_ = true;
    awakeNs_ = now;
  }
  // The thread waited for the stream (for its start, or for a buffer), as it may for any time.
  void Rested() { awakeNs_ = monotonic::NowNs(); }
  // Whether livefx stood still since the last call.
  bool StoodStill() {
    Awake();
    const bool stood = stoodStill_;
    stoodStill_ = false;
    return stood;
  }

  // A playback block that comes kOwnGapMs or more after the one before ends a gap: livefx (or
  // the recording) stood still, and the player ran dry for that, not for a cushion too short. An
  // underrun found within kOwnGapMs of the gap's end (a device may report it a write or two
  // late) is counted, and the cushion does not grow for it; the backlog that follows is watched
  // for (LateQueue).
  void NoteBlockArrival() {
    const int64_t now = monotonic::NowNs();
    if (lastBlockNs_ != 0 && now - lastBlockNs_ >= kOwnGapNs) {
      gapEndNs_ = now;
      lateQueue_.Watch();
    }
    lastBlockNs_ = now;
  }
  bool AfterAGap() const { return monotonic::NowNs() - gapEndNs_ < kOwnGapNs; }

  // A recording device without a clock of its own: ALSA's null device hands over silence at
  // once, and read as it comes it would drive the stream as fast as the processor goes, on
  // threads at real-time priority. Its silence is passed at the real rate instead, as a lost
  // device's is.
  bool Clockless() const {
    return direction_ == Direction::Capture && snd_pcm_type(pcm_) == SND_PCM_TYPE_NULL;
  }

  // A sound server may run the stream dry and go on without telling (the pulse plugin passes
  // on only some of the server's underruns): the device then holds less than the block just
  // written, since its play position ran past what it had. Counted as an underrun, and the
  // cushion grows by the block of silence written here.
  void CheckQueueAfterWrite(snd_pcm_uframes_t written) {
    snd_pcm_sframes_t delay = 0;
    if (g_lost.load(std::memory_order_acquire) != 0 ||
        snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING || snd_pcm_delay(pcm_, &delay) < 0 ||
        !DelayShowsUnderrun(delay, static_cast<uint32_t>(written))) {
      return;
    }
    CountXrun();
    if (!AfterAGap()) {
      if (const uint32_t added = cushion_.Grow(); added != 0) Write(silence_.data(), added);
    }
  }

  // An underrun is a disturbance as a gap is: what follows it is watched for a backlog
  // (LateQueue), since a stop of livefx shorter than a gap leaves one too.
  void CountXrun() {
    if (direction_ == Direction::Playback) lateQueue_.Watch();
    xrunPending_ = false;
    pendingGrowth_ = 0;
    ++xruns_;
    (direction_ == Direction::Playback ? g_underruns : g_overruns)
        .fetch_add(1, std::memory_order_relaxed);
  }

  // From now on the device passes buffers silently at the real rate, and the reopener tries
  // to open it again. Said once, through the console messages: this thread never writes to the
  // console itself.
  // A device opened again that fails before it has moved a frame (a server that is still
  // starting) was never back: it is tried again without a word.
  void Fail(const char* reason) {
    failed_ = true;
    g_lost.fetch_add(1, std::memory_order_acq_rel);
    xrunPending_ = false;
    // A server that goes away reports an underrun first (PipeWire's plugin does): that was no
    // underrun, and the cushion stays as it was.
    cushion_.Shrink(pendingGrowth_);
    pendingGrowth_ = 0;
    recoveriesInARow_ = 0;
    nextDueNs_ = monotonic::NowNs();
    reopener_.Lost(pcm_);
    pcm_ = nullptr;
    if (returning_) {
      returning_ = false;
      return;
    }
    PostDeviceLost(label_, reason);
  }

  // A lost device that the reopener has opened again takes over from the next buffer on: a
  // capture device starts with its first read, a playback device with its cushion. It is back
  // once it moves frames (Moved).
  void TryReturn() {
    snd_pcm_t* pcm = reopener_.TakeOpened();
    if (pcm == nullptr) return;
    pcm_ = pcm;
    bufferFrames_ = BufferFrames(pcm_);
    BufferEmptied();
    startFrames_ = kConfiguredPlaybackStart;
    failed_ = false;
    g_lost.fetch_sub(1, std::memory_order_acq_rel);
    primed_ = false;
    deliveries_.Emptied();
    returning_ = true;
    stallWatch_.Restart(monotonic::NowNs());
  }

  // Said once, and the players of the process realign to it.
  void SayBack() {
    returning_ = false;
    returnsSeen_ = g_returns.fetch_add(1, std::memory_order_acq_rel) + 1;
    PostDeviceBack(label_);
  }

  // After any device came back, the player drops what it holds and starts again from its
  // cushion, so that the round trip is what it was before the loss.
  void RealignAfterAReturn() {
    const uint32_t returns = g_returns.load(std::memory_order_acquire);
    if (returns == returnsSeen_) return;
    returnsSeen_ = returns;
    DropAndPrepare();
    primed_ = false;
  }

  // The device's buffer length, 0 where it does not say.
  static snd_pcm_uframes_t BufferFrames(snd_pcm_t* pcm) {
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    return snd_pcm_get_params(pcm, &buffer, &period) < 0 ? 0 : buffer;
  }

  int64_t FramesNs(int64_t frames) const { return frames * 1000000000 / rate_; }

  // Lets the device play what it has been given, for at most as long as that lasts (and never
  // beyond kPlayOutLimitMs), so that a stop does not cut off the last sound.
  void PlayOut() {
    int64_t deadline = 0;  // set from the first delay the device reports
    for (;;) {
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING || snd_pcm_delay(pcm_, &delay) < 0 ||
          delay <= 0) {
        return;
      }
      const int64_t now = monotonic::NowNs();
      if (deadline == 0) {
        deadline = now + std::min<int64_t>(FramesNs(delay) + kPlayOutMarginNs,
                                           int64_t{kPlayOutLimitMs} * 1000000);
      }
      if (now >= deadline) return;
      const int64_t pause = std::min(std::min(FramesNs(delay), kPlayOutPollNs), deadline - now);
      const timespec nap{0, static_cast<long>(pause)};
      nanosleep(&nap, nullptr);
    }
  }

  // A failed device keeps the stream moving at the real rate without sound.
  void PassSilently(WAVEHDR* header) {
    const int64_t now = monotonic::NowNs();
    if (nextDueNs_ < now) nextDueNs_ = now;
    nextDueNs_ += FramesNs(header->dwBufferLength / frameBytes_);
    for (int64_t left = nextDueNs_ - now; left > 0 && !Interrupted();
         left = nextDueNs_ - monotonic::NowNs()) {
      wake_.Wait(wake_.Sequence(), left);
    }
    if (direction_ == Direction::Capture) {
      std::memset(header->lpData, 0, header->dwBufferLength);
      GiveBack(device_, header, header->dwBufferLength);
    } else {
      GiveBack(device_, header, header->dwBytesRecorded);
    }
  }

  const Direction direction_;
  Device& device_;
  snd_pcm_t* pcm_;  // null while the device is lost
  const unsigned rate_;
  const DWORD frameBytes_;
  char label_[kDeviceLabelLength];  // how the messages name the device
  std::vector<char> silence_;
  PcmReopener reopener_;
  pthread_t thread_{};
  bool launched_ = false;
  Wakeup wake_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> started_{false};
  std::atomic<uint32_t> resetRequests_{0};
  std::atomic<uint32_t> resetsDone_{0};
  // Transfer thread only; the destructor reads them after the thread has ended.
  bool primed_ = false;
  bool failed_ = false;       // lost: passes buffers silently until the reopener has it again
  bool xrunPending_ = false;  // recovered from an xrun, counted once frames go through again
  bool returning_ = false;    // opened again, back once it moves frames
  int recoveriesInARow_ = 0;  // xrun recoveries with no frame through since the first
  PlaybackCushion cushion_;
  snd_pcm_uframes_t startFrames_ = kConfiguredPlaybackStart;  // the start threshold now
  DeliveryWatch deliveries_;
  // The buffer's length (of the device open now), and for playback the frames written that it
  // held at the latest write.
  snd_pcm_uframes_t bufferFrames_;
  snd_pcm_sframes_t heldFrames_ = 0;
  StallWatch stallWatch_;
  uint32_t returnsSeen_;
  int64_t nextDueNs_ = 0;
  uint64_t xruns_ = 0;
  uint64_t lateBlocks_ = 0;               // blocks left out, as they would have played late
  uint32_t pendingGrowth_ = 0;            // the cushion's growth for an xrun not yet counted
  int64_t awakeNs_ = monotonic::NowNs();  // the capture thread's latest run (Awake)
  bool stoodStill_ = false;
  int64_t lastBlockNs_ = 0;  // the playback thread's latest block (0: none yet)
  int64_t gapEndNs_ = 0;     // the latest that came after a gap
  LateQueue lateQueue_;
};

}  // namespace

XrunCounts AlsaXrunCounts() {
  return XrunCounts{g_underruns.load(std::memory_order_relaxed),
                    g_overruns.load(std::memory_order_relaxed)};
}

std::unique_ptr<DriverStream> OpenAlsaDriverStream(Direction direction, Device& device,
                                                   const WAVEFORMATEX& format, MMRESULT* result) {
  SilenceAlsaMessages();
  const char* chosen = ChosenDeviceName(device);
  const std::string name = chosen != nullptr ? chosen : "default";
  snd_pcm_t* pcm = nullptr;
  bool refused = false;
  const int err = OpenPcm(name, direction, format, &pcm, &refused);
  if (err < 0) {
    *result = refused ? MMSYSERR_ERROR : err == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
    // ALSA reads its configuration once, and a part of it may follow what ran then: Debian's
    // pulse configuration makes the server ALSA's default only while it runs. With no device of
    // the process open, the next try reads it afresh, so that a server that starts after livefx
    // is found.
    if (g_streams.load(std::memory_order_acquire) == 0) snd_config_update_free_global();
    return nullptr;
  }
  auto alsa = std::make_unique<AlsaDriverStream>(direction, device, format, name, chosen, pcm);
  if (!alsa->Launch()) {
    *result = MMSYSERR_NOMEM;
    return nullptr;
  }
  *result = MMSYSERR_NOERROR;
  return alsa;
}

}  // namespace wave
