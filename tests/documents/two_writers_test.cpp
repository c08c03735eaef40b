// Two processes on one library: while one writes, the other's writes wait
// for it and then succeed, instead of answering "database is locked".
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <thread>

#include "app/schema_additions.h"
#include "documents/facts.h"
#include "documents/import.h"
#include "documents/labels.h"
#include "documents/pages.h"
#include "keys/library_keys.h"
#include "library.h"
#include "store/library.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using testing::Library;

TEST(TwoWriters, EachWriteWaitsForTheOtherProcess) {
  Library lib;
  auto doc = lib.import("a.txt", "a");
  auto gone = lib.import("b.txt", "b");
  // The other process: a second connection to the same library, opened as
  // start-up opens it.
  auto other = open_library(lib.folder(), derive_library_keys(lib.store().keys().master), module_schema_additions());
  ASSERT_TRUE(other) << other.error();

  struct Case {
    const char* what;
    std::function<Status()> write;
  };
  const Case cases[] = {
      // Its transaction reads the document's page rows before it writes.
      {"save_reading",
       [&] {
         return save_reading_pages(lib.store(), doc.id, {"first page", "second"}, "text");
       }},
      {"filing", [&] { return save_filing_record(lib.store(), doc.id, "Title", "Home", "Lease", {}, std::nullopt); }},
      {"labels", [&] { return replace_auto_labels(lib.store(), {"expired"}, {}, std::nullopt); }},
      {"removal", [&] { return delete_document(lib.store(), gone.id); }},
      {"import",
       [&]() -> Status {
         auto r = import_documents(lib.store(), {lib.input("c.txt", "c")});
         if (!r.added.empty()) return ok();
         return fail(r.failed.empty() ? std::string("nothing imported") : r.failed.front().second);
       }},
  };
  for (const auto& c : cases) {
    std::latch holding(1);
    std::thread writer([&] {
      (*other)->with_conn([&](Connection& conn) {
        EXPECT_TRUE(conn.exec("begin immediate; update documents set title = title"));
        holding.count_down();
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(conn.exec("commit"));
      });
    });
    holding.wait();
    auto r = c.write();
    writer.join();
    EXPECT_TRUE(r) << c.what << ": " << r.error();
  }
  EXPECT_EQ(lib.scalar("select title || ' ' || page_count from documents where id = '" + doc.id + "'"), "Title 2");
  EXPECT_EQ(lib.count("select count(*) from documents"), 2);
}

}  // namespace
}  // namespace tessaly
