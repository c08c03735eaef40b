// The AI clients' settings files: what a rewrite makes of each kind of file,
// what it refuses to touch, and the start-up refresh.
#include "ai/client_settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

constexpr const char* kProgram = "/opt/tessaly/tessaly-mcp";

const char* kOnOutput =
    "{\n  \"mcpServers\": {\n    \"tessaly\": {\n      \"command\": \"/opt/tessaly/tessaly-mcp\"\n    }\n  }\n}\n";
const char* kOffOutput = "{\n  \"mcpServers\": {}\n}\n";

// Returns only the permission bits, setuid, setgid and sticky included, so they can be compared
// with octal modes such as 0644; if stat fails it returns 0, which matches no expected mode.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each test gets its own temporary folder, with HOME pointing at a home inside it. dir_ is
// declared before the two ScopedEnv members, and members are built in declaration order, so dir_
// already exists when the constructor builds paths from it.
class ClientSettings : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME is given no value, so the Claude settings path falls back to home/.config, as
  // ClaudeDesktopFollowsXdgConfigHome expects.
  ClientSettings() : home_env_("HOME", (dir_ / "home").string()), config_env_("XDG_CONFIG_HOME", std::nullopt) {
    fs::create_directories(dir_ / "home");
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path cursor() const { return home() / ".cursor" / "mcp.json"; }
  fs::path cursor_backup() const { return home() / ".cursor" / "mcp.json.tessaly-backup"; }
  fs::path claude() const { return home() / ".config" / "Claude" / "claude_desktop_config.json"; }

  // Creates the parent folders, then sets the mode explicitly with chmod, so the permission bits
  // compared later are the ones passed here.
  void put(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    write_text(path, text);
    ::chmod(path.c_str(), mode);
  }

  // These program lookups are passed to the functions under test. One succeeds with kProgram; the
  // other fails with a fixed error that ErrorsComeInTheirOrder compares against.
  static Result<fs::path> program() { return fs::path(kProgram); }
  static Result<fs::path> no_program() {
    return fail("The MCP server is missing at /x/tessaly-mcp. Run `bun run build:mcp`.");
  }

  testing::TempDir dir_;
  testing::ScopedEnv home_env_;
  testing::ScopedEnv config_env_;
};

// Each case starts from a fresh .cursor folder and writes a file only if the case has one. It then
// turns the entry on or off and checks the error prefix, the resulting bytes and mode, and whether
// a backup exists.
TEST_F(ClientSettings, EachKindOfFileTurnedOnAndOff) {
  // The input mixes nested order, a non-ASCII string, a null, an old quorrel entry and an old
  // tessaly entry with args. Turning on replaces the tessaly entry wholesale, dropping its args,
  // and removes quorrel.
  const std::string user =
      R"({"z": [1, {"b": 2, "a": "grüße\n"}], "mcpServers": {"quorrel": {"command": "/old/quorrel-mcp"},)"
      R"( "other": {"command": "x", "args": ["-v"]}, "tessaly": {"command": "/old", "args": ["y"]}}, "a": null})";
  // The user's members stay in their order; only the managed entries change.
  const std::string kept_on =
      "{\n  \"z\": [\n    1,\n    {\n      \"b\": 2,\n      \"a\": \"grüße\\n\"\n    }\n  ],\n"
      "  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\",\n      \"args\": [\n        \"-v\"\n      ]\n"
      "    },\n    \"tessaly\": {\n      \"command\": \"/opt/tessaly/tessaly-mcp\"\n    }\n  },\n  \"a\": null\n}\n";
  // Turning off drops both managed entries and leaves only "other" inside mcpServers.
  const std::string kept_off =
      "{\n  \"z\": [\n    1,\n    {\n      \"b\": 2,\n      \"a\": \"grüße\\n\"\n    }\n  ],\n"
      "  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\",\n      \"args\": [\n        \"-v\"\n      ]\n"
      "    }\n  },\n  \"a\": null\n}\n";
  // The text is 16 bytes and ends inside an object, so the parser reports column 17, just past the
  // last byte.
  const std::string broken = "{\"mcpServers\": {";
  // A lone 0xff byte cannot occur in UTF-8, so the read is refused with its own error rather than
  // a parse error.
  const std::string not_utf8 = "{\"a\": \"\xff\"}";
  const std::string path = cursor().string();

  // In the on case, the white space includes a no-break space, and that file is still treated like
  // a missing one.
  const struct {
    const char* what;
    std::optional<std::string> before;  // none: no file
    bool on;
    std::string error;  // the error's start; empty: succeeds
    std::string after;  // the file afterwards
    // A file the code creates gets 0600; an existing file keeps the 0644 that put gave it.
    mode_t mode;
  } cases[] = {
      {"missing, on", std::nullopt, true, "", kOnOutput, 0600},
      {"missing, off", std::nullopt, false, "", kOffOutput, 0600},
      {"white space, on", " \n\t\u00a0", true, "", kOnOutput, 0644},
      {"white space, off", " \n\t", false, "", kOffOutput, 0644},
      {"extra members and the old entries, on", user, true, "", kept_on, 0644},
      {"extra members and the old entries, off", user, false, "", kept_off, 0644},
      {"broken, on", broken, true,
       "Could not read " + path +
           ": parse error at line 1, column 17: syntax error while parsing object key - unexpected end of input; "
           "expected string literal",
       broken, 0644},
      {"broken, off", broken, false, "Could not read " + path + ": parse error at line 1, column 17", broken, 0644},
      {"not UTF-8, on", not_utf8, true, "Could not read " + path + ": it is not UTF-8 text", not_utf8, 0644},
      {"not UTF-8, off", not_utf8, false, "Could not read " + path + ": it is not UTF-8 text", not_utf8, 0644},
      {"an array, on", "[1]", true, "The settings file isn't a JSON object.", "[1]", 0644},
      {"an array, off", "[1]", false, "The settings file isn't a JSON object.", "[1]", 0644},
      {"mcpServers an array, on", "{\"mcpServers\": []}", true, "mcpServers isn't a JSON object.",
       "{\"mcpServers\": []}", 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the whole folder also removes the last case's backup. It also means the 0700 check
    // below sees a folder the code under test created.
    fs::remove_all(home() / ".cursor");
    if (c.before) put(cursor(), *c.before);
    auto result = install_mcp_client("cursor", c.on, program);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      // ASSERT ends the test instead of reading error() from a result that holds a value.
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().text.starts_with(c.error)) << result.error();
    }
    EXPECT_EQ(read_text(cursor()), c.after);
    EXPECT_EQ(mode_of(cursor()), c.mode);
    // The user's own file is kept when it was rewritten; nothing else is written.
    const bool rewritten = result && c.before;
    EXPECT_EQ(fs::exists(cursor_backup()), rewritten);
    if (rewritten) {
      EXPECT_EQ(read_text(cursor_backup()), *c.before);
      // The backup carries the original's permission bits as well as its bytes.
      EXPECT_EQ(mode_of(cursor_backup()), c.mode);
    }
    // When there was no file, the folder that gets created is private to its owner.
    if (!c.before) EXPECT_EQ(mode_of(cursor().parent_path()), 0700u);
  }
}

// Numbers come back as the user wrote them, and a key given twice stays
// twice; the entry goes where the client looks, the last "mcpServers".
TEST_F(ClientSettings, NumbersAndRepeatedKeysAreKeptAsWritten) {
  // The input holds a value beyond 64-bit range, the exact int64 and uint64 maxima, a trailing
  // zero, a capital exponent and a negative zero. It also has a repeated "dup" key and two
  // "mcpServers" members, the second holding tessaly twice.
  const std::string user =
      R"({"big": 12345678901234567890123, "f": 1.10, "e": 1E5, "neg": -0.0, "i": 9223372036854775807,)"
      R"( "u": 18446744073709551615, "dup": 1, "dup": 2, "mcpServers": {"tessaly": {"command": "/first"}},)"
      R"( "mcpServers": {"tessaly": {"command": "/old"}, "y": [2.50], "tessaly": {}, "quorrel": 1}})";
  put(cursor(), user);
  EXPECT_TRUE(client_has_server_entry("cursor"));
  ASSERT_TRUE(install_mcp_client("cursor", true, program));
  // Only the last mcpServers changes: its two tessaly entries and quorrel become one tessaly entry
  // placed after "y". The first mcpServers, with "/first", stays as written.
  EXPECT_EQ(read_text(cursor()),
            "{\n  \"big\": 12345678901234567890123,\n  \"f\": 1.10,\n  \"e\": 1E5,\n  \"neg\": -0.0,\n"
            "  \"i\": 9223372036854775807,\n  \"u\": 18446744073709551615,\n  \"dup\": 1,\n  \"dup\": 2,\n"
            "  \"mcpServers\": {\n    \"tessaly\": {\n      \"command\": \"/first\"\n    }\n  },\n"
            "  \"mcpServers\": {\n    \"y\": [\n      2.50\n    ],\n    \"tessaly\": {\n"
            "      \"command\": \"/opt/tessaly/tessaly-mcp\"\n    }\n  }\n}\n");
  ASSERT_TRUE(install_mcp_client("cursor", false, program));
  EXPECT_FALSE(client_has_server_entry("cursor")) << "the earlier \"mcpServers\" is not the one read";
  EXPECT_NE(read_text(cursor()).find("\"command\": \"/first\""), std::string::npos);
}

// The settings file is a relative symlink. Turning on writes through it to the target, keeps the
// link and the target's 0640 mode, and puts the target's old text in the backup beside the link.
TEST_F(ClientSettings, ALinkIsReplacedAtItsTarget) {
  fs::path target = dir_ / "dotfiles" / "cursor.json";
  put(target, "{\"theme\": \"dark\"}", 0640);
  fs::create_directories(cursor().parent_path());
  // The link lives in dir_/home/.cursor, so "../../" climbs back to dir_.
  fs::create_symlink("../../dotfiles/cursor.json", cursor());

  ASSERT_TRUE(install_mcp_client("cursor", true, program));
  EXPECT_TRUE(fs::is_symlink(cursor()));
  EXPECT_EQ(read_text(target), std::string("{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"tessaly\": {\n"
                                           "      \"command\": \"") +
                                   kProgram + "\"\n    }\n  }\n}\n");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(read_text(cursor_backup()), "{\"theme\": \"dark\"}");
}

TEST_F(ClientSettings, TheBackupKeepsTheUsersOwnFileAndUnchangedBytesAreNotWritten) {
  put(cursor(), "{\"mine\": true}");
  ASSERT_TRUE(install_mcp_client("cursor", true, program));
  ASSERT_TRUE(install_mcp_client("cursor", false, program));
  // Turning off after on leaves an empty mcpServers member in place.
  EXPECT_EQ(read_text(cursor()), "{\n  \"mine\": true,\n  \"mcpServers\": {}\n}\n");
  EXPECT_EQ(read_text(cursor_backup()), "{\"mine\": true}") << "a later rewrite leaves the first backup";

  // The same bytes again: no new file replaces the old one.
  fs::remove(cursor_backup());
  struct stat before {};
  ::stat(cursor().c_str(), &before);
  ASSERT_TRUE(install_mcp_client("cursor", false, program));
  struct stat after {};
  ::stat(cursor().c_str(), &after);
  // An unchanged inode shows the file was not replaced. The missing backup shows that the
  // unchanged write did not make a new one either.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(fs::exists(cursor_backup()));
}

TEST_F(ClientSettings, FilesThatCannotBeReadAreLeftAlone) {
  // 4 << 20 is 4,194,304 spaces; with "{}" the file is two bytes over the 4 MiB limit.
  put(cursor(), std::string(4 << 20, ' ') + "{}");
  EXPECT_EQ(install_mcp_client("cursor", true, program).error(),
            "Could not read " + cursor().string() + ": it is larger than 4 MiB");
  // 100,000 nested arrays are refused as too deep, not parsed.
  put(cursor(), "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_EQ(install_mcp_client("cursor", true, program).error(),
            "Could not read " + cursor().string() + ": it is nested too deeply");
  fs::remove(cursor());
  // A folder now stands where the settings file should be.
  fs::create_directories(cursor());
  EXPECT_EQ(install_mcp_client("cursor", true, program).error(),
            "Could not read " + cursor().string() + ": it is not a regular file");
  // None of the three refused files produced a backup.
  EXPECT_FALSE(fs::exists(cursor_backup()));
}

TEST_F(ClientSettings, ErrorsComeInTheirOrder) {
  // A broken file is reported before a missing program; a missing program
  // only matters when turning on.
  put(claude(), "{");
  EXPECT_TRUE(install_mcp_client("claude-desktop", true, no_program).error().text.starts_with("Could not read"));
  put(claude(), "{}");
  EXPECT_EQ(install_mcp_client("claude-desktop", true, no_program).error(), no_program().error());
  // Turning off never asks for the program, so it succeeds and rewrites "{}" into the off output.
  EXPECT_TRUE(install_mcp_client("claude-desktop", false, no_program));
  EXPECT_EQ(read_text(claude()), kOffOutput);

  EXPECT_EQ(install_mcp_client("vscode", true, program).error(), "Tessaly can't set up vscode by itself.");
  // Unset, empty and relative HOME all count as no home. vscode gets "No home folder" here but the
  // unsupported-client error above, so the home check comes first.
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/home")}) {
    testing::ScopedEnv env("HOME", home);
    EXPECT_EQ(install_mcp_client("vscode", true, program).error(), "No home folder");
    // Without a home, no entry is reported for cursor either.
    EXPECT_FALSE(client_has_server_entry("cursor"));
  }
}

TEST_F(ClientSettings, ClaudeDesktopFollowsXdgConfigHome) {
  EXPECT_EQ(mcp_client_config_path("claude-desktop").value(), claude());
  {
    testing::ScopedEnv env("XDG_CONFIG_HOME", (dir_ / "config").string());
    EXPECT_EQ(mcp_client_config_path("claude-desktop").value(), dir_ / "config/Claude/claude_desktop_config.json");
  }
  // A relative XDG_CONFIG_HOME is ignored, and the path falls back under home/.config.
  testing::ScopedEnv env("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(mcp_client_config_path("claude-desktop").value(), claude());
  // Cursor's path never depends on XDG_CONFIG_HOME.
  EXPECT_EQ(mcp_client_config_path("cursor").value(), cursor());
}

TEST_F(ClientSettings, SetupReportsEntriesAndTheProgram) {
  // A tessaly key counts as an entry even when its value is null. A blank cursor file counts as
  // having none.
  put(claude(), "{\"mcpServers\": {\"tessaly\": null}}");
  put(cursor(), "  ");
  EXPECT_EQ(mcp_setup_status(program).dump(),
            std::string(R"({"claudeDesktop":true,"cursor":false,"server":")") + kProgram + "\"}");
  put(cursor(), "{\"mcpServers\": {\"tessaly\": {}}");  // broken
  put(claude(), "{\"mcpServers\": {\"quorrel\": {}}}");
  // A failed lookup reports server as null. A broken file reports false, and so does a file
  // holding only the quorrel entry.
  EXPECT_EQ(mcp_setup_status(no_program).dump(), R"({"claudeDesktop":false,"cursor":false,"server":null})");
}

// Refresh rewrites a file when tessaly points at a different program or a quorrel entry is
// present. A path that differs only in slashes and "." counts as the same program. A non-text
// command, no managed entry, blank text or a broken file leaves the bytes alone.
TEST_F(ClientSettings, RefreshRewritesOnlyEntriesThatNeedIt) {
  const struct {
    const char* what;
    std::string before;
    bool rewritten;
  } cases[] = {
      {"the program, written another way", R"({"mcpServers":{"tessaly":{"command":"/opt//tessaly/./tessaly-mcp/"}}})",
       false},
      {"another program", R"({"mcpServers":{"tessaly":{"command":"/Applications/tessaly-mcp"}}})", true},
      {"only the previous edition's entry", R"({"mcpServers":{"quorrel":{"command":"/q"}}})", true},
      {"the right program beside the previous edition's entry",
       R"({"mcpServers":{"quorrel":{},"tessaly":{"command":"/opt/tessaly/tessaly-mcp"}}})", true},
      {"a command that is no text", R"({"mcpServers":{"tessaly":{"command":5}}})", false},
      {"neither entry", R"({"mcpServers":{"other":{"command":"/x"}}})", false},
      {"no settings to speak of", "  ", false},
      {"broken", R"({"mcpServers":{"quorrel":{})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home() / ".cursor");
    put(cursor(), c.before);
    refresh_mcp_clients(program);
    // Every rewritten file ends up exactly as the on output, with quorrel gone.
    EXPECT_EQ(read_text(cursor()), c.rewritten ? kOnOutput : c.before);
    EXPECT_EQ(fs::exists(cursor_backup()), c.rewritten);
  }
  // Without the program nothing is rewritten, and no client is ever added.
  put(cursor(), R"({"mcpServers":{"quorrel":{}}})");
  // A failed program lookup stops refresh from touching even a file that holds only the quorrel
  // entry.
  refresh_mcp_clients(no_program);
  EXPECT_EQ(read_text(cursor()), R"({"mcpServers":{"quorrel":{}}})");
  fs::remove_all(home() / ".cursor");
  // With no settings files present, refresh creates none for either client.
  refresh_mcp_clients(program);
  EXPECT_FALSE(fs::exists(cursor()));
  EXPECT_FALSE(fs::exists(claude()));
}

// Repeated or trailing separators, inner "." parts and a leading "//" make no difference. ".." is
// not resolved, a relative path never matches an absolute one, "./a" differs from "a", and case
// counts.
TEST(SamePathComponents, SeparatorsAndDotsMakeNoDifference) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/a/b", "/a//b/", true}, {"/a/./b/.", "/a/b", true}, {"/a/../b", "/b", false}, {"a/b", "/a/b", false},
      {"./a", "a", false},      {"/a/b", "/a/b/c", false},  {"/a/B", "/a/b", false},  {"//a", "/a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace tessaly
