#pragma once

// Console services that the programs need beyond the C runtime's formatted output.

#include <cstddef>
#include <cstdio>
#include <string>

// Makes standard output reach a terminal at every write (the readout line has no line feed);
// redirected output keeps its ordinary buffering. Main thread, once, before the first output.
void PrepareConsoleOutput();

// Writes `text` to standard output and flushes it: 0 when all of it went out, else the
// system's reason as an errno value (EPIPE for a pipe without a reader, which fails the write
// instead of ending the process). Main thread.
int WriteStandardOutput(const std::string& text);

// For --help and --version: writes `text` to standard output and returns the exit status, 0
// when all of it went out, else 1 after "<program>: writing to standard output failed:
// <reason>" on standard error. Main thread.
int PrintAndEnd(const char* program, const std::string& text);

// Whether the stream is a terminal. Any thread.
bool IsTerminal(std::FILE* stream);

// Which of the standard descriptors were closed when the process started.
struct ClosedStandardStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Gives every closed standard descriptor (input, output, error) a harmless stand-in, so that
// the next file the process opens cannot take its number: standard input would then read that
// file as keys, and messages for standard error would be written into it. Returns the ones it
// stood in for: output meant for a closed one now goes nowhere, without an error. First thing
// in main, before anything opens a file. Main thread.
ClosedStandardStreams SettleStandardStreams();

// Ends the process at once with `status`, as a normal exit would, except that output still
// buffered for the console is not written: a console that has stopped taking output cannot
// hold the end up. The terminal is given back as it was. Any thread.
[[noreturn]] void ExitNow(int status);

// Messages for standard error from threads that must never wait on the console (the stream
// thread, the transfer threads): posted without a lock, an allocation or a wait, and written
// out by a thread that may wait (the writer thread). At most kConsoleMessageCount messages wait
// to be taken at a time; one posted while that many wait is dropped. A text beyond
// kConsoleMessageLength - 1 characters is cut there, and still ends its line.
inline constexpr std::size_t kConsoleMessageCount = 32;
inline constexpr std::size_t kConsoleMessageLength = 200;

// Any thread. `text` is one or more whole lines.
void PostConsoleMessage(const char* text);

// One thread at a time. Copies the oldest message not yet taken into `text` (at most `size`
// bytes with the terminating zero) and returns true; false when none is waiting.
bool TakeConsoleMessage(char* text, std::size_t size);
