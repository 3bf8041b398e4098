#include "effects/global_effect_state.h"

#include <cstddef>

// With external linkage, so that a look at an object's symbols finds it by its name.
alignas(kEffectStateRegion.alignment) constinit std::byte g_effectState[kEffectStateRegion.bytes]{};

EffectState GlobalEffectState() {
  return ViewOfRegion(g_effectState);
}
