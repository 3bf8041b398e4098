#pragma once

// The terminal on standard input and the process's signal policy while keys are read from it.
// Private to the layer: the key state's first call (any thread) calls the first two functions
// once each; the console's ExitNow calls RestoreForGood.
//
// Key mode is non-canonical and without echo, with signals still on (Ctrl-C raises SIGINT). It
// is undone on every way out: normal exit and every signal whose default action ends the
// process (the faults too); while the program is suspended (Ctrl-Z) the shell has the terminal
// as it was, and key mode returns when the program continues in the foreground. The terminal
// is changed only while the program has it (InForeground): in the background (`livefx &`, bg)
// the shell owns it, with its own modes, and no change of ours stops the process (SIGTTOU).

namespace terminal {

// Installs the signal policy: the first SIGINT, SIGTERM or SIGHUP requests a stop, a second one
// ends the process by that signal; every other signal whose default action ends the process
// (SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, the faults, ...) restores the
// terminal and ends it by that signal, as it would have; one that is ignored stays ignored.
void HandleSignals();

// Puts a terminal on standard input into key mode until the process ends; nothing for a pipe.
// Started in the background, the program takes key mode once a continue (fg) finds it in the
// foreground.
void EnterKeyMode();

// Key mode again, when it is wanted and the program has the terminal: for the key reader once it
// finds the program back in the foreground. Any thread but a signal handler's.
void RetakeKeyMode();

// A descriptor that becomes readable at each continue (SIGCONT), for the key reader's waits; the
// reader empties it. -1 when it could not be made. Made by HandleSignals.
int ContinueNotice();

// Gives the terminal back as it was, for good: nothing takes key mode again. For the ways out
// of the process. Any thread, signal handlers included; async-signal-safe. Every change of the
// terminal (key mode, the suspend's give-back and return, this) is made under one lock, so
// that no interleaving of signals and threads loses a restore.
void RestoreForGood();

// Whether the program may read and change the terminal on standard input: its process group is
// the terminal's foreground group, or standard input is no controlling terminal of its (a pipe,
// a terminal of another session), where job control does not apply. Any thread;
// async-signal-safe.
bool InForeground();

// Whether a stop signal has come: the key state reads it as Escape held down for good, so that
// a program that stops on Escape stops the same way on them. Any thread; async-signal-safe.
bool StopRequested();

}  // namespace terminal
