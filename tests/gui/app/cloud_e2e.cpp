// Cloud sync end to end in two real windows: two libraries, each its own
// process with its own home, keyring and library folder, synced through one
// stand-in cloud on this computer (tests/e2e/fake_cloud.py; the vendor's
// database and storage emulators need Java). Each window is driven as a
// person would: Settings → Cloud sync takes the project's four values, the
// sign-in goes through the native sign-in page opened in "the browser" (a
// script that posts the test's token, tests/e2e/fake_browser.py), and the
// first library becomes the cloud library. The second joins it with the
// first's recovery key and restarts. A paper dropped on the first stays on
// the first; a paper added in a browser (its sealed file and an Import
// change, as another client writes them) reaches both under its name and is
// read and found on each. Two changes sealed with the record key are
// applied once on each window: a rename, whose title a later rename on the
// first is not overwritten by, and a folder rename that is skipped, its
// reason told in the window.
//
// One process plays the cloud's owner: it starts the stand-in and runs
// itself twice (TESSALY_E2E_ROLE first and second), each under
// with_keyring.sh on the owner's virtual display; a window that crashes
// prints its stacks. The two windows hand each other what a person would
// carry between two computers (the recovery key) and the moments to go on
// as files in a shared folder (TESSALY_E2E_WORK).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "window_checks.h"
#include "window_papers.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::window_test;

namespace {

// How long a step that waits on a sync pass may take: generous, since two
// windows share a machine that may have two cores; a passing run never
// waits it out.
constexpr auto kStep = 60s;
// How long the join may take to restart the window.
constexpr auto kRestart = 30s;

const std::string kIdToken = "ann|ann@example.com";

fs::path work() { return env("TESSALY_E2E_WORK"); }
std::string role() { return env("TESSALY_E2E_ROLE"); }

void shot(Page& page, const std::string& name) {
  if (!env("TESSALY_E2E_SHOTS").empty())
    page.screenshot(fs::path(env("TESSALY_E2E_SHOTS")) / (role() + "-" + name + ".png"));
}

// Runs argv, standard input and output from and to files when named; its
// process id, or 0.
pid_t spawn(std::vector<std::string> args, const fs::path& in = {}, const fs::path& out = {}, bool own_group = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return status == 0 ? pid : 0;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stand-in cloud over plain HTTP, as another client of the person's
// project reaches it.
struct CloudAnswer {
  int status = 0;
  std::string body;
};

CloudAnswer cloud(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& token = "") {
  std::string origin = env("TESSALY_TEST_CLOUD");
  int port = std::atoi(origin.substr(origin.rfind(':') + 1).c_str());
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    if (fd >= 0) close(fd);
    return {};
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[8192];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  auto start = answer.find("\r\n\r\n");
  if (start == std::string::npos || answer.size() < 12) return {};
  return {std::atoi(answer.substr(9, 3).c_str()), answer.substr(start + 4)};
}

std::string cloud_token() {
  auto found = nlohmann::json::parse(cloud("POST", "/signin", nlohmann::json{{"idToken", kIdToken}}.dump()).body,
                                     nullptr, false);
  return found.is_object() ? found.value("token", "") : "";
}

nlohmann::json shelf(const std::string& name) {
  return nlohmann::json::parse(cloud("GET", "/v1/" + name, "", cloud_token()).body, nullptr, false);
}

bool holds(const std::string& name, const std::string& id) {
  auto ids = shelf(name);
  return ids.is_array() && std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Seals a file with the key of the recovery key (the record key for a
// change, the file key for a document's file), as another client of the
// cloud library does, and puts it on the shelf.
bool put_sealed(const std::string& shelf, const std::string& id, const std::string& which, const std::string& code,
                const fs::path& plain) {
  fs::path sealed = work() / (shelf + "-" + id + ".sealed");
  pid_t pid = spawn({env("TESSALY_SEAL_TOOL"), "seal", which, code}, plain, sealed);
  int status = 1;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || status != 0) return false;
  return cloud("PUT", "/v1/" + shelf + "/" + id, read_file(sealed), cloud_token()).status == 204;
}

// A change as another client of the cloud library writes it: sealed with the
// record key of the recovery key, put on the edits shelf.
bool put_edit(const std::string& id, const std::string& code, nlohmann::json edit) {
  edit["n"] = "edit-" + id + "-" + std::to_string(getpid());
  fs::path plain = work() / (id + ".json");
  std::ofstream(plain) << edit.dump();
  return put_sealed("edits", id, "record", code, plain);
}

// A paper added in a browser: its file sealed with the file key, and the
// Import change that names it.
const std::string kBrowserPaper = "0f8fad5b-d9cb-469f-a165-70867728950e";

bool put_browser_paper(const std::string& code) {
  fs::path lease = work() / "browser-lease.pdf";
  make_text_pdf(lease, {{"Flat lease", "Riverside 12", "Rent 950 EUR"}});
  return put_sealed("files", kBrowserPaper, "file", code, lease) &&
         put_edit("add-lease", code, {{"op", "import"}, {"id", kBrowserPaper}, {"fileName", "Lease 2024.pdf"}});
}

// What one window tells the other: a file appears in the shared folder whole.
void tell(const std::string& name, const std::string& text = "") {
  fs::path part = work() / (name + ".part");
  std::ofstream(part) << text;
  fs::rename(part, work() / name);
}

// Waits for the other window's word, keeping this one's main loop turning;
// nothing when the other window has ended without giving it.
std::optional<std::string> hear(const std::string& name, std::chrono::milliseconds limit = 120s) {
  fs::path other = work() / ((role() == "first" ? "second" : "first") + std::string("-ended"));
  spin_until([&] { return fs::exists(work() / name) || fs::exists(other); }, limit);
  if (!fs::exists(work() / name)) return std::nullopt;
  return read_file(work() / name);
}

// The text of a JSON string the page answered, or "".
std::string text_of(const std::string& answer) {
  auto value = nlohmann::json::parse(answer, nullptr, false);
  return value.is_string() ? value.get<std::string>() : "";
}

void go(Page& page, const std::string& screen) {
  page.click("[data-nav=\"" + screen + "\"]");
  page.wait("document.querySelector('main[data-screen=\"" + screen + "\"]')");
}

// Clicks the button labelled label inside scope once it is there and enabled.
bool press(Page& page, const std::string& scope, const std::string& label, std::chrono::milliseconds limit = kStep) {
  std::string button = "[...document.querySelectorAll(" + js(scope + " button") +
                       ")].find(b => b.textContent.trim() === " + js(label) + " && !b.disabled)";
  return page.wait(button, limit) && page.eval("(" + button + ").click(); return true;") == "true";
}

bool shows_notice(Page& page, const std::string& text, std::chrono::milliseconds limit = kStep) {
  return page.wait("[...document.querySelectorAll('.notice-text')].some(n => n.textContent === " + js(text) + ")",
                   limit);
}

std::string row_of(const std::string& id) { return "document.querySelector('.doc-row[data-document=" + js(id) + "]')"; }

// The document's title in the list, or where the window is instead.
std::string title_of(Page& page, const std::string& id) {
  return page.eval(
      "return " + row_of(id) +
      "?.querySelector('.doc-title')?.textContent ?? ['no row; screen', "
      "document.querySelector('main')?.dataset.screen, document.querySelector('.cloud-status')?.textContent, "
      "[...document.querySelectorAll('.doc-row')].map(r => r.dataset.document + ' ' + r.dataset.status)];");
}

// Settings → Cloud sync says so, and nothing is left to send up.
const std::string up_to_date =
    "document.querySelector('.cloud-status')?.textContent === 'Up to date' && "
    "(await window.__TESSALY__.invoke('cloud_plan', {})).upload.length === 0";

// Settings → Cloud sync: the project's four values, then the sign-in in
// the browser. The person's answer comes back through the sign-in page.
void sign_in(Page& page) {
  go(page, "settings");
  page.wait("document.querySelector('.cloud-project-form')");
  for (auto [field, value] : {std::pair{"apiKey", "test-api-key"}, std::pair{"authDomain", "test.example"},
                              std::pair{"projectId", "tessaly-test"}, std::pair{"appId", "1:1:web:1"}})
    page.type("input[name=" + std::string(field) + "]", value);
  check(press(page, ".cloud-project-form", "Save project"), role() + ": the cloud project is saved");
  check(press(page, ".cloud-section", "Sign in…"), role() + ": the window offers to sign in");
  check(press(page, "[role=dialog]", "Continue with Google"), role() + ": the sign-in starts in the browser");
}

// 1. The first library becomes the cloud library, and a paper goes up.
void first(GtkShell& shell, Page& page) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')"), "first: a new library opens");
  sign_in(page);
  check(shows_notice(page, "Your library is now your cloud library."), "first: the library becomes the cloud library");
  check(page.wait("document.querySelector('.cloud-section')?.textContent.includes('Connected as ann@example.com')"),
        "first: the window shows the account");

  go(page, "documents");
  make_text_pdf(work() / "receipt.pdf", {{"Riverside Hardware", "Invoice 4711", "Total 42 EUR"}});
  shell.emit("file-drop", {{"paths", {(work() / "receipt.pdf").string()}}});
  check(page.wait("document.querySelector('.doc-row')?.dataset.status === 'read'", kStep), "first: the paper is read");
  std::string id = text_of(page.eval("return document.querySelector('.doc-row')?.dataset.document;"));

  // The pass after the change sends it up, sealed.
  bool up = spin_until([&] { return holds("files", id) && holds("records", id) && holds("library", "check"); }, kStep);
  check(up, "first: the paper, its record and the library check go up", shelf("files").dump());
  auto file = cloud("GET", "/v1/files/" + id, "", cloud_token()).body;
  auto record = cloud("GET", "/v1/records/" + id, "", cloud_token()).body;
  check(file.starts_with("TSLY") && record.starts_with("TSLY") && file.find("4711") == std::string::npos &&
            record.find("4711") == std::string::npos,
        "first: only sealed bytes are in the cloud");

  // The recovery key, as the person reads it off Settings for the other computer.
  go(page, "settings");
  page.click("#show-recovery");
  page.wait("document.querySelector('#recovery-key-text span')");
  std::string code = text_of(
      page.eval("return [...document.querySelectorAll('#recovery-key-text span')].map(s => s.textContent).join('-');"));
  tell("document", id);
  tell("code", code);

  // 3. A paper added in a browser, once the second window has joined,
  // arrives here under its name.
  check(hear("second-joined").has_value(), "first: the second window has joined");
  check(put_browser_paper(code), "first: a browser's paper waits in the cloud");
  tell("browser-paper");
  check(press(page, ".cloud-section", "Sync now"), "first: sync now for the browser's paper");
  go(page, "documents");
  check(page.wait(row_of(kBrowserPaper) + "?.dataset.status === 'read'", kStep),
        "first: the browser's paper arrives and is read", title_of(page, kBrowserPaper));
  check(title_of(page, kBrowserPaper) == "\"Lease 2024\"", "first: it keeps its name", title_of(page, kBrowserPaper));

  // 4. Changes from another client, once the second window has the browser's paper.
  check(hear("second-has-it").has_value(), "first: the second window has the browser's paper");
  check(put_edit("rename", code, {{"op", "rename_document"}, {"id", kBrowserPaper}, {"title", "Signed lease"}}) &&
            put_edit("folder", code, {{"op", "rename_folder"}, {"area", "Home"}, {"from", "Attic"}, {"to", "Loft"}}),
        "first: two sealed changes wait in the cloud");
  go(page, "settings");
  check(press(page, ".cloud-section", "Sync now"), "first: sync now");
  go(page, "documents");
  check(page.wait(row_of(kBrowserPaper) + "?.querySelector('.doc-title')?.textContent === 'Signed lease'", kStep),
        "first: the rename from the cloud is applied", title_of(page, kBrowserPaper));
  check(shows_notice(page, "A change from the cloud was skipped: No folder Home › Attic."),
        "first: the skipped change says why");
  shot(page, "edits-applied");

  // Renamed here afterwards; another pass does not apply the cloud's rename again.
  page.eval("(" + row_of(kBrowserPaper) + ").querySelector('.doc-main').click(); return 1;");
  check(press(page, ".document-head", "Rename"), "first: the document can be renamed");
  page.type(".document-head form.rename input", "Lease 2024, signed");
  press(page, ".document-head form.rename", "Save");
  check(page.wait("document.querySelector('#document-title')?.textContent === 'Lease 2024, signed'"),
        "first: renamed here");
  go(page, "settings");
  check(press(page, ".cloud-section", "Sync now"), "first: sync now again");
  // The pass has run once the new title has gone up.
  check(page.wait(up_to_date, kStep), "first: the pass ends up to date", page.text(".cloud-status"));
  go(page, "documents");
  check(page.wait(row_of(kBrowserPaper) + "?.querySelector('.doc-title')?.textContent === 'Lease 2024, signed'"),
        "first: a change from the cloud is applied once", title_of(page, kBrowserPaper));
  auto edits = shelf("edits");
  check(edits == nlohmann::json({"folder", "rename"}) && shelf("acks").size() == 2,
        "first: the changes stay in the cloud for the second window", edits.dump());
  tell("first-applied");
}

// 2. The second library joins with the first's recovery key, and restarts.
void second(Page& page) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')"), "second: a new library opens");
  std::string code = hear("code").value_or("");
  check(!code.empty(), "second: the first window's recovery key is at hand");
  sign_in(page);
  check(page.wait("document.querySelector('[role=dialog]')?.getAttribute('aria-label') === 'Join your cloud library'",
                  kStep),
        "second: a cloud library of other keys is offered to join");
  page.type("[role=dialog] input.mono", code);
  shot(page, "join");
  setenv("TESSALY_E2E_PHASE", "joined", 1);
  carry_tally();
  press(page, "[role=dialog]", "Join and restart");
  // The join restarts the process; a refusal stays on screen instead.
  page.wait("false", kRestart);
  check(false, "second: the join restarts the window", page.text("[role=dialog] .error"));
}

// 2b. After the restart: the first's paper stays on the first; the
// browser's paper arrives, is read and found.
void joined(Page& page) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')"), "second: the joined library opens");
  std::string id = hear("document").value_or("");
  go(page, "settings");
  check(press(page, ".cloud-section", "Sync now"), "second: sync now");
  check(page.wait(up_to_date, kStep), "second: the window is up to date with the cloud", page.text(".cloud-status"));
  page.eval("document.getElementById('cloud').scrollIntoView(); return 1;");
  shot(page, "joined");
  std::string here = page.eval("return (await window.__TESSALY__.invoke('list_documents', {})).map(d => d.id);");
  check(here == "[]", "second: the first's paper is not brought here", here);
  check(holds("files", id) && holds("records", id), "second: the first's paper stays in the cloud");
  tell("second-joined");

  check(hear("browser-paper").has_value(), "second: a browser's paper waits in the cloud");
  check(press(page, ".cloud-section", "Sync now"), "second: sync now for the browser's paper");
  go(page, "documents");
  check(page.wait(row_of(kBrowserPaper) + "?.dataset.status === 'read'", 60s),
        "second: the browser's paper arrives and is read here",
        page.eval("return document.querySelector('.doc-list')?.textContent ?? null;"));
  check(title_of(page, kBrowserPaper) == "\"Lease 2024\"", "second: it keeps its name", title_of(page, kBrowserPaper));
  check(page.eval("return " + row_of(id) + " === null;") == "true", "second: still without the first's paper");
  page.type("#global-search", "Riverside");
  check(page.wait("document.querySelector('.hit')?.dataset.hit === " + js(kBrowserPaper)), "second: search finds it");
  // A pass asked for now takes the place of one still due after the reading,
  // so the first window's changes wait for the one asked for below.
  go(page, "settings");
  check(press(page, ".cloud-section", "Sync now"), "second: sync now");
  check(page.wait(up_to_date, kStep), "second: the window is up to date with the cloud", page.text(".cloud-status"));
  tell("second-has-it");

  check(hear("first-applied").has_value(), "second: the first window applied the changes");
  check(press(page, ".cloud-section", "Sync now"), "second: sync now again");
  check(shows_notice(page, "A change from the cloud was skipped: No folder Home › Attic."),
        "second: the skipped change says why");
  go(page, "documents");
  check(page.wait(row_of(kBrowserPaper) + "?.querySelector('.doc-title')?.textContent === 'Signed lease'", kStep),
        "second: the rename from the cloud is applied", title_of(page, kBrowserPaper));
  check(spin_until([] { return shelf("edits").empty() && shelf("acks").empty(); }, kStep),
        "second: applied on both, the changes leave the cloud", shelf("edits").dump());
}

// A window that hands a web address to the system opens it in the stand-in
// browser.
void install_browser() {
  fs::path apps = fs::path(env("XDG_DATA_HOME")) / "applications";
  fs::create_directories(apps);
  std::ofstream(apps / "tessaly-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
      << "Exec=/usr/bin/python3 \"" << TESSALY_SOURCE_DIR << "/tests/e2e/fake_browser.py\" %u\n"
      << "MimeType=x-scheme-handler/http;\n";
  fs::create_directories(env("XDG_CONFIG_HOME"));
  std::ofstream(fs::path(env("XDG_CONFIG_HOME")) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=tessaly-test-browser.desktop\n";
}

int window(int argc, char** argv) {
  if (env("TESSALY_E2E_PHASE").empty()) install_browser();
  if (!start_window_process(argc, argv)) return 1;
  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application&) {
    if (role() == "first")
      first(shell, page);
    else if (env("TESSALY_E2E_PHASE").empty())
      second(page);
    else
      joined(page);
  };
  int status = app.run(argc, argv);
  tell(role() + "-ended");
  return finish_run(status);
}

// The owner of the run: the stand-in cloud, then both windows side by side.
int owner() {
  fs::path folder = fresh_library_folder("tessaly-cloud-e2e");
  if (folder.empty()) return 1;
  setenv("TESSALY_E2E_WORK", folder.c_str(), 1);
  fs::path ready = folder / "fake-cloud.out";
  pid_t server =
      spawn({"/usr/bin/python3", "-u", std::string(TESSALY_SOURCE_DIR) + "/tests/e2e/fake_cloud.py"}, {}, ready);
  std::string port;
  spin_until(
      [&] {
        std::ifstream in(ready);
        std::string word;
        return in >> word >> port && word == "listening";
      },
      10s);
  check(server > 0 && !port.empty(), "the stand-in cloud listens");
  setenv("TESSALY_TEST_CLOUD", ("http://127.0.0.1:" + port).c_str(), 1);
  setenv("TESSALY_E2E_ID_TOKEN", kIdToken.c_str(), 1);

  std::error_code ec;
  std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  std::vector<std::pair<std::string, pid_t>> windows;
  for (std::string name : {"first", "second"})
    windows.emplace_back(name, spawn({std::string(TESSALY_SOURCE_DIR) + "/tests/secrets/with_keyring.sh",
                                      "/usr/bin/env", "DISPLAY=" + env("DISPLAY"), "TESSALY_E2E_ROLE=" + name,
                                      "TESSALY_DIR=" + (folder / name / "library").string(),
                                      std::string(TESSALY_SOURCE_DIR) + "/tests/gui/with_core_dump.sh", self},
                                     {}, {}, true));
  // Each window waits for the other within its own limits; this is the
  // backstop for one that hangs.
  auto end = std::chrono::steady_clock::now() + 200s;
  for (auto& [name, pid] : windows) {
    int status = 1;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < end) {
      ended = pid > 0 && waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(100ms);
    }
    if (!ended && pid > 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    check(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0, "the " + name + " window's run passes");
  }
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  fs::remove_all(folder, ec);
  return finish_run(0);
}

}  // namespace

int main(int argc, char** argv) { return role().empty() ? owner() : window(argc, argv); }
