// Where the program cannot go on, it ends with a message on standard error and exit
// status 1 rather than waiting for ever: a thread Qt could not start (the part that
// needed it would wait for it, holding the single-instance lock), a fatal Qt error, an
// exception nothing caught (out of memory among them).
#pragma once

namespace vivuve {

// The exit status of a program that could not go on.
inline constexpr int kCannotGoOnExitStatus = 1;

// Installs the handlers; first thing in main(), before anything can start a thread.
void EndOnUnrecoverableFailures();

}  // namespace vivuve
