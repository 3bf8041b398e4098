#pragma once

// The platform seam: everything the portable code (app/, stream/, tools/) uses of the
// operating system. On Windows these are the real services; on Linux the layer of this folder.

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#else
#include "platform/key_state.h"
#include "platform/kernel_objects.h"
#include "platform/thread_messages.h"
#include "platform/waveform.h"
#endif

#include "platform/console.h"
#include "platform/threads.h"
