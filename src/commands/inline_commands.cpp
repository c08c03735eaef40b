// Six small commands: the local model server (memory size, whether it is
// installed, starting it) and three plain writes of planning and cloud data.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "commands/command_groups.h"
#include "core/random.h"
#include "core/text.h"
#include "store/sqlite.h"

extern char** environ;

namespace tessaly {

// One paper of an event as the front end sends it. Its id is never stored:
// every stored paper gets a new one.
struct Paper {
  std::string id;
  std::string name;
  std::optional<std::string> document_id;
};

template <>
struct RecordFields<Paper> {
  static constexpr std::string_view name = "Paper";
  static constexpr auto fields = std::tuple(field_with_default("id", &Paper::id), field("name", &Paper::name),
                                            field("documentId", &Paper::document_id));
};

namespace {

// Whole gibibytes of physical memory; 16 when the system does not say.
std::uint64_t memory_gibibytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 16;
  return (static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)) >> 30;
}

// The first executable regular file of that name in a PATH folder. Relative
// PATH entries (and the empty one, meaning the working folder) are skipped:
// what runs must not depend on where the application was started from.
std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / program;
      struct stat st{};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Starts `ollama serve` in a session of its own, without waiting for it. Its
// standard input and output go to /dev/null: the output of a shell may be a
// protocol stream (the headless shell's), which a server's log must not
// enter. A thread of its own reaps it when it ends, so no zombie is left.
Status start_model_server() {
  auto program = find_on_path("ollama");
  if (!program) return fail(std::strerror(ENOENT));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::string path = program->string();
  std::array<char*, 3> argv{const_cast<char*>("ollama"), const_cast<char*>("serve"), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail(std::strerror(error));

  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

bool known_opportunity_status(std::string_view status) {
  return status == "new" || status == "kept" || status == "done" || status == "dismissed";
}

Status replace_event_papers(Connection& conn, const std::string& key, const std::vector<Paper>& papers) {
  auto transaction = Transaction::begin(conn);
  if (!transaction) return fail(std::move(transaction.error()));
  auto removed = conn.prepare("delete from event_papers where event_key = ?1");
  if (!removed) return fail(std::move(removed.error()));
  if (auto done = removed->bind(1, key).run(); !done) return done;

  auto insert = conn.prepare(
      "insert into event_papers (id, event_key, name, document_id, sort) values (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return fail(std::move(insert.error()));
  for (std::size_t position = 0; position < papers.size(); ++position) {
    const std::string_view name = text::trim_view(papers[position].name);
    if (name.empty()) continue;  // the position still counts, so sort keeps the front end's order
    insert->reset();
    insert->bind(1, new_uuid())
        .bind(2, key)
        .bind(3, name)
        .bind(4, papers[position].document_id)
        .bind(5, static_cast<std::int64_t>(position));
    if (auto done = insert->run(); !done) return done;
  }
  return transaction->commit();
}

}  // namespace

void register_inline_commands(CommandTable& table) {
  table.add("mac_memory_gb", needs::nothing, no_args, []() -> Result<std::uint64_t> { return memory_gibibytes(); });

  table.add("ollama_installed", needs::nothing, no_args,
            []() -> Result<bool> { return find_on_path("ollama").has_value(); });

  table.add("open_ollama", needs::nothing, no_args, []() -> Status { return start_model_server(); });

  table.add("set_event_papers", needs::store, args(arg::text("key"), arg::record_list<Paper>("papers")),
            [](Store& store, std::string key, std::vector<Paper> papers) -> Status {
              return store.with_conn([&](Connection& conn) { return replace_event_papers(conn, key, papers); });
            });

  table.add("set_opportunity_status", needs::store, args(arg::text("key"), arg::text("status")),
            [](Store& store, std::string key, std::string status) -> Status {
              return store.with_conn([&](Connection& conn) -> Status {
                if (!known_opportunity_status(status)) return fail("Unknown status: " + status);
                auto update = conn.prepare("update opportunities set status = ?2 where key = ?1");
                if (!update) return fail(std::move(update.error()));
                return update->bind(1, key).bind(2, status).run();
              });
            });

  table.add("cloud_set_new_documents", needs::store, args(arg::flag("on")), [](Store& store, bool on) -> Status {
    return store.with_conn([&](Connection& conn) -> Status {
      auto update = conn.prepare("update cloud_account set new_documents = ?1");
      if (!update) return fail(std::move(update.error()));
      return update->bind(1, static_cast<std::int64_t>(on ? 1 : 0)).run();
    });
  });
}

}  // namespace tessaly
