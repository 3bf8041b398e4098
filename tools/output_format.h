#pragma once

// The file format that the renderer writes, chosen by the output file's extension. Any thread.

#include <string>

// The libsndfile major format (SF_FORMAT_WAV, SF_FORMAT_AIFF, ...) for the output path, always
// with 32-bit float samples: WAV unless the extension (any case) names another format that can
// hold float samples. Returns 0 and sets `error` when the extension names a format that cannot
// (FLAC, Ogg, Opus, MP3).
int OutputMajorFormat(const std::string& path, std::string& error);

// Whether the format's header counts the data in 32 bits (WAV, AIFF, AU), which caps the file
// at 4 GiB.
bool HasFourGigabyteLimit(int majorFormat);
