// Eight pages of 100 megapixels (four grey PNGs, four colour JPEGs, each
// with an A4 page of text in a corner) sent through ocr_image at once with
// eight A4 pages at 300 dpi, against the eight A4 pages alone:
//
// - the small pages' wait: from the calls until the last A4 page is
//   answered (goal: a small page waits for no more than its own share);
// - the peak memory of the process tree: this process, the recognition
//   starter, the server and the children that read a page each
//   (proportional set size, sampled from /proc; goal: about 1.5 GB with the
//   large pages in flight, where reading all of them at once took 4.4 GB).
//
// Rounds interleave both runs, the best of each counts
// (TESSALY_BENCH_ROUNDS, 2 by default).
#include <fmt/core.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "headless_lanes.h"
#include "readers/image_fixtures.h"
#include "readers/recognition/recognition_server.h"
#include "support/fake_app.h"

namespace {

using namespace tessaly;
using Clock = std::chrono::steady_clock;

void check(bool ok, const std::string& what) {
  if (!ok) {
    fmt::print(stderr, "bench setup failed: {}\n", what);
    std::abort();
  }
}

struct PixHandleDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixHandle = std::unique_ptr<PIX, PixHandleDeleter>;

Bytes encoded(PIX* pix, int format) {
  l_uint8* data = nullptr;
  std::size_t size = 0;
  check(pixWriteMem(&data, &size, pix, format) == 0, "encoding a page");
  Bytes out(data, data + size);
  lept_free(data);
  return out;
}

// An A4 page at 300 dpi: the fixture's two lines of text, two columns of
// them down the page.
PixHandle a4_page() {
  std::ifstream in(testing::fixture_path("text.png"), std::ios::binary);
  const Bytes line_bytes(std::istreambuf_iterator<char>(in), {});
  PixHandle line(pixReadMem(line_bytes.data(), line_bytes.size()));
  check(line != nullptr, "the text fixture");
  PixHandle page(pixCreate(2480, 3508, pixGetDepth(line.get())));
  pixSetAll(page.get());  // white
  const int w = pixGetWidth(line.get()), h = pixGetHeight(line.get());
  for (int row = 0; (row + 1) * h + 200 < 3508; ++row)
    for (int column = 0; column < 2; ++column)
      pixRasterop(page.get(), 200 + column * (w + 100), 200 + row * h, w, h, PIX_SRC, line.get(), 0, 0);
  return page;
}

// 10,000 pixels square, white but for the A4 page in its corner.
Bytes large_page(PIX* a4, bool colour) {
  PixHandle page(pixCreate(10'000, 10'000, 8));
  pixSetAll(page.get());
  pixRasterop(page.get(), 0, 0, pixGetWidth(a4), pixGetHeight(a4), PIX_SRC, a4, 0, 0);
  if (!colour) return encoded(page.get(), IFF_PNG);
  PixHandle colour_page(pixConvertTo32(page.get()));
  page.reset();
  // Paper of a warm white, as a photograph of a page has.
  PixHandle tinted(pixMultConstantColor(colour_page.get(), 1.0f, 0.97f, 0.9f));
  return encoded(tinted.get(), IFF_JFIF_JPEG);
}

// The benchmark's own thread is the main thread: replies wait for it.
testing::FakeApp& app() {
  static testing::FakeApp a;
  return a;
}
Dispatcher& dispatcher() {
  static Dispatcher d(app());
  return d;
}

struct Run {
  double small_last = 0;   // seconds until the last small page was answered
  double small_mean = 0;   // a small page's wait, on average
  double all = 0;          // seconds until every page was answered
  double peak_pss_mb = 0;  // of the process tree
  int most_processes = 0;
};

Run read_at_once(const std::vector<Bytes>& large, const std::vector<Bytes>& small) {
  bench::TreeMemory memory(getpid());
  std::vector<double> small_waits;
  const auto began = Clock::now();
  auto since = [&] { return std::chrono::duration<double>(Clock::now() - began).count(); };
  auto answered = [](const std::string& what) {
    return [what](Reply reply) { check(reply.kind == Reply::Kind::json, "ocr_image of " + what + ": " + reply.error); };
  };
  for (const auto& page : large) dispatcher().dispatch(Call{"ocr_image", page, {}}, answered("a large page"));
  for (const auto& page : small) {
    dispatcher().dispatch(Call{"ocr_image", page, {}}, [&, check_answer = answered("a small page")](Reply reply) {
      small_waits.push_back(since());
      check_answer(std::move(reply));
    });
  }
  app().run_posted(large.size() + small.size());
  Run run;
  run.all = since();
  memory.stop();
  run.small_last = *std::max_element(small_waits.begin(), small_waits.end());
  run.small_mean = std::accumulate(small_waits.begin(), small_waits.end(), 0.0) / double(small_waits.size());
  run.peak_pss_mb = memory.peak_pss_mb();
  run.most_processes = memory.most_processes();
  return run;
}

Run best(const Run& a, const Run& b) {
  Run out;
  out.small_last = std::min(a.small_last, b.small_last);
  out.small_mean = std::min(a.small_mean, b.small_mean);
  out.all = std::min(a.all, b.all);
  out.peak_pss_mb = std::min(a.peak_pss_mb, b.peak_pss_mb);
  out.most_processes = std::max(a.most_processes, b.most_processes);
  return out;
}

}  // namespace

int main() {
  // First, while the process has one thread, as the application's main() does.
  check(start_recognition_server().has_value(), "the recognition starter");
  const int rounds =
      std::max(1, std::atoi(std::getenv("TESSALY_BENCH_ROUNDS") ? std::getenv("TESSALY_BENCH_ROUNDS") : "2"));

  PixHandle a4 = a4_page();
  const std::vector<Bytes> small(8, encoded(a4.get(), IFF_PNG));
  std::vector<Bytes> large;
  for (int i = 0; i < 8; ++i) large.push_back(large_page(a4.get(), i % 2 == 1));
  a4.reset();
  // The server loads its models before anything is measured.
  read_at_once({}, {small.front()});

  Run alone{1e9, 1e9, 1e9, 1e9, 0}, beside{1e9, 1e9, 1e9, 1e9, 0};
  for (int round = 0; round < rounds; ++round) {
    const Run small_only = read_at_once({}, small);
    const Run both = read_at_once(large, small);
    alone = best(alone, small_only);
    beside = best(beside, both);
    fmt::print(
        "round {}: small pages alone {:.1f} s, {:.0f} MB; beside the large ones {:.1f} s, {:.0f} MB (all answered in "
        "{:.1f} s)\n",
        round + 1, small_only.small_last, small_only.peak_pss_mb, both.small_last, both.peak_pss_mb, both.all);
    std::fflush(stdout);
  }

  const auto limits = recognition_limits();
  fmt::print(
      "eight 100-megapixel pages (four grey PNG, four colour JPEG) beside eight A4 pages at 300 dpi, against the "
      "A4 pages alone; {} readings at once, large pages (over {} MB decoded) at most half of them and {} MB "
      "decoded together\n",
      limits.places, limits.large_page_bytes >> 20, limits.large_pages_bytes >> 20);
  fmt::print("the small pages' wait, the last one answered: beside / alone = {:.1f} s / {:.1f} s = {:.2f}\n",
             beside.small_last, alone.small_last, beside.small_last / alone.small_last);
  fmt::print("the small pages' wait, on average: beside / alone = {:.1f} s / {:.1f} s = {:.2f}\n", beside.small_mean,
             alone.small_mean, beside.small_mean / alone.small_mean);
  fmt::print(
      "peak memory of the process tree: beside / alone = {:.0f} MB / {:.0f} MB = {:.2f} (goal: about 1.5 GB beside; "
      "at most {} processes)\n",
      beside.peak_pss_mb, alone.peak_pss_mb, beside.peak_pss_mb / alone.peak_pss_mb, beside.most_processes);
  fmt::print("every page answered in {:.1f} s\n", beside.all);
  return 0;
}
