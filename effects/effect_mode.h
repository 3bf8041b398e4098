#pragma once

#include <atomic>
#include <cstdint>

// The effect that the block processor runs, its row in the effect table (effects/effect_table.h).
// Stored in g_effectMode as a plain integer so that a value outside the table stays
// representable (it selects no effect).
enum EffectMode : int32_t {
  Reverb = 0,
  Delay = 1,
  Normal = 2,
};

// The one datum that crosses threads: written by the main thread, read once per block by the
// stream thread. Relaxed order suffices, since nothing else is handed over through it.
extern std::atomic<int32_t> g_effectMode;
