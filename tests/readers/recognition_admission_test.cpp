// Turns for recognition by decoded size: small pages never wait for large
// ones' memory, large ones share their budget and half the places first come
// first served, a page larger than the whole budget still goes, alone, and
// a freed place goes to whichever came first of those that can take it.
#include "readers/recognition/recognition_admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tessaly::recognition_detail {
namespace {

constexpr std::size_t kMB = 1 << 20;
// Large pages: over 16 MB, at most two places and 300 MB together.
constexpr AdmissionLimits kLimits{.places = 4, .large_page_bytes = 16 * kMB, .large_pages_bytes = 300 * kMB};

// A call that waits for its turn on a thread of its own and keeps it until
// let go.
class Waiter {
 public:
  Waiter(Admission& admission, std::size_t bytes)
      : thread_([this, &admission, bytes] {
          auto ticket = admission.enter(bytes);
          entered_ = true;
          while (!let_go_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }) {}
  ~Waiter() { let_go(); }
  bool entered() const { return entered_; }
  void let_go() {
    let_go_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> entered_ = false, let_go_ = false;
  std::thread thread_;
};

// Until the admission has that many calls waiting (they queue in order).
void until_waiting(Admission& admission, std::size_t count) {
  while (admission.waiting() != count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool until_entered(const Waiter& waiter) {
  for (int i = 0; i < 10'000 && !waiter.entered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return waiter.entered();
}

TEST(RecognitionAdmission, ASmallPageGoesWhileLargeOnesWaitForMemory) {
  Admission admission(kLimits);
  auto first = admission.enter(200 * kMB);
  Waiter second(admission, 200 * kMB);  // 400 MB would pass the budget
  until_waiting(admission, 1);
  // Small pages take their own places, however full the large lane is.
  {
    auto small = admission.enter(8 * kMB);
    auto other = admission.enter(kMB);
  }
  EXPECT_FALSE(second.entered());
  { auto gone = std::move(first); }
  EXPECT_TRUE(until_entered(second));
}

TEST(RecognitionAdmission, LargePagesGoInTheOrderTheyCameWithinTheBudget) {
  Admission admission(kLimits);
  auto first = admission.enter(100 * kMB);
  Waiter big(admission, 250 * kMB);
  until_waiting(admission, 1);
  // 50 MB would fit beside the first, but the big page came before it.
  Waiter later(admission, 50 * kMB);
  until_waiting(admission, 2);
  { auto gone = std::move(first); }
  EXPECT_TRUE(until_entered(big));
  EXPECT_TRUE(until_entered(later));  // 250 + 50 fit together
}

TEST(RecognitionAdmission, APageOverTheWholeBudgetGoesAlone) {
  Admission admission(kLimits);
  std::optional<Admission::Ticket> huge(admission.enter(400 * kMB));  // enters: nothing else runs
  Waiter next(admission, 20 * kMB);
  until_waiting(admission, 1);
  EXPECT_FALSE(next.entered());
  huge.reset();
  EXPECT_TRUE(until_entered(next));
}

TEST(RecognitionAdmission, LargePagesHoldAtMostHalfThePlacesAndAllAtMostThePlaces) {
  Admission admission(kLimits);
  auto a = admission.enter(20 * kMB);
  auto b = admission.enter(20 * kMB);
  Waiter third_large(admission, 20 * kMB);
  until_waiting(admission, 1);
  auto small = admission.enter(kMB);
  auto last_place = admission.enter(kMB);
  Waiter past_the_places(admission, kMB);
  until_waiting(admission, 2);
  EXPECT_FALSE(third_large.entered());
  EXPECT_FALSE(past_the_places.entered());
  // The freed place is a large one's: the large page that came first takes it.
  { auto gone = std::move(a); }
  EXPECT_TRUE(until_entered(third_large));
  EXPECT_FALSE(past_the_places.entered());
  { auto gone = std::move(small); }
  EXPECT_TRUE(until_entered(past_the_places));
}

TEST(RecognitionAdmission, AFreedPlaceGoesToTheFirstThatCanTakeIt) {
  Admission admission(kLimits);
  std::vector<Admission::Ticket> full;
  for (int i = 0; i < 4; ++i) full.push_back(admission.enter(kMB));
  Waiter large(admission, 20 * kMB);
  until_waiting(admission, 1);
  Waiter small(admission, kMB);
  until_waiting(admission, 2);
  EXPECT_FALSE(admission.try_enter(kMB).has_value()) << "others wait before it";
  full.pop_back();
  EXPECT_TRUE(until_entered(large));
  EXPECT_FALSE(small.entered());
  full.pop_back();
  EXPECT_TRUE(until_entered(small));
  full.clear();
  EXPECT_TRUE(admission.try_enter(kMB).has_value()) << "a place is free and nobody waits";
}

}  // namespace
}  // namespace tessaly::recognition_detail
