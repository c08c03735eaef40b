#include "readers/recognition/engine_threads.h"

#include <dlfcn.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>

// libgomp's entry points are taken over in this program: the compiler turns
// `#pragma omp parallel ...` into calls to them, and the engine's library
// finds the program's own definitions before libgomp's. On a thread that runs
// regions in line they call the region's body directly; everywhere else they
// pass the call on to libgomp. Only the entry points the engine's library
// calls are taken over (GOMP_parallel, GOMP_parallel_sections and the two
// that hand out sections); a body run in line has no team, as in a region
// that is not inside any parallel one, so omp_get_thread_num() is 0 and
// omp_get_num_threads() 1 there, and its loops give themselves every
// iteration.

namespace {

thread_local bool regions_inline = false;

// The sections of the innermost parallel sections region run in line: the
// next one to hand out, and how many there are.
struct InlineSections {
  unsigned next = 0;
  unsigned count = 0;
  bool active = false;
};
thread_local InlineSections sections;

// The sections a region run in line hands out, for as long as its body runs;
// the outer region's come back after, however the body ends (running out of
// memory in the engine is an exception that leaves through here).
class SectionsOfRegion {
 public:
  explicit SectionsOfRegion(InlineSections own) : outer_(sections) { sections = own; }
  ~SectionsOfRegion() { sections = outer_; }
  SectionsOfRegion(const SectionsOfRegion&) = delete;
  SectionsOfRegion& operator=(const SectionsOfRegion&) = delete;

 private:
  InlineSections outer_;
};

template <typename Function>
Function libgomp(const char* name, const char* version) {
  void* found = dlvsym(RTLD_NEXT, name, version);
  if (found == nullptr) found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "libgomp's %s could not be found\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void GOMP_parallel(void (*body)(void*), void* data, unsigned threads,
                                                          unsigned flags) {
  if (regions_inline) {
    // A region of its own: sections around it are not its to hand out.
    const SectionsOfRegion region(InlineSections{});
    body(data);
    return;
  }
  using Next = void (*)(void (*)(void*), void*, unsigned, unsigned);
  static const Next next = libgomp<Next>("GOMP_parallel", "GOMP_4.0");
  next(body, data, threads, flags);
}

__attribute__((visibility("default"))) void GOMP_parallel_sections(void (*body)(void*), void* data, unsigned threads,
                                                                   unsigned count, unsigned flags) {
  if (regions_inline) {
    const SectionsOfRegion region(InlineSections{1, count, true});
    body(data);
    return;
  }
  using Next = void (*)(void (*)(void*), void*, unsigned, unsigned, unsigned);
  static const Next next = libgomp<Next>("GOMP_parallel_sections", "GOMP_4.0");
  next(body, data, threads, count, flags);
}

// The next section for this thread to run, 1 to count, or 0 when none is left.
__attribute__((visibility("default"))) unsigned GOMP_sections_next() {
  if (sections.active) return sections.next <= sections.count ? sections.next++ : 0;
  using Next = unsigned (*)();
  static const Next next = libgomp<Next>("GOMP_sections_next", "GOMP_1.0");
  return next();
}

__attribute__((visibility("default"))) void GOMP_sections_end_nowait() {
  if (sections.active) return;
  using Next = void (*)();
  static const Next next = libgomp<Next>("GOMP_sections_end_nowait", "GOMP_1.0");
  next();
}

}  // extern "C"

namespace tessaly::recognition_detail {

void run_parallel_regions_inline() {
  regions_inline = true;
  // Any region the entry points above do not cover still runs on this
  // thread alone.
  omp_set_max_active_levels(0);
}

}  // namespace tessaly::recognition_detail
