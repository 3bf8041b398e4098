/*
 * Implements the waveIn and waveOut calls over one table of devices and a replaceable driver. A
 * call on an open device passes its handle and direction to a shared function, which finds the
 * device through Lookup. HandOver marks a prepared header, counts it in held and queues it; the
 * driver takes it with TakeQueued and returns it with GiveBack, which sets the done mark and can
 * set the event. Buffers must be back before Close succeeds. Opening, closing and naming share one
 * mutex, while the buffer calls use atomics.
 */
#include "platform/posix/waveform.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "effects/stream_format.h"
#include "platform/posix/drivers/wave_driver.h"
#include "platform/posix/kernel_objects.h"

namespace wave {

namespace {

// Buffers one device can hold at a time; the stream uses four.
constexpr size_t kQueueCapacity = 64;
// An index plus 1 has to fit in kIndexBits, so this can be at most 255.
constexpr size_t kMaxDevices = 32;
constexpr uintptr_t kIndexBits = 8;  // handle bits that carry the device index + 1

// Single producer (the stream thread), single consumer (the driver).
class BufferQueue {
 public:
  // The positions only count up: their difference is the fill, the remainder is the slot. With
  // tail 70 and head 6 the queue is full; with head 7 the entry goes to slot 70 % 64 = 6. The
  // release store publishes the entry and the header fields written before it.
  bool Push(WAVEHDR* header) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kQueueCapacity) return false;
    entries_[tail % kQueueCapacity] = header;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  // The acquire load pairs with Push's release, so the header is read as the producer left it. The
  // slot is read before head moves, since the producer may reuse it from then on.
  WAVEHDR* Pop() {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return nullptr;
    WAVEHDR* header = entries_[head % kQueueCapacity];
    head_.store(head + 1, std::memory_order_release);
    return header;
  }

 private:
  std::array<WAVEHDR*, kQueueCapacity> entries_{};
  alignas(64) std::atomic<size_t> tail_{0};
  alignas(64) std::atomic<size_t> head_{0};
};

}  // namespace

struct Device {
  // The handle value while open, 0 while the device is free. Devices are never freed, so a
  // stale handle can always be compared safely.
  std::atomic<uintptr_t> handle{0};
  // Raised at each claim, so that a reused device gets a new handle value and old handles fail in
  // Lookup.
  uintptr_t generation = 0;
  Direction direction = Direction::Capture;
  DWORD frameBytes = 0;  // the open format's block align
  HANDLE event = nullptr;
  BufferQueue queue;
  std::atomic<int> held{0};
  const char* chosenName = nullptr;  // NameDevice's name, or null for the default device
  std::unique_ptr<DriverStream> driver;
};

const char* ChosenDeviceName(const Device& device) {
  return device.chosenName;
}

WAVEHDR* TakeQueued(Device& device) {
  return device.queue.Pop();
}

void SignalDevice(Device& device) {
  if (device.event != nullptr) SetEvent(device.event);
}

// The byte count and held change before the release store, so a thread that acquires the done mark
// sees both. The event comes last, so that a woken thread finds the mark set. Flags 0x12
// (prepared, in queue) become 0x03 (prepared, done).
void GiveBack(Device& device, WAVEHDR* header, DWORD bytesRecorded, bool signal) {
  header->dwBytesRecorded = bytesRecorded;
  device.held.fetch_sub(1, std::memory_order_relaxed);
  std::atomic_ref<DWORD> flags(header->dwFlags);
  const DWORD old = flags.load(std::memory_order_relaxed);
  flags.store((old & ~WHDR_INQUEUE) | WHDR_DONE, std::memory_order_release);
  if (signal) SignalDevice(device);
}

namespace {

// Left to the process's end: a transfer thread may still run while the process exits.
std::array<std::atomic<Device*>, kMaxDevices> g_devices{};

// The devices named by NameDevice: id k names g_deviceNames[k - 1]. Written before the devices
// open, read at their opens.
constexpr UINT kMaxNamedDevices = 8;
// Open devices keep c_str() pointers into these strings, so an entry must not change once its id
// is given out.
std::array<std::string, kMaxNamedDevices> g_deviceNames;
std::atomic<UINT> g_namedDevices{0};

// The name that a device id stands for: null for the default device; false when the id
// stands for no device.
bool DeviceName(UINT deviceId, const char** name) {
  *name = nullptr;
  // WAVE_MAPPER is the largest UINT, so it has to be accepted before the range check below.
  if (deviceId == WAVE_MAPPER || deviceId == 0) return true;
  if (deviceId > g_namedDevices.load(std::memory_order_acquire)) return false;
  *name = g_deviceNames[deviceId - 1].c_str();
  return true;
}

// Null: the table's first row.
std::atomic<const WaveDriver*> g_driverInUse{nullptr};

const WaveDriver* DriverInUse() {
  const WaveDriver* driver = g_driverInUse.load(std::memory_order_acquire);
  if (driver != nullptr) return driver;
  const std::span<const WaveDriver> table = DriverTable();
  return table.empty() ? nullptr : &table.front();
}

std::mutex& OpenCloseMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// The low 8 bits hold index + 1, the rest the generation: 0x203 is index 2, generation 2. Low bits
// of 0 wrap to a huge index and fail the range check. The whole value is compared, so a handle
// from an earlier open is refused.
Device* Lookup(uintptr_t handle, Direction direction) {
  if (handle == 0) return nullptr;
  const uintptr_t index = (handle & ((uintptr_t{1} << kIndexBits) - 1)) - 1;
  if (index >= kMaxDevices) return nullptr;
  Device* device = g_devices[index].load(std::memory_order_acquire);
  if (device == nullptr || device->handle.load(std::memory_order_acquire) != handle) return nullptr;
  if (device->direction != direction) return nullptr;
  return device;
}

// A free device, with its handle value chosen but not yet published.
Device* ClaimDevice(uintptr_t* handle) {
  // Runs under OpenCloseMutex: a claimed device keeps handle 0 until Open publishes it, so a
  // second caller would otherwise pick the same one.
  for (size_t index = 0; index < kMaxDevices; ++index) {
    Device* device = g_devices[index].load(std::memory_order_acquire);
    if (device == nullptr) {
      device = new Device;
      g_devices[index].store(device, std::memory_order_release);
    }
    if (device->handle.load(std::memory_order_relaxed) != 0) continue;
    ++device->generation;
    *handle = (device->generation << kIndexBits) | (index + 1);
    return device;
  }
  return nullptr;
}

// The one rate the devices run at: the stream's. Another rate is refused, not resampled, as by
// a device that has only this one.
constexpr DWORD kDeviceRate = kSampleRate;

// 32-bit float stereo at kDeviceRate, with a block align and byte rate that agree with it.
bool FormatAccepted(const WAVEFORMATEX& format) {
  // Two channels of 32 bits give 8 bytes a frame, so at 44100 Hz the byte rate has to be 352800.
  const DWORD frameBytes = format.nChannels * format.wBitsPerSample / 8;
  return format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.nChannels == kChannelCount &&
         format.wBitsPerSample == 32 && format.nBlockAlign == frameBytes &&
         format.nSamplesPerSec == kDeviceRate &&
         format.nAvgBytesPerSec == format.nSamplesPerSec * frameBytes;
}

// Checks the arguments before claiming a device and publishes the handle only after the driver has
// opened, so a failure leaves the device free and a non-null handleOut at 0.
MMRESULT Open(Direction direction, uintptr_t* handleOut, UINT deviceId, const WAVEFORMATEX* format,
              DWORD_PTR callback, DWORD flags) {
  if (handleOut == nullptr) return MMSYSERR_INVALPARAM;
  *handleOut = 0;
  if (flags != CALLBACK_EVENT && flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  const char* name = nullptr;
  if (!DeviceName(deviceId, &name)) return MMSYSERR_BADDEVICEID;
  if (format == nullptr) return MMSYSERR_INVALPARAM;
  if (!FormatAccepted(*format)) return WAVERR_BADFORMAT;
  const WaveDriver* driver = DriverInUse();
  if (driver == nullptr) return MMSYSERR_NODRIVER;
  HANDLE event = flags == CALLBACK_EVENT ? reinterpret_cast<HANDLE>(callback) : nullptr;
  if (flags == CALLBACK_EVENT && event == nullptr) return MMSYSERR_INVALPARAM;

  std::lock_guard<std::mutex> lock(OpenCloseMutex());
  uintptr_t handle = 0;
  Device* device = ClaimDevice(&handle);
  if (device == nullptr) return MMSYSERR_ALLOCATED;
  // The driver gets the device during its open, so these fields are set first; Lookup cannot find
  // the device yet.
  device->direction = direction;
  device->frameBytes = format->nBlockAlign;
  device->event = event;
  device->chosenName = name;
  device->held.store(0, std::memory_order_relaxed);
  while (device->queue.Pop() != nullptr) {
  }
  MMRESULT result = MMSYSERR_NOERROR;
  device->driver = driver->open(direction, *device, *format, &result);
  if (device->driver == nullptr) {
    device->event = nullptr;
    // A driver that returns no stream but leaves a success code becomes MMSYSERR_ERROR, so that
    // success always comes with a handle.
    return result == MMSYSERR_NOERROR ? MMSYSERR_ERROR : result;
  }
  // Pairs with Lookup's acquire load: from here other calls can reach the device, so its fields
  // and driver must be in place.
  device->handle.store(handle, std::memory_order_release);
  *handleOut = handle;
  SignalDevice(*device);
  return MMSYSERR_NOERROR;
}

// Ties the header to this handle, not just to the device, so it does not carry over to a later
// open. With 8-byte frames a length of 1024 passes and 1020 is refused. Preparing again on the
// same handle changes nothing.
MMRESULT PrepareHeader(Direction direction, uintptr_t handle, WAVEHDR* header, UINT size) {
  Device* device = Lookup(handle, direction);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size != sizeof(WAVEHDR) || header->lpData == nullptr ||
      header->dwBufferLength == 0 || header->dwBufferLength % device->frameBytes != 0) {
    return MMSYSERR_INVALPARAM;
  }
  std::atomic_ref<DWORD> flags(header->dwFlags);
  const DWORD old = flags.load(std::memory_order_acquire);
  if (old & WHDR_PREPARED)
    return header->reserved == handle ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
  header->reserved = handle;
  flags.store(old | WHDR_PREPARED, std::memory_order_relaxed);
  return MMSYSERR_NOERROR;
}

MMRESULT HandOver(Direction direction, uintptr_t handle, WAVEHDR* header, UINT size) {
  Device* device = Lookup(handle, direction);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::atomic_ref<DWORD> flags(header->dwFlags);
  const DWORD old = flags.load(std::memory_order_acquire);
  if (!(old & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->reserved != handle || (old & WHDR_INQUEUE)) return MMSYSERR_INVALPARAM;
  // held counts the buffers still queued as well as those the driver has taken, so this limit
  // covers the queue's capacity too.
  if (device->held.load(std::memory_order_relaxed) >= static_cast<int>(kQueueCapacity)) {
    return MMSYSERR_NOMEM;
  }
  if (direction == Direction::Capture) header->dwBytesRecorded = 0;
  // Flags and count change before Push, because the driver can give the buffer back as soon as it
  // is queued; a later store would wipe out its done mark. Push's release store publishes these
  // relaxed writes.
  flags.store((old & ~WHDR_DONE) | WHDR_INQUEUE, std::memory_order_relaxed);
  device->held.fetch_add(1, std::memory_order_relaxed);
  device->queue.Push(header);
  device->driver->Wake();
  return MMSYSERR_NOERROR;
}

// Has to happen before Close: afterwards the old handle is invalid and a new one does not match
// reserved. The done mark stays, so flags 0x03 become 0x01.
MMRESULT UnprepareHeader(Direction direction, uintptr_t handle, WAVEHDR* header, UINT size) {
  Device* device = Lookup(handle, direction);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::atomic_ref<DWORD> flags(header->dwFlags);
  const DWORD old = flags.load(std::memory_order_acquire);
  if (old & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (!(old & WHDR_PREPARED)) return MMSYSERR_NOERROR;
  if (header->reserved != handle) return MMSYSERR_INVALPARAM;
  header->reserved = 0;
  flags.store(old & ~WHDR_PREPARED, std::memory_order_relaxed);
  return MMSYSERR_NOERROR;
}

MMRESULT Start(Direction direction, uintptr_t handle) {
  Device* device = Lookup(handle, direction);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  device->driver->Start();
  return MMSYSERR_NOERROR;
}

// The driver returns the held buffers through GiveBack, which brings held down so that Close can
// succeed.
MMRESULT Reset(Direction direction, uintptr_t handle) {
  Device* device = Lookup(handle, direction);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  device->driver->Reset();
  return MMSYSERR_NOERROR;
}

MMRESULT Close(Direction direction, uintptr_t handle) {
  std::lock_guard<std::mutex> lock(OpenCloseMutex());
  Device* device = Lookup(handle, direction);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (device->held.load(std::memory_order_acquire) > 0) return WAVERR_STILLPLAYING;
  // Withdrawing the handle first makes new lookups fail. The mutex keeps ClaimDevice from reusing
  // the device until its driver is destroyed and the event, which SignalDevice still needs, is
  // cleared.
  device->handle.store(0, std::memory_order_release);
  device->driver.reset();
  SignalDevice(*device);
  device->event = nullptr;
  return MMSYSERR_NOERROR;
}

const char* ErrorText(MMRESULT error) {
  switch (error) {
    case MMSYSERR_NOERROR:
      return "The command completed successfully.";
    case MMSYSERR_ERROR:
      return "An unspecified error occurred.";
    case MMSYSERR_BADDEVICEID:
      return "The device identifier is out of range.";
    case MMSYSERR_ALLOCATED:
      return "The device is already in use.";
    case MMSYSERR_INVALHANDLE:
      return "The device handle is invalid.";
    case MMSYSERR_NODRIVER:
      return "No device driver is present.";
    case MMSYSERR_NOMEM:
      return "Not enough memory or buffer space.";
    case MMSYSERR_NOTSUPPORTED:
      return "The function is not supported.";
    case MMSYSERR_INVALFLAG:
      return "An invalid flag was passed.";
    case MMSYSERR_INVALPARAM:
      return "An invalid parameter was passed.";
    case WAVERR_BADFORMAT:
      return "The wave format is not supported.";
    case WAVERR_STILLPLAYING:
      return "The device still holds buffers.";
    case WAVERR_UNPREPARED:
      return "The header is not prepared.";
    default:
      return nullptr;
  }
}

// snprintf cuts the text to fit and ends it with a zero: with textSize 8, code 0 gives "The com".
// An unknown code still fills the text but returns MMSYSERR_INVALPARAM.
MMRESULT GetErrorText(MMRESULT error, LPSTR text, UINT textSize) {
  if (text == nullptr || textSize == 0) return MMSYSERR_INVALPARAM;
  const char* message = ErrorText(error);
  std::snprintf(text, textSize, "%s", message != nullptr ? message : "Unknown error code.");
  return message != nullptr ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
}

uintptr_t Value(HWAVEIN handle) {
  return reinterpret_cast<uintptr_t>(handle);
}
uintptr_t Value(HWAVEOUT handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

// Open fills a local integer, which is then converted to the handle type. A null pointer is passed
// on so that Open refuses it.
template <typename Handle>
MMRESULT OpenInto(Direction direction, Handle* handle, UINT deviceId, const WAVEFORMATEX* format,
                  DWORD_PTR callback, DWORD flags) {
  uintptr_t value = 0;
  const MMRESULT result =
      Open(direction, handle != nullptr ? &value : nullptr, deviceId, format, callback, flags);
  if (handle != nullptr) *handle = reinterpret_cast<Handle>(value);
  return result;
}

}  // namespace

// Ids are index + 1, since 0 means the default device. The ninth different name gets WAVE_MAPPER,
// while a known name keeps its id even when the table is full. The name must not be null.
UINT NameDevice(const char* name) {
  std::lock_guard<std::mutex> lock(OpenCloseMutex());
  const UINT count = g_namedDevices.load(std::memory_order_relaxed);
  for (UINT k = 0; k < count; ++k) {
    if (g_deviceNames[k] == name) return k + 1;
  }
  if (count == kMaxNamedDevices) return WAVE_MAPPER;
  g_deviceNames[count] = name;
  g_namedDevices.store(count + 1, std::memory_order_release);
  return count + 1;
}

// Takes effect at later opens; devices already open keep their stream. The pointer is kept, so the
// driver must outlive its use. Null restores the table's first row.
void UseDriver(const WaveDriver* driver) {
  g_driverInUse.store(driver, std::memory_order_release);
}

}  // namespace wave

using wave::Direction;

MMRESULT waveInOpen(HWAVEIN* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR, DWORD flags) {
  return wave::OpenInto(Direction::Capture, device, deviceId, format, callback, flags);
}

MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize) {
  return wave::PrepareHeader(Direction::Capture, wave::Value(device), header, headerSize);
}

MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT headerSize) {
  return wave::HandOver(Direction::Capture, wave::Value(device), header, headerSize);
}

MMRESULT waveInStart(HWAVEIN device) {
  return wave::Start(Direction::Capture, wave::Value(device));
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize) {
  return wave::UnprepareHeader(Direction::Capture, wave::Value(device), header, headerSize);
}

MMRESULT waveInReset(HWAVEIN device) {
  return wave::Reset(Direction::Capture, wave::Value(device));
}

MMRESULT waveInClose(HWAVEIN device) {
  return wave::Close(Direction::Capture, wave::Value(device));
}

MMRESULT waveInGetErrorTextA(MMRESULT error, LPSTR text, UINT textSize) {
  return wave::GetErrorText(error, text, textSize);
}

// Playback and capture draw on the same table of 32 devices.
MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  return wave::OpenInto(Direction::Playback, device, deviceId, format, callback, flags);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
  return wave::PrepareHeader(Direction::Playback, wave::Value(device), header, headerSize);
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
  return wave::HandOver(Direction::Playback, wave::Value(device), header, headerSize);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
  return wave::UnprepareHeader(Direction::Playback, wave::Value(device), header, headerSize);
}

MMRESULT waveOutReset(HWAVEOUT device) {
  return wave::Reset(Direction::Playback, wave::Value(device));
}

MMRESULT waveOutClose(HWAVEOUT device) {
  return wave::Close(Direction::Playback, wave::Value(device));
}

MMRESULT waveOutGetErrorTextA(MMRESULT error, LPSTR text, UINT textSize) {
  return wave::GetErrorText(error, text, textSize);
}
