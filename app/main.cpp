// livefx: a live effects box on the default recording and playback devices.

#include "app/console_front_end.h"
#include "effects/block_processor.h"

int main() {
  PrepareConsoleOutput();
  return RunFrontEnd(PlatformServices(), ProcessBlock);
}
