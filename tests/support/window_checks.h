#pragma once
// The tally of an end-to-end run in the real window (window_app.h): each
// check prints "ok <what>" or "FAIL <what>: <detail>" as it happens, and the
// run ends with "<n> passed, <m> failed" and a status that says whether all
// passed. A run that restarts the process hands its tally to the next start
// through the environment.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "readers/recognition/recognition_server.h"
#include "window_app.h"

namespace tessaly::window_test {

struct Tally {
  int passes = 0;
  int failures = 0;
};

inline Tally tally;

inline void check(bool ok, const std::string& what, const std::string& detail = "") {
  if (ok) {
    ++tally.passes;
    std::printf("ok %s\n", what.c_str());
  } else {
    ++tally.failures;
    std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
  std::fflush(stdout);
}

// A line of the run's own, not a check.
inline void note(const std::string& what) {
  std::printf("# %s\n", what.c_str());
  std::fflush(stdout);
}

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Before a restart: the next start of the process goes on from this tally.
inline void carry_tally() {
  setenv("TESSALY_E2E_PASSES", std::to_string(tally.passes).c_str(), 1);
  setenv("TESSALY_E2E_FAILURES", std::to_string(tally.failures).c_str(), 1);
}

// At a start: the tally an earlier start of this run carried, if any.
inline void resume_tally() {
  tally.passes = std::atoi(env("TESSALY_E2E_PASSES").c_str());
  tally.failures = std::atoi(env("TESSALY_E2E_FAILURES").c_str());
}

// The start of a window test's process, as the application's own: the
// recognition server forked while the process has one thread, the tally an
// earlier start carried, and the display. False, said on standard error,
// without a display.
inline bool start_window_process(int& argc, char**& argv) {
  (void)start_recognition_server();
  resume_tally();
  if (gtk_init_check(&argc, &argv)) return true;
  std::fprintf(stderr, "no display: run under xvfb-run\n");
  return false;
}

// Points TESSALY_DIR at a library inside a new temporary folder named from
// prefix, and returns that folder; empty when none could be made.
inline std::filesystem::path fresh_library_folder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  setenv("TESSALY_DIR", (std::filesystem::path(pattern) / "library").c_str(), 1);
  return pattern;
}

// The last check (the application's exit status), the totals, and the
// process's own status.
inline int finish_run(int application_status) {
  check(application_status == 0, "the application ends with status 0");
  std::printf("%d passed, %d failed\n", tally.passes, tally.failures);
  return tally.failures == 0 ? 0 : 1;
}

// A command of the page's own channel, as the page calls it; its result as
// JSON text.
inline std::string command(Page& page, const std::string& cmd, const std::string& args_json = "{}") {
  return page.eval("return await window.__TESSALY__.invoke(" + js(cmd) + ", " + args_json + ");");
}

}  // namespace tessaly::window_test
