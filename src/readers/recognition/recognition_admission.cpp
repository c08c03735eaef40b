#include "readers/recognition/recognition_admission.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace tessaly::recognition_detail {

AdmissionLimits default_admission_limits() {
  AdmissionLimits limits;
  limits.places = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  return limits;
}

Admission::Ticket::Ticket(Ticket&& other) noexcept
    : admission_(std::exchange(other.admission_, nullptr)), large_(other.large_), bytes_(other.bytes_) {}

Admission::Ticket::~Ticket() {
  if (admission_) admission_->leave(large_, bytes_);
}

bool Admission::fits(const Lane& lane, bool large, std::size_t bytes) const {
  if (lane.running == 0) return true;
  if (lane.running >= limits_.places) return false;
  return !large || lane.bytes + bytes <= limits_.large_pages_bytes;
}

Admission::Ticket Admission::enter(std::size_t decoded_bytes) {
  std::unique_lock lock(mutex_);
  const bool large = decoded_bytes > limits_.small_page_bytes;
  Lane& lane = large ? large_ : small_;
  const std::uint64_t number = next_++;
  lane.queue.push_back(number);
  turn_.wait(lock, [&] { return lane.queue.front() == number && fits(lane, large, decoded_bytes); });
  lane.queue.pop_front();
  ++lane.running;
  lane.bytes += decoded_bytes;
  // The next in this lane may fit too.
  turn_.notify_all();
  return Ticket(this, large, decoded_bytes);
}

void Admission::leave(bool large, std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    Lane& lane = large ? large_ : small_;
    --lane.running;
    lane.bytes -= bytes;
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
  return small_.queue.size() + large_.queue.size();
}

}  // namespace tessaly::recognition_detail
