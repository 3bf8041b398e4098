/*
 * Simulates one capture and one playback device for tests, behind the driver interface of the
 * waveform calls. Those calls arrive as Start, Wake and Reset; Wake moves queued buffers into the
 * side's held list, where they wait until the test completes them or a reset returns them. The
 * functions in namespace sim set outcomes and read the record. One mutex guards this state, and
 * heldChanged tells WaitForHeld about changes. UseSimulatedDevices has to come before the open it
 * is meant to serve.
 */
#include "platform/testing/sim_driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/posix/drivers/wave_driver.h"

namespace {

// Everything the simulated devices know, behind one lock: the sim is driven by the test thread
// while the stream thread makes the waveform calls, and it is not a production path.
struct Side {
  MMRESULT openResult = MMSYSERR_NOERROR;
  wave::Device* device = nullptr;  // non-null while open
  bool started = false;
  std::deque<WAVEHDR*> held;
  // handedOver grows across opens until ResetSimulation; handedSinceOpen starts again at each open
  // and serves the count at close.
  std::vector<const WAVEHDR*> handedOver;
  std::vector<const WAVEHDR*> handedSinceOpen;
  int heldAtStart = -1;
  int returnedByReset = 0;
  int preparedAtClose = -1;
  int opens = 0;
};

// The headers of `headers` that are prepared, each counted once.
int CountPrepared(std::vector<const WAVEHDR*> headers) {
  // The list is a copy, so sorting leaves the recorded order alone. unique needs equal pointers
  // side by side: A, B, A with only A prepared counts 1.
  std::sort(headers.begin(), headers.end());
  headers.erase(std::unique(headers.begin(), headers.end()), headers.end());
  int prepared = 0;
  for (const WAVEHDR* header : headers) {
    DWORD& flags = const_cast<DWORD&>(header->dwFlags);
    if (std::atomic_ref<DWORD>(flags).load(std::memory_order_acquire) & WHDR_PREPARED) ++prepared;
  }
  return prepared;
}

struct Sim {
  std::mutex mutex;
  std::condition_variable heldChanged;
  std::array<Side, 2> sides;
  bool autoComplete = false;
  std::vector<std::vector<uint8_t>> written;
};

// Left to the process's end: a stream thread may still call in while the process exits.
Sim& TheSim() {
  static Sim* sim = new Sim;
  return *sim;
}

Side& SideOf(Sim& sim, wave::Direction direction) {
  return sim.sides[direction == wave::Direction::Capture ? 0 : 1];
}

class SimDriverStream : public wave::DriverStream {
 public:
  explicit SimDriverStream(wave::Direction direction) : direction_(direction) {}

  // Reads each header handed over since the open, so those must still exist at close. Close
  // refuses while buffers are held, so after a normal close the clear drops none.
  ~SimDriverStream() override {
    Sim& sim = TheSim();
    std::lock_guard<std::mutex> lock(sim.mutex);
    Side& side = SideOf(sim, direction_);
    side.preparedAtClose = CountPrepared(side.handedSinceOpen);
    side.device = nullptr;
    side.started = false;
    side.held.clear();
    sim.heldChanged.notify_all();
  }

  void Start() override {
    Sim& sim = TheSim();
    std::lock_guard<std::mutex> lock(sim.mutex);
    Side& side = SideOf(sim, direction_);
    side.started = true;
    side.heldAtStart = static_cast<int>(side.held.size());
  }

  void Wake() override {
    Sim& sim = TheSim();
    std::lock_guard<std::mutex> lock(sim.mutex);
    Side& side = SideOf(sim, direction_);
    // Empties the whole queue, so one wake may cover several buffers. Playback bytes are copied
    // now, as the caller may refill the buffer once it is back.
    while (WAVEHDR* header = wave::TakeQueued(*side.device)) {
      side.handedOver.push_back(header);
      side.handedSinceOpen.push_back(header);
      if (direction_ == wave::Direction::Playback) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(header->lpData);
        sim.written.emplace_back(bytes, bytes + header->dwBufferLength);
        if (sim.autoComplete) {
          // An auto-completed buffer never enters held, so WaitForHeld and CompletePlayback do not
          // see it.
          wave::GiveBack(*side.device, header, header->dwBytesRecorded);
          continue;
        }
      }
      side.held.push_back(header);
    }
    sim.heldChanged.notify_all();
  }

  // Returns the buffers in the order they were queued. Capture ones report 0 bytes, playback ones
  // keep their value. The total adds up over resets until ResetSimulation.
  void Reset() override {
    Sim& sim = TheSim();
    std::lock_guard<std::mutex> lock(sim.mutex);
    Side& side = SideOf(sim, direction_);
    side.returnedByReset += static_cast<int>(side.held.size());
    for (WAVEHDR* header : side.held) {
      const DWORD bytes = direction_ == wave::Direction::Capture ? 0 : header->dwBytesRecorded;
      wave::GiveBack(*side.device, header, bytes);
    }
    side.held.clear();
    side.started = false;
    sim.heldChanged.notify_all();
  }

 private:
  const wave::Direction direction_;
};

std::unique_ptr<wave::DriverStream> OpenSimDriverStream(wave::Direction direction,
                                                        wave::Device& device, const WAVEFORMATEX&,
                                                        MMRESULT* result) {
  Sim& sim = TheSim();
  std::lock_guard<std::mutex> lock(sim.mutex);
  Side& side = SideOf(sim, direction);
  // A forced result comes first, then the limit of one open device per direction. Neither failure
  // changes the side.
  if (side.openResult != MMSYSERR_NOERROR) {
    *result = side.openResult;
    return nullptr;
  }
  if (side.device != nullptr) {
    *result = MMSYSERR_ALLOCATED;
    return nullptr;
  }
  side.device = &device;
  side.started = false;
  side.handedSinceOpen.clear();
  ++side.opens;
  *result = MMSYSERR_NOERROR;
  return std::make_unique<SimDriverStream>(direction);
}

constexpr wave::WaveDriver kSimDriver{"sim", OpenSimDriverStream};

// Runs `use` on the side of `direction` under the simulation's lock, and returns what it
// returns.
template <typename Use>
auto UnderLock(wave::Direction direction, Use use) {
  // The plain auto return yields a copy, so no reference into the side outlives the lock. The
  // mutex is not recursive, so `use` must not call the sim functions.
  Sim& sim = TheSim();
  std::lock_guard<std::mutex> lock(sim.mutex);
  return use(SideOf(sim, direction));
}

}  // namespace

namespace sim {

void UseSimulatedDevices(bool on) {
  wave::UseDriver(on ? &kSimDriver : nullptr);
}

void ResetSimulation() {
  Sim& sim = TheSim();
  std::lock_guard<std::mutex> lock(sim.mutex);
  // device, started, held and opens keep their values, so an open device stays open and opens
  // counts over the whole process.
  for (Side& side : sim.sides) {
    side.openResult = MMSYSERR_NOERROR;
    side.handedOver.clear();
    side.heldAtStart = -1;
    side.returnedByReset = 0;
    side.preparedAtClose = -1;
  }
  sim.autoComplete = false;
  sim.written.clear();
}

void SetOpenResult(Direction direction, MMRESULT result) {
  UnderLock(direction, [&](Side& side) { side.openResult = result; });
}

bool IsOpen(Direction direction) {
  return UnderLock(direction, [](const Side& side) { return side.device != nullptr; });
}

bool IsStarted(Direction direction) {
  return UnderLock(direction, [](const Side& side) { return side.started; });
}

int HeldBuffers(Direction direction) {
  return UnderLock(direction, [](const Side& side) { return static_cast<int>(side.held.size()); });
}

// Returns true at once when at least `count` buffers are held, otherwise waits for a change; false
// means that the time ran out first.
bool WaitForHeld(Direction direction, int count, int timeoutMs) {
  Sim& sim = TheSim();
  std::unique_lock<std::mutex> lock(sim.mutex);
  return sim.heldChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return static_cast<int>(SideOf(sim, direction).held.size()) >= count;
  });
}

// Fills the oldest held buffer: 100 bytes into a buffer of 1024 are followed by 924 zeros, and
// 1024 are reported as recorded. Longer input is cut to the buffer. Without a started device and a
// held buffer it returns false.
bool CompleteCapture(const void* bytes, size_t size, bool signal) {
  Sim& sim = TheSim();
  std::lock_guard<std::mutex> lock(sim.mutex);
  Side& side = SideOf(sim, Direction::Capture);
  if (side.device == nullptr || !side.started || side.held.empty()) return false;
  WAVEHDR* header = side.held.front();
  side.held.pop_front();
  const size_t copied = std::min<size_t>(size, header->dwBufferLength);
  if (copied > 0) std::memcpy(header->lpData, bytes, copied);
  std::memset(header->lpData + copied, 0, header->dwBufferLength - copied);
  wave::GiveBack(*side.device, header, header->dwBufferLength, signal);
  sim.heldChanged.notify_all();
  return true;
}

bool CompletePlayback(bool signal) {
  Sim& sim = TheSim();
  std::lock_guard<std::mutex> lock(sim.mutex);
  Side& side = SideOf(sim, Direction::Playback);
  // started is not checked, because playback has no start call.
  if (side.device == nullptr || side.held.empty()) return false;
  WAVEHDR* header = side.held.front();
  side.held.pop_front();
  wave::GiveBack(*side.device, header, header->dwBytesRecorded, signal);
  sim.heldChanged.notify_all();
  return true;
}

void SetPlaybackAutoComplete(bool on) {
  Sim& sim = TheSim();
  std::lock_guard<std::mutex> lock(sim.mutex);
  sim.autoComplete = on;
}

void SignalEvent(Direction direction) {
  UnderLock(direction, [](Side& side) {
    if (side.device != nullptr) wave::SignalDevice(*side.device);
  });
}

std::vector<std::vector<uint8_t>> WrittenBlocks() {
  Sim& sim = TheSim();
  std::lock_guard<std::mutex> lock(sim.mutex);
  return sim.written;
}

std::vector<const WAVEHDR*> HandedOver(Direction direction) {
  return UnderLock(direction, [](const Side& side) { return side.handedOver; });
}

int HeldAtStart() {
  return UnderLock(Direction::Capture, [](const Side& side) { return side.heldAtStart; });
}

int ReturnedByReset(Direction direction) {
  return UnderLock(direction, [](const Side& side) { return side.returnedByReset; });
}

// -1 until a close after the last ResetSimulation; 0 means that no header handed over was still
// prepared.
int PreparedAtClose(Direction direction) {
  return UnderLock(direction, [](const Side& side) { return side.preparedAtClose; });
}

int Opens(Direction direction) {
  return UnderLock(direction, [](const Side& side) { return side.opens; });
}

}  // namespace sim
