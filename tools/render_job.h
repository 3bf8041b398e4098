#pragma once

// One run of livefx-render from parsed options to a finished OUTPUT file.
//
// OUTPUT appears whole or not at all: the render goes to a temporary file in OUTPUT's
// directory, which is renamed over OUTPUT only once everything has succeeded and removed on
// any failure. An existing OUTPUT is left as it was when the run fails.

#include <cstdio>

#include "tools/render_options.h"

inline constexpr int kExitDone = 0;
inline constexpr int kExitFileError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// Renders options.input into options.output. The readout lines go to `out`; errors and
// warnings go to `err` as single lines "livefx-render: ...", and a progress line when `err` is
// a terminal. Returns the exit status. Main thread, one call at a time: it handles SIGINT and
// SIGTERM while it runs (the temporary file is removed, the status is kExitInterrupted).
int RunRender(const RenderOptions& options, std::FILE* out, std::FILE* err);

// Writes "livefx-render: <message>" and a line feed.
void ReportError(std::FILE* err, const std::string& message);
