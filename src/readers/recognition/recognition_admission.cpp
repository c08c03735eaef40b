/*
 * Admits readings by counting running ones, and the count and bytes of large ones, under one
 * mutex. enter queues the caller in its lane, small or large, and waits on the condition variable
 * until it is first in that lane, the limits admit it, and the other lane's earlier first cannot
 * go now; try_enter takes a place only if that holds at once. A Ticket's destructor calls leave,
 * which frees the place and wakes all waiters to check again, as set_limits does.
 */
#include "readers/recognition/recognition_admission.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace tessaly::recognition_detail {

AdmissionLimits default_admission_limits() {
  AdmissionLimits limits;
  // hardware_concurrency may report 0; the floor keeps two places.
  limits.places = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  return limits;
}

Admission::Ticket::Ticket(Ticket&& other) noexcept
    : admission_(std::exchange(other.admission_, nullptr)), large_(other.large_), bytes_(other.bytes_) {}

Admission::Ticket::~Ticket() {
  if (admission_) admission_->leave(large_, bytes_);
}

bool Admission::fits(bool large, std::size_t bytes) const {
  if (running_ >= limits_.places) return false;
  // A large page with no other large one running always fits, so one above large_pages_bytes is
  // never held back forever.
  if (!large || large_running_ == 0) return true;
  // With places 3, large pages get max(1, 3 / 2) = 1 place.
  return large_running_ < std::max<std::size_t>(1, limits_.places / 2) &&
         large_bytes_ + bytes <= limits_.large_pages_bytes;
}

bool Admission::other_goes_first(bool large, std::uint64_t number) const {
  const auto& other = large ? small_queue_ : large_queue_;
  return !other.empty() && other.front().number < number && fits(!large, other.front().bytes);
}

Admission::Ticket Admission::enter(std::size_t decoded_bytes) {
  std::unique_lock lock(mutex_);
  const bool large = is_large(decoded_bytes);
  auto& queue = large ? large_queue_ : small_queue_;
  const std::uint64_t number = next_++;
  queue.push_back(Waiter{number, decoded_bytes});
  turn_.wait(lock, [&] {
    return queue.front().number == number && fits(large, decoded_bytes) && !other_goes_first(large, number);
  });
  queue.pop_front();
  auto ticket = take(large, decoded_bytes);
  // The next in line, in either lane, may go too.
  turn_.notify_all();
  return ticket;
}

std::optional<Admission::Ticket> Admission::try_enter(std::size_t decoded_bytes) {
  std::lock_guard lock(mutex_);
  const bool large = is_large(decoded_bytes);
  const auto& queue = large ? large_queue_ : small_queue_;
  // next_ is above every number given out, so any first in line of the other lane counts as
  // earlier.
  if (!queue.empty() || !fits(large, decoded_bytes) || other_goes_first(large, next_)) return std::nullopt;
  return take(large, decoded_bytes);
}

Admission::Ticket Admission::take(bool large, std::size_t bytes) {
  ++running_;
  if (large) {
    ++large_running_;
    large_bytes_ += bytes;
  }
  return Ticket(this, large, bytes);
}

void Admission::leave(bool large, std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    --running_;
    if (large) {
      --large_running_;
      large_bytes_ -= bytes;
    }
  }
  turn_.notify_all();
}

void Admission::set_limits(AdmissionLimits limits) {
  {
    std::lock_guard lock(mutex_);
    limits_ = limits;
  }
  turn_.notify_all();
}

AdmissionLimits Admission::limits() {
  std::lock_guard lock(mutex_);
  return limits_;
}

std::size_t Admission::waiting() {
  std::lock_guard lock(mutex_);
  return small_queue_.size() + large_queue_.size();
}

}  // namespace tessaly::recognition_detail
