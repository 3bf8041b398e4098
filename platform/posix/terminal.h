#pragma once

// The terminal on standard input and the process's signal policy while keys are read from it.
// Private to the layer: the key state's first call (any thread) calls the first two functions
// once each; the console's ExitNow calls RestoreForGood.
//
// Key mode is non-canonical and without echo, with signals still on (Ctrl-C raises SIGINT). It
// is undone on every way out: normal exit and every signal whose default action ends the
// process (the faults too); while the program is suspended (Ctrl-Z) the shell has the terminal
// as it was, and key mode returns when the program continues.

namespace terminal {

// Installs the signal policy: the first SIGINT, SIGTERM or SIGHUP requests a stop, a second one
// ends the process by that signal; every other signal whose default action ends the process
// (SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, the faults, ...) restores the
// terminal and ends it by that signal, as it would have; one that is ignored stays ignored.
void HandleSignals();

// Puts a terminal on standard input into key mode until the process ends; nothing for a pipe.
void EnterKeyMode();

// Gives the terminal back as it was, for good: nothing takes key mode again. For the ways out
// of the process. Any thread, signal handlers included; async-signal-safe. Every change of the
// terminal (key mode, the suspend's give-back and return, this) is made under one lock, so
// that no interleaving of signals and threads loses a restore.
void RestoreForGood();

// Whether a stop signal has come: the key state reads it as Escape held down for good, so that
// a program that stops on Escape stops the same way on them. Any thread; async-signal-safe.
bool StopRequested();

}  // namespace terminal
