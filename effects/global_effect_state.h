#pragma once

// The live program's effect state: one process-wide region in static storage, laid out from the
// effect table and constant-initialized (all zero bytes, the start state; no start-up code, no
// allocation). The main thread prefaults it before the stream starts (PrefaultBlockState); from
// then on the stream thread alone touches it, through ProcessBlock.

#include "effects/effect_state.h"

// The view of the process-wide state. Any thread; the state itself is the stream thread's.
EffectState GlobalEffectState();
