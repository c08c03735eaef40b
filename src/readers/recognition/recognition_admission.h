#pragma once
// Which readings may run now, by the memory they will hold. A reading's
// child holds about two and a half times its decoded image (the engine
// takes a copy of the page, then a grey and a black-and-white one), so the
// decoded size (decoded_size in image_decode.h) is what is counted.
//
// - `places` readings run at once, as many as the machine has cores.
// - A large page (decoded over large_page_bytes: a photograph of more than
//   16 megapixels in colour, a scan of more than 64 in grey) takes a place
//   only within two more bounds: large pages together hold at most half the
//   places (one at least) and large_pages_bytes, except that one may always
//   run when no other large one does, however large it is.
// - Small and large pages each wait in the order they came. When a place
//   frees, the one that came first of the two first-in-line takes it if it
//   can; a large page waiting for memory holds up no small page behind it.
// So a small page never waits for large pages' memory, only for a place,
// and has at least half of them; and what the pages in flight hold is
// bounded by places x large_page_bytes + large_pages_bytes (or the one page
// larger than that).
//
// Every method is safe from any thread; a caller waits on a condition
// variable, never under a held lock.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace tessaly::recognition_detail {

struct AdmissionLimits {
  std::size_t places = 2;
  std::size_t large_page_bytes = std::size_t(64) << 20;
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
  // The turn if it is now, without waiting: none when another is first.
  std::optional<Ticket> try_enter(std::size_t decoded_bytes);

  // Takes effect for the next turns (for tests and benchmarks).
  void set_limits(AdmissionLimits limits);
  AdmissionLimits limits();

  // Readings waiting for their turn now (for tests).
  std::size_t waiting();

 private:
  struct Waiter {
    std::uint64_t number;
    std::size_t bytes;
  };

  // Caller holds mutex_ for all of these.
  bool is_large(std::size_t bytes) const { return bytes > limits_.large_page_bytes; }
  bool fits(bool large, std::size_t bytes) const;
  // Whether the first in line of the other lane came before `number` and
  // can go now: then it goes first.
  bool other_goes_first(bool large, std::uint64_t number) const;
  Ticket take(bool large, std::size_t bytes);
  void leave(bool large, std::size_t bytes);

  std::mutex mutex_;
  std::condition_variable turn_;
  AdmissionLimits limits_;
  std::size_t running_ = 0;
  std::size_t large_running_ = 0;
  std::size_t large_bytes_ = 0;
  std::deque<Waiter> small_queue_, large_queue_;
  std::uint64_t next_ = 0;
};

}  // namespace tessaly::recognition_detail
