#pragma once

// The bits of MXCSR, the SSE unit's control and status register, that livefx reads and sets: the
// status flags that record what the float arithmetic met, and the mode that the effects' bits
// assume. The effects' flag watch (effects/float_flag_watch.h) and the plugin's float mode guard
// (plugin/ieee_float_mode.h) take them from here.

inline constexpr unsigned int kMxcsrDenormal = 0x02;   // DE: an operand was subnormal
inline constexpr unsigned int kMxcsrOverflow = 0x08;   // OE: a result overflowed
inline constexpr unsigned int kMxcsrUnderflow = 0x10;  // UE: a result was tiny and inexact
// IE, DE, ZE, OE, UE and PE, bits 0 to 5: they say what happened, nothing of the mode.
inline constexpr unsigned int kMxcsrStatusFlags = 0x3F;
// All exceptions masked, round to nearest, no flush-to-zero, no denormals-are-zero.
inline constexpr unsigned int kMxcsrDefaultMode = 0x1F80;
