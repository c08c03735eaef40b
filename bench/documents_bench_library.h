/*
 * A benchmark library in a fresh temporary folder with a fixed master key, plus helpers for
 * building test content and reading each run's best time. BenchLibrary opens the store once and
 * deletes the folder on destruction. vocabulary makes deterministic words, and fill_pages loads
 * documents and pages through that store in one transaction. best_of reads the fastest time the
 * RatioReporter kept for a run name, so main can print ours / baseline.
 */
#pragma once
// A keyed library with the full schema in a temporary folder, for the
// document benchmarks, and the reporter that keeps each run's best time so
// the ratio against the baseline can be printed at the end.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "ratio_reporter.h"
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <string>

#include "core/random.h"
#include "documents/pages.h"
#include "keys/library_keys.h"
#include "app/schema_additions.h"
#include "store/library.h"
#include "store/store.h"

namespace tessaly::bench {

namespace fs = std::filesystem;

// Setup failures abort at once, so a half-built library is never measured. The message defaults to
// empty for calls whose context is obvious.
inline void check(bool ok, const std::string& what = "") {
  if (!ok) {
    fmt::print(stderr, "bench setup failed: {}\n", what);
    std::abort();
  }
}

struct BenchLibrary {
  fs::path root;
  fs::path folder;
  std::shared_ptr<Store> store;

  // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder's path afterwards.
  // The master key is filled with consecutive values from 7, so every run derives the same library
  // keys.
  BenchLibrary() {
    std::string pattern = (fs::temp_directory_path() / "tessaly-bench-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    root = pattern;
    folder = root / "library";
    MasterKey master;
    std::iota(master.begin(), master.end(), 7);
    auto opened = open_library(folder, derive_library_keys(master), module_schema_additions());
    check(opened.has_value(), opened ? "" : opened.error().text);
    store = std::move(*opened);
  }
  ~BenchLibrary() {
    // This handle to the store is released before the folder is removed. Removal errors go into ec
    // and are ignored, so teardown never throws.
    store.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void exec(std::string_view sql) {
    store->with_conn([&](Connection& c) { check(c.exec(sql).has_value(), std::string(sql)); });
  }
};

// The fastest repetition of a run, by name.
inline double best_of(const RatioReporter& reporter, const std::string& name) {
  // Aborts instead of returning a value when no run of that name reported, for example after a
  // misspelled name or a filter on the command line.
  auto it = reporter.best_seconds.find(name);
  check(it != reporter.best_seconds.end(), "no run named " + name);
  return it->second;
}

// Words of four to nine random lower-case letters.
inline std::vector<std::string> vocabulary(std::size_t n, std::uint32_t seed) {
  std::vector<std::string> words;
  words.reserve(n);
  std::uint32_t x = seed;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (std::size_t i = 0; i < n; ++i) {
    std::string w;
    // 4 + next() % 6 gives lengths 4 to 9. The same seed always yields the same list.
    std::size_t len = 4 + next() % 6;
    for (std::size_t k = 0; k < len; ++k) w += static_cast<char>('a' + next() % 26);
    words.push_back(std::move(w));
  }
  return words;
}

// documents rows (without stored files) and pages_each pages of
// words_per_page words apiece for each; answers the document ids.
inline std::vector<std::string> fill_pages(BenchLibrary& lib, int documents, int pages_each, int words_per_page,
                                           const std::vector<std::string>& words) {
  std::vector<std::string> ids;
  // This seed matches the one in workbook_parts, but this generator is separate from vocabulary's,
  // so page text only depends on words and the call's counts.
  std::uint32_t x = 2463534242u;
  lib.store->with_conn([&](Connection& c) {
    // All inserts share one transaction; committing per row would dominate setup time for large
    // fills.
    check(c.exec("begin").has_value());
    auto doc = c.prepare(
        "insert into documents (id, title, file_name, size_bytes, sha256, stored_path, status) "
        "values (?1, ?2, ?3, 1, ?1, ?1, 'read')");
    auto page = c.prepare("insert into pages (document_id, page, text) values (?1, ?2, ?3)");
    check(doc && page, "prepare");
    for (int d = 0; d < documents; ++d) {
      std::string id = new_uuid();
      doc->reset();
      doc->bind(1, id).bind(2, fmt::format("Document {}", d)).bind(3, fmt::format("doc{}.pdf", d));
      check(doc->run().has_value(), "document");
      // Page numbers run from 1 to pages_each, so pages_each of 0 gives a document with no pages.
      for (int p = 1; p <= pages_each; ++p) {
        std::string text;
        for (int w = 0; w < words_per_page; ++w) {
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          if (w) text += ' ';
          text += words[x % words.size()];
        }
        page->reset();
        page->bind(1, id).bind(2, p).bind(3, text);
        check(page->run().has_value(), "page");
      }
      ids.push_back(std::move(id));
    }
    check(c.exec("commit").has_value());
    // Runs after the commit, so the side table is built from rows that are already stored.
    check(ensure_document_store(c).has_value(), "side table");
  });
  return ids;
}

}  // namespace tessaly::bench
