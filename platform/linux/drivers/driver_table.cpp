// The drivers of the Linux build, one row each; the first is the one WAVE_MAPPER opens.

#include "platform/linux/drivers/alsa_driver.h"
#include "platform/posix/drivers/wave_driver.h"

namespace wave {

namespace {

constexpr WaveDriver kDrivers[] = {
    {"alsa", OpenAlsaDriverStream},
};

}  // namespace

std::span<const WaveDriver> DriverTable() {
  return kDrivers;
}

}  // namespace wave
