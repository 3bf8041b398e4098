// An ALSA playback PCM for the tests, loaded as an external plugin: a sound server that holds a
// new stream for a while before it plays it, as PipeWire does when its session manager links
// the stream late. After its start it takes nothing for hold_ms, then takes frames at its rate,
// never more than it has been given (it waits for its client instead of running dry). Its poll
// descriptor wakes the client every few milliseconds, and says the device is ready only when a
// period's room is free. At its close, an instance that was started appends one line to the
// file `report`: "taken N", the frames it took in all.
//
//   pcm_type.held { lib "/path/libheld_playback_pcm.so" }
//   pcm.held { type held hold_ms 1500 report "/path/held.txt" }

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr long kWakeNs = 5000000;

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

struct Held {
  snd_pcm_ioplug_t io{};
  int timer = -1;
  int64_t holdNs = 0;
  std::string report;
  int64_t startNs = 0;
  bool running = false;
  bool everStarted = false;
  uint64_t given = 0;  // since the last prepare
  uint64_t taken = 0;  // since the last prepare
  uint64_t takenInAll = 0;
};

Held* Of(snd_pcm_ioplug_t* io) {
  return static_cast<Held*>(io->private_data);
}

// What the server has taken by now: nothing during the hold, then the frames of the time since,
// up to what it was given, and less than a buffer since the last look (the pointer's range).
void Take(Held& held) {
  if (!held.running) return;
  const int64_t playingNs = NowNs() - held.startNs - held.holdNs;
  if (playingNs <= 0) return;
  const uint64_t due = static_cast<uint64_t>(playingNs) * held.io.rate / 1000000000;
  uint64_t taken = due < held.given ? due : held.given;
  const uint64_t mostSinceLook = held.taken + held.io.buffer_size - 1;
  if (taken > mostSinceLook) taken = mostSinceLook;
  if (taken > held.taken) {
    held.takenInAll += taken - held.taken;
    held.taken = taken;
  }
}

int Start(snd_pcm_ioplug_t* io) {
  Held& held = *Of(io);
  held.startNs = NowNs();
  held.running = true;
  held.everStarted = true;
  return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
  Of(io)->running = false;
  return 0;
}

int Prepare(snd_pcm_ioplug_t* io) {
  Held& held = *Of(io);
  held.running = false;
  held.given = 0;
  held.taken = 0;
  return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  Held& held = *Of(io);
  Take(held);
  return static_cast<snd_pcm_sframes_t>(held.taken % io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                           snd_pcm_uframes_t size) {
  Of(io)->given += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int PollRevents(snd_pcm_ioplug_t* io, pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  Held& held = *Of(io);
  if (nfds >= 1 && (pfd[0].revents & POLLIN) != 0) {
    uint64_t ticks = 0;
    [[maybe_unused]] const ssize_t n = read(held.timer, &ticks, sizeof ticks);
  }
  Take(held);
  const uint64_t queued = held.given - held.taken;
  const bool room = queued + io->period_size <= io->buffer_size;
  *revents = room ? POLLOUT : 0;
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  Held* held = Of(io);
  if (held->everStarted && !held->report.empty()) {
    if (std::FILE* file = std::fopen(held->report.c_str(), "a")) {
      std::fprintf(file, "taken %llu\n", static_cast<unsigned long long>(held->takenInAll));
      std::fclose(file);
    }
  }
  if (held->timer >= 0) close(held->timer);
  delete held;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t callbacks{};
  callbacks.start = Start;
  callbacks.stop = Stop;
  callbacks.pointer = Pointer;
  callbacks.transfer = Transfer;
  callbacks.close = Close;
  callbacks.prepare = Prepare;
  callbacks.poll_revents = PollRevents;
  return callbacks;
}();

int Constrain(snd_pcm_ioplug_t* io) {
  static const unsigned int kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int kFormats[] = {SND_PCM_FORMAT_FLOAT_LE};
  int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, kAccess);
  if (err >= 0) err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormats);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
  if (err >= 0) {
    err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 1 << 20);
  }
  if (err >= 0) {
    err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 1024, 1 << 23);
  }
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  return err;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(held) {
  (void)root;
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  auto* held = new Held;
  snd_config_iterator_t i;
  snd_config_iterator_t next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* entry = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(entry, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 ||
        std::strcmp(id, "hint") == 0) {
      continue;
    }
    long value = 0;
    const char* text = nullptr;
    if (std::strcmp(id, "hold_ms") == 0 && snd_config_get_integer(entry, &value) == 0) {
      held->holdNs = int64_t{value} * 1000000;
    } else if (std::strcmp(id, "report") == 0 && snd_config_get_string(entry, &text) == 0) {
      held->report = text;
    } else {
      delete held;
      return -EINVAL;
    }
  }
  held->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  const itimerspec wake{{0, kWakeNs}, {0, kWakeNs}};
  if (held->timer < 0 || timerfd_settime(held->timer, 0, &wake, nullptr) < 0) {
    const int err = errno;  // close may set errno again
    if (held->timer >= 0) close(held->timer);
    delete held;
    return -err;
  }
  held->io.version = SND_PCM_IOPLUG_VERSION;
  held->io.name = "held playback";
  held->io.callback = &kCallbacks;
  held->io.private_data = held;
  held->io.poll_fd = held->timer;
  held->io.poll_events = POLLIN;
  int err = snd_pcm_ioplug_create(&held->io, name, stream, mode);
  if (err < 0) {
    close(held->timer);
    delete held;
    return err;
  }
  err = Constrain(&held->io);
  if (err < 0) {
    snd_pcm_ioplug_delete(&held->io);
    return err;
  }
  *pcmp = held->io.pcm;
  return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(held);
}
