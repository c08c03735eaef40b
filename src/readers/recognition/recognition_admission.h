#pragma once
// Which readings may run now, by the memory they will hold. A reading's
// child holds about two and a half times its decoded image (the engine
// takes a copy of the page, then a grey and a black-and-white one), so the
// decoded size (decoded_size in image_decode.h) is what is counted.
//
// Two lanes, each first come first served:
// - small pages (at most small_page_bytes decoded; an A4 page scanned in
//   grey at 300 dpi is 8.7 MB) take one of `places`, as many as the
//   machine has cores;
// - larger ones share large_pages_bytes, `places` at most, and one always
//   may run when no other large one does, however large it is.
// Neither lane waits for the other, so a small page never waits behind
// large ones, only behind the small pages before it; and what the pages in
// flight hold is bounded by places x small_page_bytes + large_pages_bytes
// (or the one page larger than that).
//
// Every method is safe from any thread; a caller waits on a condition
// variable, never under a held lock.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tessaly::recognition_detail {

struct AdmissionLimits {
  std::size_t places = 1;
  std::size_t small_page_bytes = 16 << 20;
  std::size_t large_pages_bytes = std::size_t(320) << 20;
};

// The limits for this machine: a place a core, at least two.
AdmissionLimits default_admission_limits();

class Admission {
 public:
  explicit Admission(AdmissionLimits limits) : limits_(limits) {}

  // A reading's place; given back when dropped.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    friend class Admission;
    Ticket(Admission* admission, bool large, std::size_t bytes) : admission_(admission), large_(large), bytes_(bytes) {}
    Admission* admission_;
    bool large_;
    std::size_t bytes_;
  };

  // Waits for the reading's turn.
  Ticket enter(std::size_t decoded_bytes);

  // Takes effect for the next turns (for tests and benchmarks).
  void set_limits(AdmissionLimits limits);
  AdmissionLimits limits();

  // Readings waiting for their turn now (for tests).
  std::size_t waiting();

 private:
  struct Lane {
    std::size_t running = 0;
    std::size_t bytes = 0;
    std::deque<std::uint64_t> queue;
  };

  // Caller holds mutex_.
  bool fits(const Lane& lane, bool large, std::size_t bytes) const;
  void leave(bool large, std::size_t bytes);

  std::mutex mutex_;
  std::condition_variable turn_;
  AdmissionLimits limits_;
  Lane small_, large_;
  std::uint64_t next_ = 0;
};

}  // namespace tessaly::recognition_detail
