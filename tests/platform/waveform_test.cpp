// The waveform calls on the simulated devices: what the stream thread relies on, the refusals,
// and the behaviour of the sim API that the stream tests build on.

#include "platform/posix/waveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "effects/stream_format.h"
#include "platform/posix/kernel_objects.h"
#include "platform/testing/sim_driver.h"
#include "stream/stream_wave_format.h"

namespace {

// The header calls check this size; the refusal cases pass 4 less and 8 more.
constexpr UINT kHeaderSize = sizeof(WAVEHDR);

// Reads the flags atomically because the device may change them on another thread while a test
// looks. The acquire order also keeps later reads from moving ahead of this one.
DWORD Flags(const WAVEHDR& header) {
  return std::atomic_ref<const DWORD>(header.dwFlags).load(std::memory_order_acquire);
}

// Polls without waiting. The fixtures' events reset themselves, so a true answer uses up the
// signal and a second call returns false unless the event was set again.
bool IsSet(HANDLE event) {
  return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// One waveform device seen through the calls of its direction, so that the semantics common to
// recorder and player are checked on both.
struct Calls {
  sim::Direction direction;
  // Handles travel as integers, so that the two unrelated handle types fit one signature.
  std::function<MMRESULT(uintptr_t*, UINT, const WAVEFORMATEX*, HANDLE, DWORD)> open;
  std::function<MMRESULT(uintptr_t, WAVEHDR*, UINT)> prepare;
  // Gives a prepared header to the device: waveInAddBuffer for capture, waveOutWrite for playback.
  std::function<MMRESULT(uintptr_t, WAVEHDR*, UINT)> handOver;
  std::function<MMRESULT(uintptr_t, WAVEHDR*, UINT)> unprepare;
  std::function<MMRESULT(uintptr_t)> reset;
  std::function<MMRESULT(uintptr_t)> close;
  std::string name;
};

// GoogleTest finds this by argument lookup and prints the name in place of the parameter's raw
// bytes.
void PrintTo(const Calls& calls, std::ostream* out) {
  *out << calls.name;
}

template <typename Handle>
Handle As(uintptr_t value) {
  return reinterpret_cast<Handle>(value);
}

Calls CaptureCalls() {
  return Calls{
      sim::Direction::Capture,
      [](uintptr_t* h, UINT id, const WAVEFORMATEX* f, HANDLE e, DWORD flags) {
        // Starts from a value that is not null, so that a caller sees 0 after a refusal only if
        // waveInOpen itself wrote null. A null `h` is passed on as a null pointer, which lets a
        // test reach that refusal too.
        HWAVEIN device = reinterpret_cast<HWAVEIN>(uintptr_t{0xBAD});
        const MMRESULT r =
            waveInOpen(h ? &device : nullptr, id, f, reinterpret_cast<DWORD_PTR>(e), 0, flags);
        if (h) *h = reinterpret_cast<uintptr_t>(device);
        return r;
      },
      [](uintptr_t h, WAVEHDR* w, UINT s) { return waveInPrepareHeader(As<HWAVEIN>(h), w, s); },
      [](uintptr_t h, WAVEHDR* w, UINT s) { return waveInAddBuffer(As<HWAVEIN>(h), w, s); },
      [](uintptr_t h, WAVEHDR* w, UINT s) { return waveInUnprepareHeader(As<HWAVEIN>(h), w, s); },
      [](uintptr_t h) { return waveInReset(As<HWAVEIN>(h)); },
      [](uintptr_t h) { return waveInClose(As<HWAVEIN>(h)); },
      "Capture"};
}

Calls PlaybackCalls() {
  return Calls{
      sim::Direction::Playback,
      [](uintptr_t* h, UINT id, const WAVEFORMATEX* f, HANDLE e, DWORD flags) {
        // The same marker as for capture: a refused waveOutOpen must overwrite it with null.
        HWAVEOUT device = reinterpret_cast<HWAVEOUT>(uintptr_t{0xBAD});
        const MMRESULT r =
            waveOutOpen(h ? &device : nullptr, id, f, reinterpret_cast<DWORD_PTR>(e), 0, flags);
        if (h) *h = reinterpret_cast<uintptr_t>(device);
        return r;
      },
      [](uintptr_t h, WAVEHDR* w, UINT s) { return waveOutPrepareHeader(As<HWAVEOUT>(h), w, s); },
      [](uintptr_t h, WAVEHDR* w, UINT s) { return waveOutWrite(As<HWAVEOUT>(h), w, s); },
      [](uintptr_t h, WAVEHDR* w, UINT s) { return waveOutUnprepareHeader(As<HWAVEOUT>(h), w, s); },
      [](uintptr_t h) { return waveOutReset(As<HWAVEOUT>(h)); },
      [](uintptr_t h) { return waveOutClose(As<HWAVEOUT>(h)); },
      "Playback"};
}

// One block of zeroed sample memory with a header that points into it. The device works with the
// header's address, so a Buffer must stay in place and alive for as long as it is queued.
struct Buffer {
  std::vector<char> bytes = std::vector<char>(kBlockBytes, 0);
  WAVEHDR header{};
  Buffer() {
    header.lpData = bytes.data();
    header.dwBufferLength = kBlockBytes;
  }
};

// Runs each test once per direction against the simulated devices. Handles in `opened_` are reset
// and closed by TearDown, so a test that closes its device itself has to remove the handle from
// there.
class SimulatedDevice : public ::testing::TestWithParam<Calls> {
 protected:
  void SetUp() override {
    sim::UseSimulatedDevices(true);
    sim::ResetSimulation();
    // Resets itself after one successful wait and starts unset, so each signal can be counted by
    // polling.
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event_, nullptr);
  }
  void TearDown() override {
    for (uintptr_t handle : opened_) {
      // The reset comes first because a close is refused while the device still holds buffers.
      calls().reset(handle);
      calls().close(handle);
    }
    // Closed only after the devices, since closing a device sets this event.
    CloseHandle(event_);
    sim::ResetSimulation();
    sim::UseSimulatedDevices(false);
  }

  const Calls& calls() const { return GetParam(); }
  sim::Direction direction() const { return calls().direction; }

  // Opens the device and consumes its open notice.
  uintptr_t Open() {
    uintptr_t handle = 0;
    const WAVEFORMATEX format = StreamWaveFormat();
    EXPECT_EQ(calls().open(&handle, WAVE_MAPPER, &format, event_, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    opened_.push_back(handle);
    // Without using up this signal, a later check could take the open notice for a returned
    // buffer.
    EXPECT_TRUE(IsSet(event_));
    // A recorder fills buffers only once started. Playback needs no such step.
    if (direction() == sim::Direction::Capture) waveInStart(As<HWAVEIN>(handle));
    return handle;
  }

  // Prepares and then hands over; the second call refuses a header that was not prepared. A header
  // that is still prepared may be queued again, because preparing twice does no harm.
  void Queue(uintptr_t handle, Buffer& buffer) {
    ASSERT_EQ(calls().prepare(handle, &buffer.header, kHeaderSize), MMSYSERR_NOERROR);
    ASSERT_EQ(calls().handOver(handle, &buffer.header, kHeaderSize), MMSYSERR_NOERROR);
  }

  // Lets the device give back its oldest buffer; capture buffers carry `fill`.
  bool Complete(char fill = 0, bool signal = true) {
    // Returns false if the device has no buffer to give back. With `signal` false the buffer is
    // marked done but the event stays unset, which lets a test merge several completions into one
    // notice.
    if (direction() == sim::Direction::Capture) {
      const std::vector<char> bytes(kBlockBytes, fill);
      return sim::CompleteCapture(bytes.data(), bytes.size(), signal);
    }
    return sim::CompletePlayback(signal);
  }

  HANDLE event_ = nullptr;
  std::vector<uintptr_t> opened_;

  // Buffers live in the fixture so that they outlive the devices that TearDown resets.
  std::deque<Buffer>& Make(size_t count) {
    // A deque does not move its elements when it grows at the end, so references from earlier
    // calls and the header addresses held by the device stay valid.
    std::deque<Buffer>& set = bufferSets_.emplace_back();
    for (size_t i = 0; i < count; ++i) set.emplace_back();
    return set;
  }
  Buffer& Make() { return Make(1).front(); }
  // Destroyed with the fixture, which is after TearDown has reset and closed the devices.
  std::deque<std::deque<Buffer>> bufferSets_;
};

TEST_P(SimulatedDevice, SetsItsEventAtOpenAndAtClose) {
  uintptr_t handle = 0;
  const WAVEFORMATEX format = StreamWaveFormat();
  // Opens directly instead of through Open(), which would use up the notice this test looks for.
  ASSERT_EQ(calls().open(&handle, WAVE_MAPPER, &format, event_, CALLBACK_EVENT), MMSYSERR_NOERROR);
  EXPECT_TRUE(IsSet(event_));
  // The first check took the signal, so a second one shows that the open set the event only once.
  EXPECT_FALSE(IsSet(event_));
  EXPECT_TRUE(sim::IsOpen(direction()));
  ASSERT_EQ(calls().close(handle), MMSYSERR_NOERROR);
  EXPECT_TRUE(IsSet(event_));
  EXPECT_FALSE(sim::IsOpen(direction()));
}

TEST_P(SimulatedDevice, DeviceZeroOpensLikeTheMapper) {
  uintptr_t handle = 0;
  const WAVEFORMATEX format = StreamWaveFormat();
  ASSERT_EQ(calls().open(&handle, 0, &format, event_, CALLBACK_EVENT), MMSYSERR_NOERROR);
  // Registered by hand, because the handle did not come from Open().
  opened_.push_back(handle);
  EXPECT_NE(handle, 0u);
}

TEST_P(SimulatedDevice, GivesBuffersBackInQueueOrderEachMarkedDoneWithItsEvent) {
  const uintptr_t handle = Open();
  auto& buffers = Make(4);
  for (Buffer& b : buffers) Queue(handle, b);
  // The simulation lists the headers in the order of their hand-over, by address.
  const std::vector<const WAVEHDR*> handed = sim::HandedOver(direction());
  ASSERT_EQ(handed.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(handed[i], &buffers[i].header);

  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(IsSet(event_));
    // Fill values run from 1 to 4, so they differ from the zeros a buffer starts with.
    ASSERT_TRUE(Complete(static_cast<char>(i + 1)));
    EXPECT_TRUE(IsSet(event_));
    // After round i, buffers 0 to i are done and the rest still queued. For i = 1, buffers 0 and 1
    // carry the done mark, and 2 and 3 the queue mark.
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ((Flags(buffers[k].header) & WHDR_DONE) != 0, k <= i) << "after " << i;
      EXPECT_EQ((Flags(buffers[k].header) & WHDR_INQUEUE) != 0, k > i) << "after " << i;
    }
    if (direction() == sim::Direction::Capture) {
      EXPECT_EQ(buffers[i].bytes[0], static_cast<char>(i + 1));
      EXPECT_EQ(buffers[i].header.dwBytesRecorded, kBlockBytes);
    }
  }
  // All four buffers are back, so there is nothing left to complete.
  EXPECT_FALSE(Complete());
}

TEST_P(SimulatedDevice, HandOverClearsTheDoneMark) {
  const uintptr_t handle = Open();
  Buffer& buffer = Make();
  Queue(handle, buffer);
  ASSERT_TRUE(Complete());
  ASSERT_TRUE(Flags(buffer.header) & WHDR_DONE);
  // The header still carries both its prepared and its done mark here; the new hand-over has to
  // drop the second, or a client would take the buffer for finished at once.
  Queue(handle, buffer);
  EXPECT_FALSE(Flags(buffer.header) & WHDR_DONE);
  EXPECT_TRUE(Flags(buffer.header) & WHDR_INQUEUE);
  EXPECT_EQ(sim::HeldBuffers(direction()), 1);
}

TEST_P(SimulatedDevice, ResetGivesBackEveryHeldBufferMarkedDone) {
  const uintptr_t handle = Open();
  auto& buffers = Make(3);
  for (Buffer& b : buffers) Queue(handle, b);
  // One buffer completes normally before the reset, so that filled and unfilled buffers can be
  // told apart below.
  ASSERT_TRUE(Complete(7));
  ASSERT_EQ(calls().reset(handle), MMSYSERR_NOERROR);
  EXPECT_EQ(sim::HeldBuffers(direction()), 0);
  for (Buffer& b : buffers) {
    // The mask leaves out the prepared mark, which survives the reset until the unprepare call
    // that follows.
    EXPECT_EQ(Flags(b.header) & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(calls().unprepare(handle, &b.header, kHeaderSize), MMSYSERR_NOERROR);
  }
  if (direction() == sim::Direction::Capture) {
    EXPECT_EQ(buffers[0].header.dwBytesRecorded, kBlockBytes);
    // Given back by the reset without data, so its recorded length is 0, unlike that of buffer 0.
    EXPECT_EQ(buffers[1].header.dwBytesRecorded, 0u);
    // Resetting a recorder also stops it; it would need another start before it fills buffers
    // again.
    EXPECT_FALSE(sim::IsStarted(direction()));
  }
  EXPECT_EQ(calls().close(handle), MMSYSERR_NOERROR);
  // The handle is closed already, so TearDown must not use it again.
  opened_.clear();
}

TEST_P(SimulatedDevice, CloseIsRefusedWhileTheDeviceHoldsBuffers) {
  const uintptr_t handle = Open();
  Buffer& buffer = Make();
  Queue(handle, buffer);
  EXPECT_EQ(calls().close(handle), WAVERR_STILLPLAYING);
  // The refused close leaves the device open, and the same handle closes it once the buffer is
  // back.
  EXPECT_TRUE(sim::IsOpen(direction()));
  ASSERT_TRUE(Complete());
  EXPECT_EQ(calls().close(handle), MMSYSERR_NOERROR);
  opened_.clear();
}

TEST_P(SimulatedDevice, PreparingTwiceIsHarmless) {
  const uintptr_t handle = Open();
  Buffer& buffer = Make();
  ASSERT_EQ(calls().prepare(handle, &buffer.header, kHeaderSize), MMSYSERR_NOERROR);
  EXPECT_EQ(calls().prepare(handle, &buffer.header, kHeaderSize), MMSYSERR_NOERROR);
  // Compares the whole flag word, so a second prepare may add no other mark.
  EXPECT_EQ(Flags(buffer.header), WHDR_PREPARED);
  ASSERT_EQ(calls().handOver(handle, &buffer.header, kHeaderSize), MMSYSERR_NOERROR);
  EXPECT_EQ(calls().prepare(handle, &buffer.header, kHeaderSize), MMSYSERR_NOERROR);
  // Preparing a header that is queued succeeds as well and must not take it out of the queue.
  EXPECT_EQ(Flags(buffer.header), WHDR_PREPARED | WHDR_INQUEUE);
  EXPECT_EQ(sim::HeldBuffers(direction()), 1);
}

TEST_P(SimulatedDevice, UnprepareRefusesAHeldHeaderAndIgnoresOneNeverPrepared) {
  const uintptr_t handle = Open();
  Buffer& held = Make();
  Queue(handle, held);
  EXPECT_EQ(calls().unprepare(handle, &held.header, kHeaderSize), WAVERR_STILLPLAYING);
  // A refused unprepare leaves the header as it was.
  EXPECT_TRUE(Flags(held.header) & WHDR_PREPARED);

  Buffer& fresh = Make();
  EXPECT_EQ(calls().unprepare(handle, &fresh.header, kHeaderSize), MMSYSERR_NOERROR);
  EXPECT_EQ(Flags(fresh.header), 0u);

  ASSERT_TRUE(Complete());
  EXPECT_EQ(calls().unprepare(handle, &held.header, kHeaderSize), MMSYSERR_NOERROR);
  // Only the prepared mark goes; the done mark stays. A header in this state needs a new prepare
  // before it can be handed over, as the next check shows.
  EXPECT_EQ(Flags(held.header), WHDR_DONE);
  EXPECT_EQ(calls().handOver(handle, &held.header, kHeaderSize), WAVERR_UNPREPARED);
}

TEST_P(SimulatedDevice, MergedCompletionsSetTheEventOnce) {
  const uintptr_t handle = Open();
  auto& buffers = Make(3);
  for (Buffer& b : buffers) Queue(handle, b);
  // Three buffers are done before the event is set at all. One wake-up can thus stand for several
  // buffers, so a client has to look at all their marks rather than count signals.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Complete(1, /*signal=*/false));
  EXPECT_FALSE(IsSet(event_));
  for (Buffer& b : buffers) EXPECT_TRUE(Flags(b.header) & WHDR_DONE);
  sim::SignalEvent(direction());
  EXPECT_TRUE(IsSet(event_));
  EXPECT_FALSE(IsSet(event_));
}

// A waiter woken by the event must find the buffer marked done: the mark comes first.
TEST_P(SimulatedDevice, AWaiterWokenByTheEventSeesTheDoneMark) {
  const uintptr_t handle = Open();
  constexpr int kRounds = 60;
  auto& buffers = Make(kRounds);
  for (Buffer& b : buffers) Queue(handle, b);
  std::atomic<int> woken{0};
  std::atomic<int> sawDone{0};
  // Wake-up i must find buffer i done. The count is published after the check, so the main thread
  // goes on only when the check is over.
  std::thread waiter([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(event_, 2000) != WAIT_OBJECT_0) break;
      if (Flags(buffers[i].header) & WHDR_DONE) sawDone.fetch_add(1);
      woken.store(i + 1, std::memory_order_release);
    }
  });
  // Completes one buffer per round and waits for the waiter in between. Two signals in quick
  // succession could merge in the event, and the waiter would then miss a round.
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(Complete());
    while (woken.load(std::memory_order_acquire) <= i) std::this_thread::yield();
  }
  waiter.join();
  EXPECT_EQ(sawDone.load(), kRounds);
}

TEST_P(SimulatedDevice, WaitForHeldSeesBuffersHandedOverOnAnotherThread) {
  const uintptr_t handle = Open();
  auto& buffers = Make(4);
  // Hands over from a second thread while the main thread waits for the count to reach four.
  std::thread client([&] {
    for (Buffer& b : buffers) {
      calls().prepare(handle, &b.header, kHeaderSize);
      calls().handOver(handle, &b.header, kHeaderSize);
    }
  });
  EXPECT_TRUE(sim::WaitForHeld(direction(), 4, 2000));
  client.join();
  // Only four buffers were handed over, so waiting for a fifth runs out after 20 ms and returns
  // false.
  EXPECT_FALSE(sim::WaitForHeld(direction(), 5, 20));
}

// The refusals, each from a state that would otherwise succeed.
struct Refusal {
  // Printed when the case fails, since all cases share one expectation line.
  const char* what;
  MMRESULT expected;
  // Gets the calls under test, the live handle, a closed one of the same direction, an open one of
  // the other direction and a fresh buffer. It returns the result of the call that should be
  // refused.
  std::function<MMRESULT(const Calls&, uintptr_t handle, uintptr_t closed, uintptr_t other,
                         Buffer& buffer)>
      call;
};

TEST_P(SimulatedDevice, RefusesBadHandlesAndBadHeaders) {
  const uintptr_t handle = Open();
  // A closed handle of this direction, and an open device of the other direction.
  uintptr_t closed = 0;
  {
    const WAVEFORMATEX format = StreamWaveFormat();
    const Calls& mine = calls();
    ASSERT_EQ(mine.close(handle), MMSYSERR_NOERROR);
    opened_.clear();
    closed = handle;
    // Opening again after the close gives the live handle. The closed one must be refused even
    // now, so the new handle has to differ from it.
    ASSERT_EQ(mine.open(&opened_.emplace_back(), WAVE_MAPPER, &format, event_, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
  }
  const uintptr_t live = opened_.back();
  const Calls other = direction() == sim::Direction::Capture ? PlaybackCalls() : CaptureCalls();
  uintptr_t otherHandle = 0;
  const WAVEFORMATEX format = StreamWaveFormat();
  // This handle is not in `opened_`, whose entries are closed with the calls of the tested
  // direction, so the test closes it itself at the end.
  ASSERT_EQ(other.open(&otherHandle, WAVE_MAPPER, &format, event_, CALLBACK_EVENT),
            MMSYSERR_NOERROR);

  const std::vector<Refusal> cases = {
      {"prepare on a null handle", MMSYSERR_INVALHANDLE,
       [](const Calls& c, uintptr_t, uintptr_t, uintptr_t, Buffer& b) {
         return c.prepare(0, &b.header, kHeaderSize);
       }},
      {"prepare on a closed handle", MMSYSERR_INVALHANDLE,
       [](const Calls& c, uintptr_t, uintptr_t closedHandle, uintptr_t, Buffer& b) {
         return c.prepare(closedHandle, &b.header, kHeaderSize);
       }},
      {"prepare on a made-up handle", MMSYSERR_INVALHANDLE,
       [](const Calls& c, uintptr_t, uintptr_t, uintptr_t, Buffer& b) {
         // A number that no open returned, so a handle has to be known to the layer and not merely
         // different from null.
         return c.prepare(0x12345678, &b.header, kHeaderSize);
       }},
      {"prepare on the other direction's handle", MMSYSERR_INVALHANDLE,
       [](const Calls& c, uintptr_t, uintptr_t, uintptr_t o, Buffer& b) {
         return c.prepare(o, &b.header, kHeaderSize);
       }},
      {"hand-over on a closed handle", MMSYSERR_INVALHANDLE,
       [](const Calls& c, uintptr_t h, uintptr_t closedHandle, uintptr_t, Buffer& b) {
         // Prepared on the live device first, so that the closed handle is the only thing wrong
         // with the hand-over.
         c.prepare(h, &b.header, kHeaderSize);
         return c.handOver(closedHandle, &b.header, kHeaderSize);
       }},
      {"unprepare on a null handle", MMSYSERR_INVALHANDLE,
       [](const Calls& c, uintptr_t, uintptr_t, uintptr_t, Buffer& b) {
         return c.unprepare(0, &b.header, kHeaderSize);
       }},
      {"reset on a closed handle", MMSYSERR_INVALHANDLE,
       [](const Calls& c, uintptr_t, uintptr_t closedHandle, uintptr_t, Buffer&) {
         return c.reset(closedHandle);
       }},
      {"close on a closed handle", MMSYSERR_INVALHANDLE,
       [](const Calls& c, uintptr_t, uintptr_t closedHandle, uintptr_t, Buffer&) {
         return c.close(closedHandle);
       }},
      {"close on a null handle", MMSYSERR_INVALHANDLE,
       [](const Calls& c, uintptr_t, uintptr_t, uintptr_t, Buffer&) { return c.close(0); }},
      {"prepare of a null header", MMSYSERR_INVALPARAM,
       [](const Calls& c, uintptr_t h, uintptr_t, uintptr_t, Buffer&) {
         return c.prepare(h, nullptr, kHeaderSize);
       }},
      {"prepare with a wrong header size", MMSYSERR_INVALPARAM,
       [](const Calls& c, uintptr_t h, uintptr_t, uintptr_t, Buffer& b) {
         return c.prepare(h, &b.header, kHeaderSize - 4);
       }},
      {"prepare with no data", MMSYSERR_INVALPARAM,
       [](const Calls& c, uintptr_t h, uintptr_t, uintptr_t, Buffer& b) {
         b.header.lpData = nullptr;
         return c.prepare(h, &b.header, kHeaderSize);
       }},
      {"prepare of an empty buffer", MMSYSERR_INVALPARAM,
       [](const Calls& c, uintptr_t h, uintptr_t, uintptr_t, Buffer& b) {
         b.header.dwBufferLength = 0;
         return c.prepare(h, &b.header, kHeaderSize);
       }},
      {"prepare of a length that is not whole frames", MMSYSERR_INVALPARAM,
       [](const Calls& c, uintptr_t h, uintptr_t, uintptr_t, Buffer& b) {
         // Four bytes short of a block, which leaves the last frame incomplete.
         b.header.dwBufferLength = kBlockBytes - 4;
         return c.prepare(h, &b.header, kHeaderSize);
       }},
      {"hand-over of a header not prepared", WAVERR_UNPREPARED,
       [](const Calls& c, uintptr_t h, uintptr_t, uintptr_t, Buffer& b) {
         return c.handOver(h, &b.header, kHeaderSize);
       }},
      {"hand-over with a wrong header size", MMSYSERR_INVALPARAM,
       [](const Calls& c, uintptr_t h, uintptr_t, uintptr_t, Buffer& b) {
         c.prepare(h, &b.header, kHeaderSize);
         return c.handOver(h, &b.header, kHeaderSize + 8);
       }},
      {"hand-over of a null header", MMSYSERR_INVALPARAM,
       [](const Calls& c, uintptr_t h, uintptr_t, uintptr_t, Buffer&) {
         return c.handOver(h, nullptr, kHeaderSize);
       }},
      {"hand-over of a header prepared on another device", MMSYSERR_INVALPARAM,
       [](const Calls& c, uintptr_t h, uintptr_t, uintptr_t o, Buffer& b) {
         // The header does carry the prepared mark, but from the other device. The mark alone is
         // not enough for a hand-over, and the result differs from that for a header never
         // prepared.
         const Calls oc = c.direction == sim::Direction::Capture ? PlaybackCalls() : CaptureCalls();
         oc.prepare(o, &b.header, kHeaderSize);
         return c.handOver(h, &b.header, kHeaderSize);
       }},
      {"hand-over of a header already queued", MMSYSERR_INVALPARAM,
       [](const Calls& c, uintptr_t h, uintptr_t, uintptr_t, Buffer& b) {
         c.prepare(h, &b.header, kHeaderSize);
         // This first hand-over succeeds and the second is refused, so the buffer is still queued
         // when the case returns.
         c.handOver(h, &b.header, kHeaderSize);
         return c.handOver(h, &b.header, kHeaderSize);
       }},
  };
  const Calls& mine = calls();
  for (const Refusal& refusal : cases) {
    // Each case gets its own buffer, because some of them spoil the header.
    Buffer buffer;
    EXPECT_EQ(refusal.call(mine, live, closed, otherHandle, buffer), refusal.expected)
        << refusal.what;
    // The buffer dies at the end of this round, so a device that holds it must give it back first.
    if (Flags(buffer.header) & WHDR_INQUEUE) {
      mine.reset(live);
      EXPECT_EQ(sim::HeldBuffers(direction()), 0) << refusal.what;
    }
  }
  // The record of hand-overs outlasts the device reset, and refused ones do not enter it. One
  // entry therefore means that no refused header was queued.
  EXPECT_EQ(sim::HandedOver(direction()).size(), 1u) << "only the already-queued case queues";
  other.reset(otherHandle);
  other.close(otherHandle);
}

// Each case spoils one argument of an open that would otherwise succeed.
struct OpenRefusal {
  const char* what;
  MMRESULT expected;
  std::function<void(WAVEFORMATEX&, UINT&, DWORD&)> change;
};

TEST_P(SimulatedDevice, RefusedOpenLeavesTheHandleNull) {
  const std::vector<OpenRefusal> cases = {
      {"mono", WAVERR_BADFORMAT, [](WAVEFORMATEX& f, UINT&, DWORD&) { f.nChannels = 1; }},
      {"integer samples", WAVERR_BADFORMAT,
       [](WAVEFORMATEX& f, UINT&, DWORD&) { f.wFormatTag = 1; }},
      {"48000 Hz", WAVERR_BADFORMAT,
       [](WAVEFORMATEX& f, UINT&, DWORD&) { f.nSamplesPerSec = 48000; }},
      {"16 bits", WAVERR_BADFORMAT, [](WAVEFORMATEX& f, UINT&, DWORD&) { f.wBitsPerSample = 16; }},
      {"block align 4", WAVERR_BADFORMAT,
       [](WAVEFORMATEX& f, UINT&, DWORD&) { f.nBlockAlign = 4; }},
      {"wrong byte rate", WAVERR_BADFORMAT,
       [](WAVEFORMATEX& f, UINT&, DWORD&) { f.nAvgBytesPerSec = 176400; }},
      {"device 1", MMSYSERR_BADDEVICEID, [](WAVEFORMATEX&, UINT& id, DWORD&) { id = 1; }},
      {"callback function flag", MMSYSERR_INVALFLAG,
       [](WAVEFORMATEX&, UINT&, DWORD& flags) { flags = 0x00030000; }},
  };
  for (const OpenRefusal& refusal : cases) {
    WAVEFORMATEX format = StreamWaveFormat();
    UINT id = WAVE_MAPPER;
    DWORD flags = CALLBACK_EVENT;
    refusal.change(format, id, flags);
    // Not null, so that the 0 expected below must have been written by the refused open.
    uintptr_t handle = 0xBAD;
    EXPECT_EQ(calls().open(&handle, id, &format, event_, flags), refusal.expected) << refusal.what;
    EXPECT_EQ(handle, 0u) << refusal.what;
    EXPECT_FALSE(sim::IsOpen(direction())) << refusal.what;
  }
  const WAVEFORMATEX format = StreamWaveFormat();
  EXPECT_EQ(calls().open(nullptr, WAVE_MAPPER, &format, event_, CALLBACK_EVENT),
            MMSYSERR_INVALPARAM);
  // A signal stays until a wait takes it, so this single check covers all the refused opens above.
  EXPECT_FALSE(IsSet(event_)) << "a refused open gives no notice";
}

TEST_P(SimulatedDevice, ADriverRefusalIsTheOpenResult) {
  for (MMRESULT code : {MMSYSERR_BADDEVICEID, MMSYSERR_NODRIVER, MMSYSERR_ALLOCATED}) {
    // The set code stays in force for this direction until it is changed or the simulation is
    // reset.
    sim::SetOpenResult(direction(), code);
    uintptr_t handle = 0xBAD;
    const WAVEFORMATEX format = StreamWaveFormat();
    EXPECT_EQ(calls().open(&handle, WAVE_MAPPER, &format, event_, CALLBACK_EVENT), code);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(sim::IsOpen(direction()));
    Buffer buffer;
    // The refused open left a null handle, and the header calls must refuse that in turn.
    EXPECT_EQ(calls().prepare(handle, &buffer.header, kHeaderSize), MMSYSERR_INVALHANDLE);
  }
  sim::SetOpenResult(direction(), MMSYSERR_NOERROR);
  // With the setting back to no error, the same device opens normally, so the earlier refusals
  // left nothing behind.
  Open();
}

TEST_P(SimulatedDevice, OneSimulatedDeviceOfEachDirectionAtATime) {
  Open();
  uintptr_t second = 0xBAD;
  const WAVEFORMATEX format = StreamWaveFormat();
  // The first device is still open, so a second open in the same direction is refused and its
  // handle set to null.
  EXPECT_EQ(calls().open(&second, WAVE_MAPPER, &format, event_, CALLBACK_EVENT),
            MMSYSERR_ALLOCATED);
  EXPECT_EQ(second, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, SimulatedDevice,
                         ::testing::Values(CaptureCalls(), PlaybackCalls()),
                         [](const ::testing::TestParamInfo<Calls>& info) {
                           // Used as the suffix of the test name, which GoogleTest requires to be
                           // unique and free of spaces.
                           return info.param.name;
                         });

// Capture and playback specifics.
class SimulatedPair : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::UseSimulatedDevices(true);
    sim::ResetSimulation();
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  void TearDown() override {
    // Null if the device was never opened, or if the test closed it and cleared the member.
    if (recorder_) {
      waveInReset(recorder_);
      waveInClose(recorder_);
    }
    if (player_) {
      waveOutReset(player_);
      waveOutClose(player_);
    }
    CloseHandle(event_);
    sim::ResetSimulation();
    sim::UseSimulatedDevices(false);
  }
  void OpenRecorder() {
    const WAVEFORMATEX format = StreamWaveFormat();
    // With CALLBACK_EVENT the callback argument carries the event handle. Recorder and player
    // share one event, so a signal does not tell which of them set it.
    ASSERT_EQ(waveInOpen(&recorder_, WAVE_MAPPER, &format, DWORD_PTR(event_), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
  }
  void OpenPlayer() {
    const WAVEFORMATEX format = StreamWaveFormat();
    ASSERT_EQ(waveOutOpen(&player_, WAVE_MAPPER, &format, DWORD_PTR(event_), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
  }
  HANDLE event_ = nullptr;
  HWAVEIN recorder_ = nullptr;
  HWAVEOUT player_ = nullptr;

  // Buffers live in the fixture so that they outlive the devices that TearDown resets.
  std::deque<Buffer>& Make(size_t count) {
    std::deque<Buffer>& set = bufferSets_.emplace_back();
    for (size_t i = 0; i < count; ++i) set.emplace_back();
    return set;
  }
  Buffer& Make() { return Make(1).front(); }
  std::deque<std::deque<Buffer>> bufferSets_;
};

TEST_F(SimulatedPair, CaptureBuffersQueuedBeforeStartAreFilledOnlyAfterStart) {
  OpenRecorder();
  Buffer& buffer = Make();
  waveInPrepareHeader(recorder_, &buffer.header, kHeaderSize);
  ASSERT_EQ(waveInAddBuffer(recorder_, &buffer.header, kHeaderSize), MMSYSERR_NOERROR);
  // Shorter than a block, to see how a partial delivery is reported.
  const std::vector<char> bytes(100, 5);
  EXPECT_FALSE(sim::IsStarted(sim::Direction::Capture));
  // A buffer is queued, but a recorder that was not started fills nothing.
  EXPECT_FALSE(sim::CompleteCapture(bytes.data(), bytes.size()));
  ASSERT_EQ(waveInStart(recorder_), MMSYSERR_NOERROR);
  EXPECT_TRUE(sim::IsStarted(sim::Direction::Capture));
  ASSERT_TRUE(sim::CompleteCapture(bytes.data(), bytes.size()));
  EXPECT_EQ(buffer.bytes[99], 5);
  EXPECT_EQ(buffer.bytes[100], 0) << "the rest of the buffer is zero-filled";
  // The recorded length is the full block, not the 100 bytes delivered.
  EXPECT_EQ(buffer.header.dwBytesRecorded, kBlockBytes);
}

TEST_F(SimulatedPair, WrittenBlocksAreCopiedAtTheWrite) {
  OpenPlayer();
  Buffer& first = Make();
  Buffer& second = Make();
  std::memset(first.bytes.data(), 1, kBlockBytes);
  std::memset(second.bytes.data(), 2, kBlockBytes);
  for (Buffer* b : {&first, &second}) {
    waveOutPrepareHeader(player_, &b->header, kHeaderSize);
    ASSERT_EQ(waveOutWrite(player_, &b->header, kHeaderSize), MMSYSERR_NOERROR);
  }
  // Changes the first buffer after its write. The simulation must still report the old content,
  // all ones, which shows that it copied the block at the write and did not read it later.
  std::memset(first.bytes.data(), 9, kBlockBytes);
  const auto written = sim::WrittenBlocks();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], std::vector<uint8_t>(kBlockBytes, 1));
  EXPECT_EQ(written[1], std::vector<uint8_t>(kBlockBytes, 2));
}

TEST_F(SimulatedPair, AutoCompletedPlaybackComesBackAtTheWrite) {
  OpenPlayer();
  // Uses up the open notice, so that the signal checked after the write can only come from the
  // returned buffer.
  ASSERT_TRUE(IsSet(event_));
  sim::SetPlaybackAutoComplete(true);
  Buffer& buffer = Make();
  waveOutPrepareHeader(player_, &buffer.header, kHeaderSize);
  ASSERT_EQ(waveOutWrite(player_, &buffer.header, kHeaderSize), MMSYSERR_NOERROR);
  // With auto-completion the buffer is back before waveOutWrite returns, so no Complete call is
  // needed.
  EXPECT_EQ(Flags(buffer.header) & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_TRUE(IsSet(event_));
  EXPECT_EQ(sim::HeldBuffers(sim::Direction::Playback), 0);
  EXPECT_EQ(sim::WrittenBlocks().size(), 1u);
  // Succeeds without a reset, because the device holds nothing.
  EXPECT_EQ(waveOutClose(player_), MMSYSERR_NOERROR);
  // Keeps TearDown from closing the player a second time.
  player_ = nullptr;
}

TEST_F(SimulatedPair, ResetSimulationForgetsRecordsAndSettings) {
  // Would make the recorder fail to open; OpenRecorder below succeeds only if the reset drops it.
  sim::SetOpenResult(sim::Direction::Capture, MMSYSERR_NODRIVER);
  sim::SetPlaybackAutoComplete(true);
  OpenPlayer();
  Buffer& buffer = Make();
  waveOutPrepareHeader(player_, &buffer.header, kHeaderSize);
  waveOutWrite(player_, &buffer.header, kHeaderSize);
  // Auto-completion has returned the buffer, so the player can close at once and the simulation is
  // reset with no device open.
  waveOutClose(player_);
  player_ = nullptr;
  sim::ResetSimulation();
  EXPECT_TRUE(sim::WrittenBlocks().empty());
  EXPECT_TRUE(sim::HandedOver(sim::Direction::Playback).empty());
  OpenRecorder();
  OpenPlayer();
  Buffer& next = Make();
  waveOutPrepareHeader(player_, &next.header, kHeaderSize);
  ASSERT_EQ(waveOutWrite(player_, &next.header, kHeaderSize), MMSYSERR_NOERROR);
  // The block stays with the device this time, where auto-completion would have given it back at
  // the write.
  EXPECT_EQ(sim::HeldBuffers(sim::Direction::Playback), 1) << "auto-completion is off again";
}

TEST(WaveErrorText, EachCodeHasItsOwnShortText) {
  const MMRESULT codes[] = {MMSYSERR_NOERROR,    MMSYSERR_ERROR,        MMSYSERR_BADDEVICEID,
                            MMSYSERR_ALLOCATED,  MMSYSERR_INVALHANDLE,  MMSYSERR_NODRIVER,
                            MMSYSERR_NOMEM,      MMSYSERR_NOTSUPPORTED, MMSYSERR_INVALFLAG,
                            MMSYSERR_INVALPARAM, WAVERR_BADFORMAT,      WAVERR_STILLPLAYING,
                            WAVERR_UNPREPARED};
  std::vector<std::string> texts;
  for (MMRESULT code : codes) {
    char in[MAXERRORLENGTH] = {};
    char out[MAXERRORLENGTH] = {};
    ASSERT_EQ(waveInGetErrorTextA(code, in, sizeof in), MMSYSERR_NOERROR) << code;
    ASSERT_EQ(waveOutGetErrorTextA(code, out, sizeof out), MMSYSERR_NOERROR) << code;
    // Both directions must give the same text for a code.
    EXPECT_STREQ(in, out);
    EXPECT_GT(std::strlen(in), 5u) << code;
    texts.push_back(in);
  }
  // Sorting brings equal texts together, so std::unique returns the end only if no two codes share
  // one.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
}

TEST(WaveErrorText, TruncatesToTheGivenSizeAndRefusesNoRoom) {
  char text[8];
  std::memset(text, 'x', sizeof text);
  // The size counts the terminator: 6 leaves room for five characters and a zero at index 5. Index
  // 6 must keep its 'x'.
  ASSERT_EQ(waveInGetErrorTextA(WAVERR_BADFORMAT, text, 6), MMSYSERR_NOERROR);
  EXPECT_EQ(std::strlen(text), 5u);
  EXPECT_EQ(text[6], 'x');
  EXPECT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, nullptr, 10), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, text, 0), MMSYSERR_INVALPARAM);
  // A code that the layer does not know is refused, even though the buffer is fine.
  EXPECT_EQ(waveOutGetErrorTextA(12345, text, sizeof text), MMSYSERR_INVALPARAM);
}

}  // namespace
