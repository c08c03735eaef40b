// The libraries tests open are the libraries users run: start-up with the
// application's own hooks and the test fixture end with the same schema.
#include <gtest/gtest.h>

#include "app/application.h"
#include "documents/library.h"
#include "support/memory_store.h"
#include "store/columns.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

std::vector<std::pair<std::string, std::string>> schema_of(Store& store) {
  return store.with_conn([](Connection& conn) {
    auto stmt = conn.prepare(
        "select type || ' ' || name, coalesce(sql, '') from sqlite_master where name not like 'sqlite_%' order by 1");
    EXPECT_TRUE(stmt.has_value());
    return collect_text_pairs(*stmt).value();
  });
}

TEST(StartupSchema, StartUpAndTheTestLibraryHaveTheSameSchema) {
  testing::TempDir dir;
  testing::ScopedEnv library("TESSALY_DIR", (dir / "library").string());
  MemoryCredentialStore credentials;
  StartupOptions options;
  options.credentials = &credentials;
  options.hooks = application_hooks();
  options.hooks.start_ai_bridge = nullptr;  // no socket needed to read a schema
  auto started = start_library(options);
  ASSERT_TRUE(started) << started.error();
  auto* opened = std::get_if<OpenedLibrary>(&*started);
  ASSERT_TRUE(opened);

  testing::Library fixture;
  const auto from_startup = schema_of(*opened->store);
  EXPECT_GT(from_startup.size(), 30u);
  EXPECT_EQ(schema_of(fixture.store()), from_startup);
}

}  // namespace
}  // namespace tessaly
