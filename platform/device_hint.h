#pragma once

// What a user is told, beyond the error text, when a default sound device does not open: which
// device that is on this platform and what usually keeps it from opening.

#include "platform/platform.h"

// One or two sentences for a failed open of the default recording (`capture`) or playback
// device with `result`, or "" when there is nothing to add. Any thread; static text.
const char* DeviceOpenHint(bool capture, MMRESULT result);
