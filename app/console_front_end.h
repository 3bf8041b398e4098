#pragma once

// The console front end: writes the banner, starts the stream thread with the block processor
// as its callback, polls the keys every 16 ms (1, 2, 3 choose the effect; Escape ends the
// program), then stops the stream thread within a bounded time. The exit status is 0 on every
// path.
// SIGINT and SIGTERM become Escape in platform/linux/terminal.cpp (Windows: the Ctrl-C handler).

#include <cstdio>

#include "platform/platform.h"
#include "stream/duplex_stream.h"

inline constexpr DWORD kKeyPollIntervalMs = 16;
inline constexpr DWORD kStopTimeoutMs = 5000;
inline constexpr const char* kBanner = "Key1:Reverb, Key2:Delay, Key3:Normal\n";

// Starts a thread running StreamThread(info) with the default stack and returns its handle at
// once, or null when no thread can be made. The caller owns the handle and keeps *info valid
// and unchanged until the thread has taken the callback from it.
HANDLE StartStream(StreamStartInfo* info);

// Asks the stream thread to quit, waits at most kStopTimeoutMs for its end and closes the
// handle, whether or not it ended. Null: nothing. A quit posted before the thread has a message
// queue is refused by the platform; it is posted again until it is taken or the thread has
// ended, within the same bound, so that it is never lost.
void StopStream(HANDLE thread);

// What the front end uses of the world, so that it can run against stand-ins.
struct FrontEndServices {
  std::FILE* output;  // the banner goes here
  HANDLE (*startStream)(StreamStartInfo*);
  void (*stopStream)(HANDLE);
  SHORT (*getAsyncKeyState)(int virtualKey);  // bit 15: the key is down
  void (*sleep)(DWORD milliseconds);
};

// The real services: standard output, StartStream, StopStream, the platform's key state and
// sleep.
FrontEndServices PlatformServices();

// The program: banner, start with `callback`, key loop, stop. Returns 0, the exit status.
int RunFrontEnd(const FrontEndServices& services, BlockCallback callback);
