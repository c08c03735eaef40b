// The assistant end to end in the real window, against a stand-in for a
// local model server (tests/e2e/fake_ollama.py) on 127.0.0.1:11434 that
// answers from canned JSON found by the document's text. A scanned letter and
// a lease are imported and read; the assistant files them, the first answer
// being garbage and asked for again; the lease is filed by its suggestion
// with one click, its facts wait for review, the old letter is labelled
// expired, a contact is found, a date is proposed and added to the calendar
// and an opportunity dismissed. The application restarts while a document is
// being filed and the pass goes on after it; a question in the chat is
// answered from the library's search, its citation opening the lease at the
// cited page; then the server goes away and the window says so, storing
// nothing.
//
// The run crosses a restart of the process; TESSALY_E2E_PHASE tells each
// start where it is.
#include <arpa/inet.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "window_checks.h"
#include "window_papers.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::window_test;

namespace {

fs::path work() { return fs::path(env("TESSALY_DIR")).parent_path(); }

// A picture of the window, kept when TESSALY_E2E_SHOTS names a folder.
void shot(Page& page, const std::string& name) {
  if (!env("TESSALY_E2E_SHOTS").empty()) page.screenshot(fs::path(env("TESSALY_E2E_SHOTS")) / (name + ".png"));
}

// What the stand-in answers: filing, labels and people for each paper, keyed
// by a word of its text and the name of the answer's shape.
nlohmann::json canned_answers() {
  using nlohmann::json;
  auto people = [](json found, json opportunities) {
    return json{{"people", found}, {"opportunities", opportunities}};
  };
  auto organisation = [](const std::string& name, const std::string& role, const std::string& category) {
    return json{{"name", name},         {"kind", "organisation"},  {"role", role},
                {"category", category}, {"organisation", nullptr}, {"phone", nullptr},
                {"email", nullptr},     {"address", nullptr},      {"idNumber", nullptr},
                {"pages", {1}}};
  };
  return json::array({
      // A question in the chat: first the library is searched, then, with
      // what the search found, the answer cites the page.
      {{"when", {"How much is the deposit", "\"role\":\"tool\""}}, {"answer", "The deposit is 1200 EUR [D1 p. 2]."}},
      {{"when", {"How much is the deposit"}},
       {"answer", {{"tool_calls", {{{"name", "search"}, {"arguments", {{"query", "deposit"}}}}}}}}},
      {{"when", {"RESIDENCE", "\"suggestion\""}},
       {"answer",
        {{"title", "Residence card"},
         {"area", "Identity"},
         {"docType", "residence card"},
         {"facts", {{{"label", "Expiry date"}, {"value", "2019-05-01"}, {"page", 1}}}},
         {"suggestion",
          {{"area", "Identity"},
           {"folder", "Residence"},
           {"confidence", "medium"},
           {"reason", "An identity paper."}}}}}},
      {{"when", {"Tenancy agreement", "\"suggestion\""}},
       {"answer",
        {{"title", "Lease agreement"},
         {"area", "Home"},
         {"docType", "lease"},
         {"facts",
          {{{"label", "Lease end date"}, {"value", "2031-02-28"}, {"page", 1}},
           {{"label", "Deposit"}, {"value", "1200 EUR"}, {"page", 2}}}},
         {"suggestion",
          {{"area", "Home"}, {"folder", "Lease"}, {"confidence", "high"}, {"reason", "A tenancy agreement."}}}}}},
      {{"when", {"Insurance", "\"suggestion\""}},
       {"answer",
        {{"title", "Home insurance"},
         {"area", "Home"},
         {"docType", "policy"},
         {"facts", json::array()},
         {"suggestion",
          {{"area", "Home"}, {"folder", "Insurance"}, {"confidence", "medium"}, {"reason", "An insurance policy."}}}}}},
      {{"when", {"\"labels\""}}, {"answer", {{"labels", json::array()}}}},
      {{"when", {"RESIDENCE", "\"opportunities\""}},
       {"answer", people({organisation("City Hall of Riverside", "Registry office", "government")}, json::array())}},
      {{"when", {"Tenancy agreement", "\"opportunities\""}},
       {"answer", people({organisation("Riverside Housing Association", "Landlord", "home")},
                         {{{"title", "Ask for the deposit back"},
                           {"area", "Home"},
                           {"why", "The deposit is returned when the lease ends."},
                           {"value", "1200 EUR"},
                           {"effort", "low"},
                           {"deadline", "When the lease ends"},
                           {"deadlineDate", "2031-02-28"},
                           {"nextStep", "Write to the landlord."},
                           {"fit", "yes"}}})}},
      {{"when", {"\"opportunities\""}}, {"answer", people(json::array(), json::array())}},
  });
}

// The stand-in server, started by the first phase and kept across restarts
// (its process id travels in the environment).
struct FakeServer {
  static pid_t start() {
    fs::path answers = work() / "answers.json";
    std::ofstream(answers) << canned_answers().dump();
    fs::path ready = work() / "fake-ollama.out";
    std::string script = std::string(TESSALY_SOURCE_DIR) + "/tests/e2e/fake_ollama.py";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{"/usr/bin/python3", "-u", script, answers.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) return 0;
    spin_until(
        [&] {
          std::ifstream in(ready);
          std::string line;
          return std::getline(in, line) && line == "listening";
        },
        10s);
    setenv("TESSALY_E2E_FAKE_OLLAMA", std::to_string(pid).c_str(), 1);
    return pid;
  }

  static void stop() {
    pid_t pid = std::atoi(env("TESSALY_E2E_FAKE_OLLAMA").c_str());
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    unsetenv("TESSALY_E2E_FAKE_OLLAMA");
  }
};

// One plain HTTP request to the stand-in, for steering it and reading what
// it was asked; the body of its answer, or "" when it is not there.
std::string fake(const std::string& path, const std::string& body = "") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(11434);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    if (fd >= 0) close(fd);
    return "";
  }
  std::string request =
      (body.empty() ? "GET " : "POST ") + path +
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  auto start = answer.find("\r\n\r\n");
  return start == std::string::npos ? "" : answer.substr(start + 4);
}

std::string row_of(const std::string& title) {
  return "[...document.querySelectorAll('.doc-row')].find(r => r.querySelector('.doc-title').textContent === " +
         js(title) + ")";
}

std::string document_field(Page& page, const std::string& title_start, const std::string& field) {
  return page.eval("const d = (await window.__TESSALY__.invoke('list_documents', {})).find(d => d.title.startsWith(" +
                   js(title_start) + ")); return d ? d[" + js(field) + "] : null;");
}

void go(Page& page, const std::string& screen) {
  page.click("[data-nav=\"" + screen + "\"]");
  page.wait("document.querySelector('main[data-screen=\"" + screen + "\"]')");
  spin_for(150ms);
}

void open_document(Page& page, const std::string& title) {
  go(page, "documents");
  page.wait(row_of(title));
  page.eval("(" + row_of(title) + ").querySelector('.doc-main').click(); return 1;");
  page.wait("document.querySelector('section.document-screen')");
}

// Settings → Assistant: the local model server and its model, as a person
// picks them.
void choose_local_model(Page& page) {
  go(page, "settings");
  page.click("input[name=assistant-provider][value=ollama]");
  check(page.wait("[...document.querySelectorAll('#local-model option')].some(o => o.value === 'fake-model:latest')"),
        "settings list the local server's models");
  page.type("#local-model", "fake-model:latest");
  check(page.wait("document.querySelector('[data-assistant]')?.dataset.assistant !== 'off'"),
        "the assistant is on once a model is picked");
}

// 1. First start: two papers read and gone through the passes.
void first_start(GtkShell& shell, Page& page) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')"), "a new library opens");
  check(page.wait("document.querySelector('[data-assistant=\"off\"]')?.textContent.includes('Settings → Assistant')"),
        "without a model the sidebar says where to turn the assistant on");
  check(FakeServer::start() > 0, "the stand-in model server listens");
  choose_local_model(page);
  // The first answer the passes get is garbage: it is asked for again.
  fake("/__control", "{\"garbage\": 1}");

  fs::path papers = work() / "papers";
  fs::create_directories(papers);
  make_scanned_pdf(papers / "residence-letter.pdf",
                   {"CITY HALL OF RIVERSIDE", "RESIDENCE CARD", "Ada Example", "Valid until 01/05/2019"});
  make_text_pdf(papers / "lease-agreement.pdf",
                {{"Riverside Housing Association", "Tenancy agreement for flat 4, 12 Mill Lane",
                  "The tenancy ends on 28 February 2031."},
                 {"Deposit and rent", "The tenant pays a deposit of 1200 EUR before moving in."}});
  go(page, "documents");
  shell.emit("file-drop",
             {{"paths", {(papers / "residence-letter.pdf").string(), (papers / "lease-agreement.pdf").string()}}});

  check(page.wait(row_of("Lease agreement") + "?.dataset.status === 'filed'", 60s), "the lease is read and filed",
        document_field(page, "Lease", "status"));
  check(page.wait(row_of("Residence card") + "?.dataset.status === 'filed'", 90s),
        "the scanned letter is read by text recognition and filed", document_field(page, "Residence", "status"));
  auto asked = nlohmann::json::parse(fake("/__requests"), nullptr, false);
  check(asked.is_array() && asked.size() >= 7, "the garbage answer was asked for again",
        std::to_string(asked.is_array() ? asked.size() : 0) + " requests");

  // The old letter is labelled expired, with the date it ran out.
  check(page.wait(row_of("Residence card") + "?.querySelector('.label-expired')", 30s),
        "the old letter is labelled expired", command(page, "list_labels"));
  // Facts wait for review.
  check(page.wait("Number(document.querySelector('[data-nav=\"facts\"] .count')?.textContent) >= 3"),
        "the facts found wait for review");

  shot(page, "01-documents-filed");
  // The lease: filed by its suggestion with one click.
  open_document(page, "Lease agreement");
  check(page.wait("document.querySelector('[data-suggestion=\"Home › Lease\"]')"), "the lease has its suggestion");
  spin_for(300ms);
  shot(page, "02-suggestion");
  page.click("#file-suggested");
  check(page.wait("document.querySelector('.current-folder')?.dataset.folderName === 'Home › Lease'"),
        "one click files it into the suggested folder");
  // Its end date proposed for the calendar, with the lease as its paper.
  check(page.wait("document.querySelector('[data-proposal] [data-action=accept]')", 20s),
        "the lease's end date is proposed for the calendar");
  page.click("[data-proposal] [data-action=accept]");
  check(page.wait("!document.querySelector('[data-proposal]')"), "the proposal is accepted");
  go(page, "calendar");
  check(page.wait("[...document.querySelectorAll('.event .event-title strong')].some(e => "
                  "e.textContent.startsWith('Lease end date'))"),
        "the event stands in the calendar");
  check(command(page, "list_events").find("2031-02-28") != std::string::npos, "the library keeps the event");

  // People: the landlord found; the deposit to ask back, dismissed.
  go(page, "people");
  check(page.wait("[...document.querySelectorAll('.contact')].some(c => c.textContent.includes('Riverside Housing "
                  "Association'))"),
        "the landlord is found as a contact");
  page.click("[data-tab=opportunities]");
  check(page.wait("document.querySelector('.opportunity strong')?.textContent === 'Ask for the deposit back'"),
        "the opportunity is listed");
  page.type(".opportunity select", "dismissed");
  check(spin_until([&] { return command(page, "list_opportunities").find("\"dismissed\"") != std::string::npos; }, 10s),
        "the opportunity is dismissed");

  // 2. A paper being filed when the application restarts.
  fake("/__control", "{\"delay\": 4}");
  make_text_pdf(papers / "home-insurance.pdf", {{"Insurance policy for 12 Mill Lane", "Riverside Mutual"}});
  go(page, "documents");
  shell.emit("file-drop", {{"paths", {(papers / "home-insurance.pdf").string()}}});
  check(page.wait("document.querySelector('.assistant-current[data-pass=filing]')?.textContent.includes('Home "
                  "insurance')",
                  40s),
        "the sidebar shows the paper being filed");
  shot(page, "03-filing-under-way");
  fake("/__control", "{\"delay\": 0}");
  setenv("TESSALY_E2E_PHASE", "restarted", 1);
  carry_tally();
  shell.restart();
}

// 3. After the restart the pass goes on; then the server goes away.
void restarted(GtkShell& shell, Page& page) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')"), "the library opens again");
  check(page.wait(row_of("Home insurance") + "?.dataset.status === 'filed'", 40s), "the pass goes on after the restart",
        document_field(page, "Home insurance", "status"));

  // A question answered from the library, its citation opening the page.
  go(page, "chat");
  page.type("#chat-question", "How much is the deposit?");
  page.click("#chat-send");
  check(page.wait("document.querySelector('.chat-cite')?.textContent === 'Lease agreement, p. 2'", 30s),
        "the chat answers and cites the lease's second page",
        page.eval("return document.querySelector('.chat-screen')?.textContent;"));
  check(page.wait("document.querySelector('.chat-turn.assistant')?.textContent.includes('1200 EUR')"),
        "the answer is shown");
  check(
      spin_until([&] { return command(page, "list_chats").find("How much is the deposit") != std::string::npos; }, 10s),
      "the chat is saved");
  shot(page, "04-chat");
  page.click(".chat-cite");
  check(page.wait("document.querySelector('.page-text.target')?.dataset.page === '2'", 20s),
        "the citation opens the lease at its second page");

  FakeServer::stop();
  fs::path papers = work() / "papers";
  std::ofstream(papers / "gym-contract.txt") << "Gym membership contract\nMonthly fee 30 EUR\n";
  go(page, "documents");
  shell.emit("file-drop", {{"paths", {(papers / "gym-contract.txt").string()}}});
  check(page.wait(row_of("Gym contract") + "?.dataset.status === 'read'", 30s),
        "a new paper is read without the model");
  check(page.wait("document.querySelector('[data-assistant=\"problem\"] .assistant-problem')", 30s),
        "the sidebar says the model cannot be reached",
        page.eval("return document.querySelector('.assistant-status')?.textContent;"));
  spin_for(1s);
  shot(page, "05-model-gone");
  check(document_field(page, "Gym contract", "status") == "\"read\"" &&
            command(page, "list_facts", "{status: 'pending'}").find("Gym") == std::string::npos,
        "nothing is stored for it");
}

}  // namespace

int main(int argc, char** argv) {
  if (!start_window_process(argc, argv)) return 1;
  std::string phase = env("TESSALY_E2E_PHASE");
  if (phase.empty() || env("TESSALY_DIR").empty()) {
    if (fresh_library_folder("tessaly-assistant-e2e").empty()) return 1;
  }
  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application&) {
    if (phase.empty())
      first_start(shell, page);
    else
      restarted(shell, page);
  };
  int status = app.run(argc, argv);
  FakeServer::stop();
  std::error_code ec;
  fs::remove_all(work(), ec);
  return finish_run(status);
}
