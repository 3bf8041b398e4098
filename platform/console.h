#pragma once

// Console services that the programs need beyond the C runtime's formatted output.

#include <cstdio>

// Makes standard output reach a terminal at every write (the readout line has no line feed);
// redirected output keeps its ordinary buffering. Main thread, once, before the first output.
void PrepareConsoleOutput();

// Whether the stream is a terminal. Any thread.
bool IsTerminal(std::FILE* stream);
