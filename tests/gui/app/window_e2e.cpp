// The application end to end in its real window, driven through the page as
// a person would: the recovery key shown in settings opens the locked
// library again (the process restarts twice on the way), files dropped on
// the window are imported and read (a scan and a picture by text
// recognition; an empty file is left out), a search opens its hit, a document
// is filed and described, two folders are joined, a fact is settled, an event
// gets a paper and is done, a reminder stands in the window while no
// notification service answers and reaches the desktop once when one does, a
// contact is edited, the profile is saved, and the library is exported. A screenshot of each main screen is kept in
// TESSALY_E2E_SHOTS.
//
// The run crosses restarts of the process; TESSALY_E2E_PHASE tells each
// start where it is: first start, locked, open again.
#include <cairo-pdf.h>
#include <cairo.h>
#include <stdlib.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "secrets/credential_store.h"
#include "secrets/library_key.h"
#include "notification_server.h"
#include "window_checks.h"
#include "window_papers.h"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::window_test;

namespace {

fs::path shots() {
  return env("TESSALY_E2E_SHOTS").empty() ? fs::temp_directory_path() : fs::path(env("TESSALY_E2E_SHOTS"));
}

// A lease of three pages whose text the PDF carries.
void make_lease_pdf(const fs::path& file) {
  make_text_pdf(file, {
                          {"Riverside Housing Association", "Tenancy agreement for flat 4, 12 Mill Lane",
                           "Tenant: Ada Example", "The tenancy begins on 1 March 2025."},
                          {"Deposit and rent", "The tenant pays a deposit of 1200 EUR before moving in.",
                           "Rent is due on the first day of each month."},
                          {"Signatures", "Signed by both parties in Riverside."},
                      });
}

// A scanned water bill.
void make_bill_scan(const fs::path& file) {
  make_scanned_pdf(file, {"Water bill", "Amount due 48 EUR", "Pay by 30 June 2025"});
}

void make_png(const fs::path& file) {
  cairo_surface_t* image = picture_of({"Parking permit", "Zone B, valid until 2026"});
  cairo_surface_write_to_png(image, file.c_str());
  cairo_surface_destroy(image);
}

// A Word file of two paragraphs and a page break: only its text part, all
// its reader needs.
bool make_docx(const fs::path& file) {
  static const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
      "<w:p><w:r><w:t>Dear Ada,</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>The rent rises to 950 EUR from the first of June.</w:t></w:r></w:p>"
      "<w:p><w:r><w:br w:type=\"page\"/><w:t>Riverside Housing Association</w:t></w:r></w:p>"
      "</w:body></w:document>";
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) return false;
  zip_source_t* source = zip_source_buffer(zip, xml.data(), xml.size(), 0);
  bool ok = source && zip_file_add(zip, "word/document.xml", source, ZIP_FL_OVERWRITE) >= 0;
  if (!ok && source) zip_source_free(source);
  return zip_close(zip) == 0 && ok;
}

std::string row_of(const std::string& title) {
  return "[...document.querySelectorAll('.doc-row')].find(r => r.querySelector('.doc-title').textContent === " +
         js(title) + ")";
}

void go(Page& page, const std::string& screen) {
  page.click("[data-nav=\"" + screen + "\"]");
  page.wait("document.querySelector('main[data-screen=\"" + screen + "\"]')");
  spin_for(150ms);
}

// 1. A new library: the recovery key is shown in settings; then this
// computer loses the key and the application restarts.
void first_start(GtkShell& shell, Page& page, Application& app) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')"), "a new library opens");
  check(page.wait("document.querySelector('.empty-title')?.textContent === 'Your library is empty'"),
        "the empty library says what to do next");
  page.screenshot(shots() / "01-empty-library.png");
  go(page, "settings");
  page.click("#show-recovery");
  check(page.wait("document.querySelector('#recovery-key-text')"), "settings show the recovery key on request");
  std::string key =
      page.eval("return [...document.querySelectorAll('#recovery-key-text span')].map(s => s.textContent).join('-');");
  key = key.size() > 2 ? key.substr(1, key.size() - 2) : "";
  check(key.size() == 64, "the recovery key has 13 groups of four", key);
  check(page.wait("document.querySelector('.warning')?.textContent.includes('Write this key down')"),
        "a plain warning to write it down");
  page.screenshot(shots() / "02-settings.png");
  // What the window keeps across restarts (readings under way, reminders not
  // yet seen) lives in the web view's storage.
  page.eval("localStorage.setItem('tessaly.e2e.kept', 'across restarts'); return 1;");

  auto removed = app.credentials().remove(kServiceId, kMasterKeyAccount);
  check(removed.has_value() && *removed, "the library key leaves the keyring");
  setenv("TESSALY_E2E_KEY", key.c_str(), 1);
  setenv("TESSALY_E2E_PHASE", "locked", 1);
  carry_tally();
  shell.restart();
}

// 2. Locked: a wrong key is refused in plain words; the right one opens the
// library, and the application restarts once more.
void locked(GtkShell&, Page& page, Application&) {
  check(page.wait("document.querySelector('[data-library=\"locked\"]')"), "the library without its key is locked");
  page.screenshot(shots() / "03-locked.png");
  page.type("#recovery-key", std::string(52, 'A'));
  page.click("#unlock");
  check(page.wait("document.querySelector('.error-line')?.textContent.includes(\"doesn't open this library\")"),
        "a wrong recovery key is refused with its reason");
  page.type("#recovery-key", env("TESSALY_E2E_KEY"));
  setenv("TESSALY_E2E_PHASE", "open", 1);
  carry_tally();
  page.click("#unlock");
  // A key that fits restarts the process; this never comes back.
  spin_for(20s);
  check(false, "the recovery key restarts the application");
}

// Commands of the page's own channel (command) stand in for what a person
// cannot do in this build (an assistant's findings) and look at what the
// library holds, as here.
std::string method_of(Page& page, const std::string& title) {
  return page.eval(
      "const docs = await window.__TESSALY__.invoke('list_documents', {});"
      "return docs.find(d => d.title === " +
      js(title) + ")?.textMethod ?? null;");
}

// An event at minutes from now in the page's own clock, added through the form.
void add_event(Page& page, const std::string& title, int minutes_from_now) {
  std::string when = page.eval("const t = new Date(Date.now() + " + std::to_string(minutes_from_now) +
                               " * 60000);"
                               "const p = (n) => String(n).padStart(2, '0');"
                               "return [t.getFullYear() + '-' + p(t.getMonth() + 1) + '-' + p(t.getDate()), "
                               "p(t.getHours()) + ':' + p(t.getMinutes())];");
  auto parts = nlohmann::json::parse(when, nullptr, false);
  page.click("#add-event");
  page.wait("document.querySelector('#event-title')");
  page.type("#event-title", title);
  if (parts.is_array() && parts.size() == 2) {
    page.type("#event-date", parts[0].get<std::string>());
    page.type("#event-time", parts[1].get<std::string>());
  }
  page.click("#event-save");
}

// 3. Open again: the day's work.
void open_again(GtkShell& shell, Page& page, Application&) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')"), "the recovery key opened the library");
  check(page.eval("return localStorage.getItem('tessaly.e2e.kept');") == "\"across restarts\"",
        "the window's own storage is kept across restarts",
        page.eval("return localStorage.getItem('tessaly.e2e.kept');"));
  fs::path files = fs::path(env("TESSALY_DIR")).parent_path() / "papers";
  fs::create_directories(files);
  make_lease_pdf(files / "lease-agreement.pdf");
  make_bill_scan(files / "water-bill.pdf");
  make_png(files / "parking-permit.png");
  std::ofstream(files / "notes.txt") << "Meter reading 4711 on moving day.\nKeys: two front door, one mailbox.\n";
  std::ofstream(files / "torn-photo.png") << "This was never a picture.";
  std::ofstream(files / "empty.pdf");

  // Files dropped on the window arrive as paths.
  shell.emit("file-drop", {{"paths",
                            {(files / "lease-agreement.pdf").string(), (files / "water-bill.pdf").string(),
                             (files / "parking-permit.png").string(), (files / "notes.txt").string(),
                             (files / "torn-photo.png").string(), (files / "empty.pdf").string()}}});
  check(page.wait("document.querySelector('.notice')?.textContent.includes('Added 5 files')"),
        "the import is told in words", page.text(".notice"));
  check(page.text(".notice").find("empty.pdf is empty (0 bytes), so it was not added.") != std::string::npos,
        "an empty file is left out and named", page.text(".notice"));
  check(page.wait(row_of("Lease agreement") + "?.dataset.status === 'read'", 60s), "the PDF with a text layer is read",
        page.eval("return " + row_of("Lease agreement") + "?.querySelector('.reading-error')?.textContent;"));
  check(page.wait(row_of("Notes") + "?.dataset.status === 'read'", 30s), "the text file is read");
  // The scan and the picture through text recognition.
  for (auto [title, method] : {std::pair{"Water bill", "pdf-ocr"}, std::pair{"Parking permit", "ocr"}}) {
    std::string row = row_of(title);
    check(page.wait(row + "?.dataset.status === 'read'", 60s), std::string(title) + " is read",
          page.eval("return " + row + "?.textContent;"));
    check(method_of(page, title) == std::string("\"") + method + "\"",
          std::string(title) + " is read by text recognition", method_of(page, title));
  }
  // A picture that is no picture says why on its row, with a way to try again.
  std::string torn = row_of("Torn photo");
  check(page.wait(torn + "?.querySelector('.reading-error')?.textContent === 'This image could not be read.'", 30s),
        "a failed reading shows its reason on the row", page.eval("return " + torn + "?.textContent;"));
  check(
      page.eval("return " + torn + "?.querySelector('[data-reading=failed] button')?.textContent;") == "\"Read again\"",
      "the failed row offers to read again");
  spin_for(300ms);
  page.screenshot(shots() / "04-documents.png");

  // The same failure in the document itself; then it is removed after asking.
  page.eval("(" + torn + ").querySelector('.doc-main').click(); return 1;");
  check(page.wait("document.querySelector('.reading-failed')?.textContent.includes('This image could not be read.')"),
        "the document tells why it was not read");
  check(page.wait("[...document.querySelectorAll('.reading-failed button')].some(b => b.textContent === 'Read again')"),
        "the document offers to read again");
  page.eval(
      "[...document.querySelectorAll('.document-actions button')].find(b => b.textContent === 'Remove…').click(); "
      "return 1;");
  page.wait("document.querySelector('[role=dialog]')");
  page.eval(
      "[...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent === 'Remove').click(); return "
      "1;");
  check(page.wait("document.querySelector('main[data-screen=\"documents\"]') && "
                  "document.querySelectorAll('.doc-row').length === 4"),
        "the document is removed after asking");

  // Search as you type; recognised text is found like any other.
  page.type("#global-search", "parking");
  check(page.wait("document.querySelector('.hit .hit-title')?.textContent === 'Parking permit'"),
        "search finds the words recognised in the picture");
  page.click(".hit");
  check(page.wait("document.querySelector('.page-text.target mark')?.textContent.toLowerCase() === 'parking'"),
        "the picture's hit opens its recognised text");
  page.click("[role=tab][data-tab=preview]");
  check(page.wait("document.querySelector('.image-preview img')?.complete"), "the picture is shown in the window");
  spin_for(300ms);
  page.screenshot(shots() / "05a-picture.png");
  page.type("#global-search", "deposit");
  check(page.wait("document.querySelector('.hit mark')?.textContent.toLowerCase() === 'deposit'"),
        "search finds the word and marks it in the excerpt");
  page.screenshot(shots() / "05-search.png");
  page.type("#global-search", "zebracrossing");
  check(page.wait("document.querySelector('.empty-title')?.textContent.includes('Nothing found')"),
        "a search that finds nothing says so");
  page.type("#global-search", "deposit");
  page.wait("document.querySelector('.hit')");
  page.click(".hit");
  check(page.wait("document.querySelector('.page-text.target')?.dataset.page === '2'"),
        "the hit opens its document at page 2");

  // File it into a folder, then describe it with a fact.
  page.type("#file-area", "Home");
  page.type("#file-folder", "Lease");
  page.click("#file-submit");
  check(page.wait("document.querySelector('.current-folder')?.dataset.folderName === 'Home › Lease'"),
        "the document is filed into Home › Lease");
  check(page.wait("document.querySelector('[data-folder=\"Lease\"]')"), "the folder appears in the tree");
  page.click("[role=tab][data-tab=preview]");
  check(page.wait("document.querySelector('.pdf-page[data-drawn]')", 20s), "the PDF is drawn in the window");
  spin_for(500ms);
  page.screenshot(shots() / "06-document.png");
  page.click("#describe");
  page.wait("document.querySelector(\"[aria-label='Fact 1 label']\")");
  page.eval("document.querySelector('.facts-editor').scrollIntoView({block: 'end'}); return 1;");
  spin_for(200ms);
  page.screenshot(shots() / "06b-describe.png");
  page.type("[aria-label='Fact 1 label']", "Deposit");
  page.type("[aria-label='Fact 1 value']", "1200 EUR");
  page.type("[aria-label='Fact 1 page']", "2");
  page.click("#save-filing");
  check(page.wait("document.querySelector('[data-nav=\"facts\"] .count')?.textContent === '1'"),
        "the fact waits for review");

  go(page, "facts");
  check(page.wait("document.querySelector('.fact .fact-label')?.textContent === 'Deposit'"), "the fact is listed");
  page.screenshot(shots() / "07-facts.png");
  page.click(".fact [data-action=confirm]");
  check(page.wait("document.querySelector('.empty-title')?.textContent === 'Nothing to review'"),
        "the fact is settled");

  // Another folder, then joined with Home › Lease by giving it that area and
  // name in the folder editor.
  go(page, "documents");
  page.wait(row_of("Water bill"));
  page.eval("(" + row_of("Water bill") + ").querySelector('.doc-main').click(); return 1;");
  page.wait(
      "document.querySelector('section.document-screen')?.dataset.document && document.querySelector('#file-area')");
  spin_for(300ms);
  page.type("#file-area", "Money");
  page.type("#file-folder", "Bills");
  std::string typed = page.eval(
      "return document.querySelector('#file-area').value + '/' + document.querySelector('#file-folder').value;");
  page.click("#file-submit");
  check(page.wait("document.querySelector('[data-folder=\"Bills\"]')"), "a second folder appears in the tree",
        typed + " " +
            page.eval(
                "return [...document.querySelectorAll('.notice, .error-line')].map(n => n.textContent).join(' | ');"));
  page.click("[aria-label='Rename or move Bills']");
  page.wait("document.querySelector('#folder-name')");
  page.type("#folder-name", "Lease");
  page.type("#folder-area", "Home");
  check(page.wait("document.querySelector('.folder-plan')?.textContent.includes('Home › Lease')"),
        "the folder editor says the two folders will be joined", page.text(".folder-plan"));
  page.screenshot(shots() / "07b-join-folders.png");
  page.click("[role=dialog] button[type=submit]");
  check(page.wait("!document.querySelector('[role=dialog]') && !document.querySelector('[data-folder=\"Bills\"]') && "
                  "document.querySelector('[data-folder=\"Lease\"]')?.querySelector('.count')?.textContent === '2'"),
        "the folders are joined and the tree shows it",
        page.eval("return document.querySelector('.tree')?.textContent + ' | ' + "
                  "(document.querySelector('[role=dialog] .error-line')?.textContent ?? '');"));
  check(command(page, "list_folders").find("Bills") == std::string::npos, "the library holds one folder",
        command(page, "list_folders"));

  // An event with a paper, then marked done.
  go(page, "calendar");
  page.click("#add-event");
  page.type("#event-title", "Hand over the keys");
  page.type("#event-date", "2030-05-01");
  page.type("#event-time", "10:00");
  check(page.wait("document.querySelector('#event-date').value === '1 May 2030'"),
        "the date typed is shown back day first", page.eval("return document.querySelector('#event-date').value;"));
  page.click(".date-pick");
  page.wait("document.querySelector('.month-picker')");
  page.screenshot(shots() / "08a-add-event.png");
  page.click(".date-pick");
  page.click("#event-save");
  check(page.wait("document.querySelector('.event .event-title strong')?.textContent === 'Hand over the keys'"),
        "the event is added");
  page.click(".event .papers .button.link");
  page.wait("document.querySelector('.modal')");
  page.click(".modal .button.link");
  page.type("[aria-label='Paper 1']", "Lease");
  page.eval(
      "const s = document.querySelector(\"[aria-label='Document for paper 1']\");"
      "const o = [...s.options].find(o => o.textContent === 'Lease agreement'); s.value = o.value;"
      "s.dispatchEvent(new Event('change', {bubbles: true})); return 1;");
  page.screenshot(shots() / "08b-papers.png");
  page.click(".modal button[type=submit]");
  check(page.wait("document.querySelector('.paper-chip')?.textContent === 'Lease'"), "the event has its paper");
  page.click("[aria-label='Hand over the keys is done']");
  check(page.wait("document.querySelector('.event.done .event-title strong')?.textContent === 'Hand over the keys'"),
        "the event is marked done");
  check(command(page, "done_event_keys").find("manual:") != std::string::npos, "the library keeps the done mark");

  // Without a notification service a reminder stands in the window until it
  // has been seen; it is not shown again when a service turns up.
  add_event(page, "Renew the passport", 50);
  std::string banner =
      "[...document.querySelectorAll('.reminder-banner')].find(b => b.textContent.includes('Renew the passport'))";
  check(page.wait(banner, 15s), "a reminder the desktop cannot show stands in the window");
  spin_for(300ms);
  page.screenshot(shots() / "08c-reminder-in-window.png");
  NotificationServer notifications;
  check(notifications.owned(), "a notification service listens on the session bus");

  // Reminders reach the desktop once: an appointment within the hour is due
  // at two lead times at once and is told once; the check that the next
  // event brings does not tell it again.
  add_event(page, "Dentist", 30);
  check(spin_until([&] { return notifications.count("Dentist") > 0; }, 15s),
        "a due reminder is shown as a notification");
  add_event(page, "Collect the parking permit", 45);
  check(spin_until([&] { return notifications.count("Collect the parking permit") > 0; }, 15s),
        "the next due reminder is shown too");
  // That check found the dentist's reminders claimed before it told of the next event.
  check(notifications.count("Dentist") == 1, "a reminder is shown once",
        std::to_string(notifications.count("Dentist")) + " times");
  check(notifications.count("Renew the passport") == 0 && page.wait(banner),
        "a reminder shown in the window is not shown again");
  page.eval("[...(" + banner +
            ").querySelectorAll('button')].find(b => b.textContent === 'Dismiss').click(); return 1;");
  check(page.wait("!" + banner), "a reminder goes once the person dismisses it");
  auto shown = notifications.shown();
  check(!shown.empty() && shown.front().body.starts_with("Appointment in"), "the reminder says when",
        shown.empty() ? "" : shown.front().body);
  // An event gone by that was not done is marked so.
  command(page, "add_event", "{event: {title: 'Renew the parking permit', date: '2020-03-01', kind: 'deadline'}}");
  go(page, "documents");
  go(page, "calendar");
  page.click(".calendar-screen .switch input");
  check(page.wait("document.querySelector('.event.past .past-chip')?.textContent === 'Missed'"),
        "a past event not done is marked missed");
  page.screenshot(shots() / "08-calendar.png");

  // People: contacts as an assistant's reading of the lease would leave them.
  std::string lease_id = page.eval(
      "return (await window.__TESSALY__.invoke('list_documents', {})).find(d => d.title === 'Lease agreement').id;");
  check(command(page, "save_contacts",
                "{documentId: " + lease_id +
                    ", found: [{name: 'Riverside Housing Association', kind: 'organisation', role: 'Landlord',"
                    " category: 'home', phone: '+34 600 000 000', pages: [1]},"
                    " {name: 'Ada Example', kind: 'person', category: 'home', pages: [1]}]}") == "null",
        "contacts found in the lease are saved");
  go(page, "people");
  check(page.wait("document.querySelectorAll('.contact').length === 2"), "the contacts are listed");
  std::string riverside = "[...document.querySelectorAll('.contact')].find(c => c.textContent.includes('Riverside'))";
  page.eval("[...(" + riverside +
            ").querySelectorAll('button')].find(b => b.textContent === 'Edit…').click(); return 1;");
  page.wait("document.querySelector('[role=dialog] input[name=phone]')");
  page.type("[role=dialog] input[name=phone]", "+34 600 111 222");
  page.type("[role=dialog] input[name=email]", "office@riverside.example");
  page.screenshot(shots() / "09a-edit-contact.png");
  page.click("[role=dialog] button[type=submit]");
  check(page.wait(riverside + "?.textContent.includes('+34 600 111 222') && " + riverside +
                  ".textContent.includes('edited')"),
        "the contact is edited");
  std::string ada = "[...document.querySelectorAll('.contact')].find(c => c.textContent.includes('Ada Example'))";
  page.eval("[...(" + ada +
            ").querySelectorAll('button')].find(b => b.textContent === 'This is me…').click(); return 1;");
  page.wait("document.querySelector('[role=dialog]')");
  page.eval(
      "[...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent === 'This is me').click(); "
      "return 1;");
  check(page.wait("document.querySelector('.people-screen')?.textContent.includes('You: Ada Example')"),
        "a contact is marked as the owner after asking");
  page.screenshot(shots() / "09-contacts.png");

  // The profile from the confirmed facts that describe the owner, saved in
  // the library: the lease's name of its tenant is one, its deposit is not.
  command(page, "save_filing",
          "{id: " + lease_id +
              ", title: 'Lease agreement', area: 'Home', docType: 'lease', facts: [{label: 'Full name', value: 'Ada "
              "Example', page: 1}]}");
  page.eval(
      "const f = (await window.__TESSALY__.invoke('list_facts', {status: 'pending'})).find(f => f.label === 'Full "
      "name'); await window.__TESSALY__.invoke('settle_fact', {id: f.id, status: 'approved'}); return 1;");
  page.click("[data-tab=profile]");
  page.wait("#build-profile");
  page.click("#build-profile");
  check(page.wait("document.querySelector('.profile-item dt')?.textContent === 'Full name'"), "the profile is built");
  check(command(page, "get_profile").find("Ada Example") != std::string::npos &&
            command(page, "get_profile").find("1200 EUR") == std::string::npos,
        "the profile is saved in the library, without the lease's deposit", command(page, "get_profile"));
  page.screenshot(shots() / "10-profile.png");

  // An opportunity and a chat an assistant left, read without one.
  command(page, "save_opportunities",
          "{found: [{key: 'deposit-back', area: 'Home', title: 'Ask for the deposit back', why: 'The lease ends.',"
          " effort: 'low', nextStep: 'Write to the landlord.', fit: 'yes', sources: []}]}");
  command(
      page, "save_chat",
      "{id: 'chat-1', title: 'When is the rent due?', body: JSON.stringify([{role: 'user', content: 'When is the rent"
      " due?'}, {role: 'assistant', content: 'On the first day of each month.'}])}");
  page.click("[data-tab=opportunities]");
  check(page.wait("document.querySelector('.opportunity strong')?.textContent === 'Ask for the deposit back'"),
        "opportunities are listed");
  page.type(".opportunity select", "kept");
  check(page.wait("document.querySelector('.opportunity.status-kept')"), "an opportunity is kept");
  page.click("[data-tab=chats]");
  page.wait("document.querySelector('.chat-item')");
  page.click(".chat-item");
  check(page.wait(
            "document.querySelector('.message.role-assistant p')?.textContent === 'On the first day of each month.'"),
        "a saved chat reads without an assistant");
  page.screenshot(shots() / "11-chats.png");

  // Export everything through the save dialog.
  go(page, "settings");
  fs::path zip = files.parent_path() / "export" / "library.zip";
  fs::create_directories(zip.parent_path());
  page.click("#export-all");
  check(answer_save_dialog("Export your whole library", zip), "the save dialog opens");
  check(
      page.wait("[...document.querySelectorAll('.notice')].some(n => n.textContent.includes('Exported 4 documents'))"),
      "the export is told in words",
      page.eval("return [...document.querySelectorAll('.notice, .error-line')].map(n => n.textContent).join(' | ');"));
  check(fs::exists(zip) && fs::file_size(zip) > 100, "the zip file is written");
  page.screenshot(shots() / "12-settings-after-export.png");

  // The file tab shows a workbook, a Word file and Markdown as what they are.
  fs::copy_file(fs::path(TESSALY_SOURCE_DIR) / "tests/readers/fixtures/ledger.xlsx", files / "ledger.xlsx",
                fs::copy_options::overwrite_existing);
  check(make_docx(files / "rent-letter.docx"), "a Word file is written");
  std::ofstream(files / "moving-notes.md") << "# Moving day\n\nKeys: **two** front door, one mailbox.\n\n"
                                              "| Meter | Reading |\n|---|---:|\n| Water | 4711 |\n| Power | 812 |\n\n"
                                              "- Call the landlord\n- Photograph the meters\n\n"
                                              "<script>document.title = 'ran'</script>\n";
  {
    cairo_surface_t* blank = picture_of({});
    cairo_surface_write_to_png(blank, (files / "blank-scan.png").c_str());
    cairo_surface_destroy(blank);
  }
  go(page, "documents");
  shell.emit("file-drop", {{"paths",
                            {(files / "ledger.xlsx").string(), (files / "rent-letter.docx").string(),
                             (files / "moving-notes.md").string(), (files / "blank-scan.png").string()}}});
  for (auto title : {"Ledger", "Rent letter", "Moving notes"})
    check(page.wait(row_of(title) + "?.dataset.status === 'read'", 30s), std::string(title) + " is read",
          page.eval("return " + row_of(title) + "?.textContent;"));
  check(page.wait(row_of("Blank scan") + "?.querySelector('.doc-side .badge')?.textContent === 'No text found'", 60s),
        "a picture without text is listed as such", page.eval("return " + row_of("Blank scan") + "?.textContent;"));
  auto open_file = [&](const std::string& title) {
    go(page, "documents");
    page.wait(row_of(title));
    page.eval("(" + row_of(title) + ").querySelector('.doc-main').click(); return 1;");
    page.wait("document.querySelector('section.document-screen')");
    page.click("[role=tab][data-tab=preview]");
  };
  open_file("Ledger");
  check(page.wait("[...document.querySelectorAll('.sheet-name')].map(h => h.textContent).join() === 'Ledger,Notes'"),
        "a workbook shows its sheets under their names",
        page.eval("return [...document.querySelectorAll('.sheet-name, .error-line')].map(h => h.textContent).join();"));
  spin_for(300ms);
  page.screenshot(shots() / "16-workbook.png");
  // Escape goes back from a document, as Alt+Left does.
  page.eval("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return 1;");
  check(page.wait("document.querySelector('main[data-screen=\"documents\"]')"), "Escape goes back from a document");
  open_file("Rent letter");
  check(page.wait("document.querySelectorAll('.word-page').length === 2"), "a Word file shows its pages of paragraphs",
        page.eval("return document.querySelector('.tab-panel')?.textContent;"));
  spin_for(300ms);
  page.screenshot(shots() / "17-word.png");
  open_file("Moving notes");
  check(page.wait("document.querySelector('.markdown h1')?.textContent === 'Moving day'"), "Markdown is rendered");
  check(page.eval("return document.querySelector('.markdown script') === null && document.title !== 'ran';") == "true",
        "a script in Markdown stays text");
  spin_for(300ms);
  page.screenshot(shots() / "18-markdown.png");
  page.eval(
      "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowLeft', altKey: true, bubbles: true})); "
      "return 1;");
  check(page.wait("document.querySelector('main[data-screen=\"documents\"]')"), "Alt+Left goes back from a document");
  page.wait(row_of("Blank scan"));
  spin_for(300ms);
  page.screenshot(shots() / "19-documents-more.png");

  // The main screens once more, in the dark.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  go(page, "documents");
  page.wait(row_of("Lease agreement"));
  spin_for(500ms);
  page.screenshot(shots() / "13-documents-dark.png");
  go(page, "calendar");
  page.wait("document.querySelector('.event')");
  page.screenshot(shots() / "14-calendar-dark.png");
  go(page, "documents");
  page.wait(row_of("Lease agreement"));
  page.eval("(" + row_of("Lease agreement") + ").querySelector('.doc-main').click(); return 1;");
  page.wait("document.querySelector('section.document-screen')");
  page.click("[role=tab][data-tab=text]");
  spin_for(300ms);
  page.screenshot(shots() / "15-document-dark.png");
}

}  // namespace

int main(int argc, char** argv) {
  if (!start_window_process(argc, argv)) return 1;
  std::string phase = env("TESSALY_E2E_PHASE");
  if (phase.empty() && !env("TESSALY_E2E_SHOTS").empty()) {
    // Only this run's screens stay, not those of an earlier run.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(shots(), ec))
      if (entry.path().extension() == ".png") fs::remove(entry.path(), ec);
  }
  if ((phase.empty() || env("TESSALY_DIR").empty()) && fresh_library_folder("tessaly-e2e").empty()) return 1;
  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application& application) {
    if (phase.empty())
      first_start(shell, page, application);
    else if (phase == "locked")
      locked(shell, page, application);
    else
      open_again(shell, page, application);
  };
  int status = app.run(argc, argv);
  std::error_code ec;
  fs::remove_all(fs::path(env("TESSALY_DIR")).parent_path(), ec);
  return finish_run(status);
}
