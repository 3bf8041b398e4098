#pragma once

// The platform seam: everything the portable code (app/, stream/, tools/) uses of the
// operating system. On Windows these are the real services; on Linux the layer of this folder.

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <mmsystem.h>
#include <windows.h>
#else
#include "platform/linux/kernel_objects.h"
#include "platform/linux/key_state.h"
#include "platform/linux/thread_messages.h"
#include "platform/linux/waveform.h"
#endif

#include "platform/console.h"
#include "platform/threads.h"
