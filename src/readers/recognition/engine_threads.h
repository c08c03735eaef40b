#pragma once
// The recognition engine's parallel regions (OpenMP) on the threads that
// recognise. Recognitions already run side by side, one a thread or a
// process, so a region there is only ever run by the thread that reaches it;
// libgomp still sets up and tears down a team of one for each, and the line
// recogniser enters one at every time step of every line: some hundreds of
// thousands a page, each a futex wake-up, about a fifth of a page's time.

namespace tessaly::recognition_detail {

// From now on the calling thread runs every parallel region it reaches
// itself, in line, with no team: a parallel loop runs all of its iterations
// and parallel sections each of their sections, in order. Other threads keep
// libgomp's own behaviour. A process forked from this thread inherits it.
void run_parallel_regions_inline();

}  // namespace tessaly::recognition_detail
