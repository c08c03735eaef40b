// Parallel regions on a thread that runs them in line, and on one that does
// not. Built with OpenMP, so the regions below are the same calls into
// libgomp's entry points that the engine's library makes.
#include "readers/recognition/engine_threads.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

using Ran = std::vector<std::pair<int, std::thread::id>>;

// Four sections, each noting its number and the thread that ran it.
void four_sections(Ran& ran, std::mutex& m, int base = 0) {
  auto note = [&](int section) {
    std::lock_guard lock(m);
    ran.emplace_back(base + section, std::this_thread::get_id());
  };
#pragma omp parallel sections num_threads(4)
  {
#pragma omp section
    note(0);
#pragma omp section
    note(1);
#pragma omp section
    note(2);
#pragma omp section
    note(3);
  }
}

TEST(EngineThreads, ARegionInLineRunsEverySectionAndIterationOnceOnTheCallingThread) {
  std::thread([] {
    recognition_detail::run_parallel_regions_inline();
    const auto self = std::this_thread::get_id();
    std::mutex m;

    Ran sections;
    four_sections(sections, m);
    EXPECT_EQ(sections, (Ran{{0, self}, {1, self}, {2, self}, {3, self}}));

    std::vector<int> counts(1000, 0);
    int team = 0, level = -1;
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 1000; ++i) {
      ++counts[i];
      team = omp_get_num_threads();
      level = omp_get_level();
    }
    EXPECT_EQ(counts, std::vector<int>(1000, 1));
    EXPECT_EQ(team, 1);
    EXPECT_EQ(level, 0) << "the loop ran in a team of libgomp's";

    // Sections inside a loop's iterations, and a loop between sections:
    // each region hands out only its own.
    Ran nested;
#pragma omp parallel for num_threads(3)
    for (int i = 0; i < 3; ++i) four_sections(nested, m, 10 * i);
    Ran expected;
    for (int i = 0; i < 3; ++i) {
      for (int s = 0; s < 4; ++s) expected.emplace_back(10 * i + s, self);
    }
    EXPECT_EQ(nested, expected);

    Ran around;
#pragma omp parallel sections num_threads(2)
    {
#pragma omp section
      {
#pragma omp parallel for num_threads(2)
        for (int i = 0; i < 2; ++i) around.emplace_back(100 + i, self);
      }
#pragma omp section
      around.emplace_back(200, self);
    }
    EXPECT_EQ(around, (Ran{{100, self}, {101, self}, {200, self}}));
  }).join();
}

TEST(EngineThreads, OtherThreadsKeepTheirTeams) {
  std::thread([] {
    std::mutex m;
    Ran sections;
    four_sections(sections, m);
    std::vector<int> numbers;
    for (const auto& [number, thread] : sections) numbers.push_back(number);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3}));

    int team = 0, level = -1;
#pragma omp parallel num_threads(3)
    {
#pragma omp single
      {
        team = omp_get_num_threads();
        level = omp_get_level();
      }
    }
    EXPECT_EQ(team, std::min(3, omp_get_thread_limit()));
    EXPECT_EQ(level, 1);
  }).join();
}

}  // namespace
}  // namespace tessaly
