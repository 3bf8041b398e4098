#pragma once

// Waveform audio devices of the Linux layer: the calls, records and result codes that the
// stream thread uses, with the semantics it relies on:
//   - a device opened with CALLBACK_EVENT sets its event at open and at close, and whenever it
//     returns a buffer, after it has set WHDR_DONE in the buffer's header;
//   - buffers come back in the order they were queued; a hand-over clears the done mark;
//   - a reset returns every held buffer marked done;
//   - preparing a prepared header is harmless; unpreparing a header the device holds is
//     refused (WAVERR_STILLPLAYING); unpreparing one never prepared has no effect;
//   - only 2-channel, 32-bit IEEE float, 44100 Hz is accepted (WAVERR_BADFORMAT otherwise);
//   - a bad handle, a header not prepared or prepared on another device, a buffer that is not
//     a whole number of frames or a wrong header size is refused with an error code.
// WAVE_MAPPER opens the default device of the driver in use (platform/posix/drivers/
// wave_driver.h): on Linux ALSA's "default" device, or the simulated device that tests put in
// its place (platform/testing/sim_driver.h); a device id from NameDevice opens the device of
// that name (an ALSA device name).
//
// Threads: the stream thread drives a device; the error texts, any thread. Buffers come back from
// the device's transfer thread (ALSA) or the test thread (the simulated driver). With the ALSA
// driver the per-block calls (prepare, add/write) take no lock and allocate nothing; the simulated
// driver takes its lock.

#include "platform/posix/win_types.h"

using MMRESULT = UINT;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr UINT MAXERRORLENGTH = 256;

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr DWORD CALLBACK_EVENT = 0x00050000;

inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;

inline constexpr DWORD WHDR_DONE = 0x00000001;
inline constexpr DWORD WHDR_PREPARED = 0x00000002;
inline constexpr DWORD WHDR_INQUEUE = 0x00000010;

struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

struct WAVEHDR {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;  // the device the header was prepared on
};
using LPWAVEHDR = WAVEHDR*;

struct HWAVEIN__;
struct HWAVEOUT__;
using HWAVEIN = HWAVEIN__*;
using HWAVEOUT = HWAVEOUT__*;

MMRESULT waveInOpen(HWAVEIN* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveInStart(HWAVEIN device);
MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveInReset(HWAVEIN device);
MMRESULT waveInClose(HWAVEIN device);
MMRESULT waveInGetErrorTextA(MMRESULT error, LPSTR text, UINT textSize);

MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveOutReset(HWAVEOUT device);
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutGetErrorTextA(MMRESULT error, LPSTR text, UINT textSize);

namespace wave {

// The device id that opens the ALSA PCM `name` ("hw:1,0", "pulse", ...) in place of the
// default device, for waveInOpen and waveOutOpen; the same name gives the same id. WAVE_MAPPER
// when too many names were given. Main thread, before the stream starts.
UINT NameDevice(const char* name);

}  // namespace wave
