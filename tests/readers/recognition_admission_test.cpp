// Turns for recognition by decoded size: small pages never wait behind
// large ones, large ones share their budget first come first served, and a
// page larger than the whole budget still goes, alone.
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
constexpr AdmissionLimits kLimits{.places = 2, .small_page_bytes = 16 * kMB, .large_pages_bytes = 300 * kMB};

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

TEST(RecognitionAdmission, EachLaneHoldsAtMostItsPlaces) {
  Admission admission(kLimits);
  for (std::size_t bytes : {kMB, 20 * kMB}) {
    auto a = admission.enter(bytes);
    auto b = admission.enter(bytes);
    Waiter third(admission, bytes);
    until_waiting(admission, 1);
    EXPECT_FALSE(third.entered()) << bytes;
    { auto gone = std::move(a); }
    EXPECT_TRUE(until_entered(third)) << bytes;
  }
}

}  // namespace
}  // namespace tessaly::recognition_detail
