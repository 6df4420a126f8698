#pragma once
// Requests from outside to end the program (SIGTERM at logout, SIGINT from a terminal, SIGHUP
// when the session goes) turned into a file descriptor that becomes readable, so that the event
// loop can end the program as its own quit does. The handler only writes the signal's number to
// a pipe: nothing else is safe inside a signal handler.
#include <string>

#include "framework/result.h"

namespace framework {

// Installs the handlers of SIGTERM, SIGINT and SIGHUP and gives the read end of the pipe (the
// same one on every call). Call it again after code that resets signal handlers (the web
// engine does as it starts). A signal that was ignored at the first call (nohup) stays ignored.
Result<int> catch_quit_signals();

// The last signal that arrived, read from the descriptor without blocking; 0 when none did.
int take_quit_signal(int fd);

// "SIGTERM", "SIGINT", "SIGHUP", else "signal <number>".
std::string quit_signal_name(int signo);

}  // namespace framework
