#pragma once

// What a sound file's own header says of the length of its sound, read from the file itself:
// libsndfile's parse log, where the renderer otherwise finds the header's sizes, keeps only its
// first 2 KB, and a header with many chunks or markers before the sound fills it. Main thread.

#include <string>

// Whether the header of the file at `path`, a WAV (RIFF or RIFX), an AIFF (AIFF or AIFC) or an
// AU, says that its sound goes on past the file's end: a file cut short. False for other
// formats, for a size of "unknown", and for a file that cannot be read or holds no sound chunk.
bool HeaderClaimsMoreThanTheFile(const std::string& path);
