// livefx: a live effects box on the default recording and playback devices.

#include "app/console_front_end.h"
#include "app/readout_writer.h"
#include "effects/block_processor.h"

int main() {
  SettleStandardStreams();
  PrepareConsoleOutput();
  StartReadoutWriter(stdout, stderr);
  const int status = RunFrontEnd(PlatformServices(), ProcessBlock);
  // A console that takes no more output must not hold the end up: the normal exit would flush
  // standard output and wait on it.
  if (!FinishReadoutWriter(kWriterFinishMs)) ExitNow(status);
  return status;
}
