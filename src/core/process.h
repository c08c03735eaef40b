#pragma once
// Processes: finding a program, starting one without a shell, and replacing
// this process with a fresh start of itself.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaly {

// The first executable regular file of that name in a PATH folder. Relative
// PATH entries (and the empty one, meaning the working folder) are skipped:
// what runs must not depend on where the application was started from.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// Starts program with argv (argv[0] included) in a session of its own,
// standard input and output on /dev/null, and does not wait for it; a thread
// of its own reaps it when it ends, so no zombie is left. The error is the
// system's text.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& argv);

// Replaces the process with /proc/self/exe and the arguments it was started
// with; descriptors above 2 are closed on exec, so the new process starts with
// its own database, socket and lock handles only. Does not return: when exec
// fails the reason goes to standard error and the process exits with 1.
[[noreturn]] void reexecute_self();

// The rule for a thread that cannot be started: one that serves a single
// connection drops that connection and its server goes on; one the
// application cannot run without ends the process, with "<what> could not
// start: <reason>" on standard error. This is the second case.
[[noreturn]] void exit_thread_not_started(std::string_view what, const std::exception& reason);

}  // namespace tessaly
