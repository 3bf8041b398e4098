#pragma once

// The block callback of the stream: one call per captured block, on the stream thread.
//
//   input.left --+--> Reverb: the reverb effect (effects/reverb_mix.h)
//                +--> Delay:  the echo (effects/echo.h)
//                +--> Normal: copied to both outputs, bit for bit (effects/normal_copy.h)
//   each on its part of the process-wide state (effects/global_effect_state.h), then the readout
//   of output frame 0, handed to the writer thread (readout_queue.h), which writes it as
//   kReadoutFormat (effects/readout_format.h)
//
// The right input samples are never read.

#include <cstdint>

#include "effects/effect_mode.h"

// The stream's block callback. byteCount / 8 frames are processed (a remainder of 1 to 7
// bytes is ignored) with the effect that g_effectMode holds at the call's start, then output
// frame 0 is handed to g_readoutQueue for the writer thread to write as the readout line (or
// dropped when the queue is full). A byte count below one frame processes nothing and hands
// over no readout, since there is no frame 0 to read.
//
// Rules for the stream thread, which alone calls it, one call at a time: it allocates nothing,
// takes no lock, never waits (on the console neither) and writes no console output.
void ProcessBlock(void* output, const void* input, uint32_t byteCount);

// Prefaults the process-wide state (PrefaultEffectState), so that no block takes a page fault on
// an effect's first pass through its rings. Main thread, once, before the stream starts.
void PrefaultBlockState();
