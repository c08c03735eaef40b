#!/usr/bin/env python3
"""People and planning end to end through tessaly-headless: one road through
every command, a second run of the same library (claims and records stay),
then the library locked (only the calendar file works).

Run inside with_keyring.sh (a private session bus with gnome-keyring):
    headless_people.py /path/to/tessaly-headless
"""
import os
import re
import stat
import subprocess
import sys
import tempfile

from headless import Headless, expect

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
CONTACT_KEYS = ["id", "name", "kind", "role", "category", "organisation", "phone", "email", "address", "idNumber",
                "edited", "mentions"]
EVENT_KEYS = ["id", "title", "date", "time", "place", "kind", "documentId", "notes"]
OPPORTUNITY_KEYS = ["key", "area", "title", "why", "value", "effort", "deadline", "deadlineDate", "nextStep", "fit",
                    "sources", "status", "scannedAt"]
EVENT_MESSAGE = "An event needs a title and a date (and a time like 10:20)."
CALENDAR = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nSUMMARY:Caf\u00e9 \u2014 dentist\r\nEND:VCALENDAR\r\n"

# Every command of people and planning with arguments that decode.
COMMANDS = {
    "save_contacts": {"documentId": "x", "found": []},
    "list_contacts": {},
    "edit_contact": {"id": "x", "contact": {"name": "n", "category": "work"}},
    "flag_contact": {"id": "x", "flag": "me"},
    "owner_names": {},
    "unscanned_for_contacts": {},
    "list_events": {},
    "add_event": {"event": {"title": "t", "date": "2026-01-01", "kind": "k"}},
    "remove_event": {"id": "x"},
    "event_papers": {"key": "k"},
    "set_event_done": {"key": "k", "done": True},
    "done_event_keys": {},
    "claim_reminder": {"key": "k"},
    "list_chats": {},
    "get_chat": {"id": "x"},
    "save_chat": {"id": "x", "title": "t", "body": "b"},
    "delete_chat": {"id": "x"},
    "get_profile": {},
    "save_profile": {"json": "{}"},
    "profile_choices": {},
    "choose_profile_value": {"key": "k", "factId": "f"},
    "save_opportunities": {"found": []},
    "list_opportunities": {},
}


def missing_store(command):
    return (f"state not managed for field `store` on command `{command}`. "
            "You must call `.manage()` before using this command")


class Scenario:
    def __init__(self, program, root):
        self.program = program
        self.root = root
        self.library = os.path.join(root, "lib")
        self.out = os.path.join(root, "out")
        os.makedirs(self.out)
        self.env = dict(os.environ, TESSALY_DIR=self.library)

    def start(self, locked=False):
        app = Headless(self.program, self.env)
        expect(app.line() == {"ready": True, "locked": locked}, f"the library did not start locked={locked}")
        return app

    def document(self, app, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(text)
        doc = app.ok("import_files", {"paths": [path]})["added"][0]
        return doc["id"]

    # -- contacts --------------------------------------------------------------

    def contacts(self, app):
        letter = self.document(app, "letter.txt", "A letter from the tax office")
        bill = self.document(app, "bill.txt", "A bill")
        for doc, title in ((letter, "Tax letter"), (bill, "Bill")):
            expect(app.ok("save_filing", {"id": doc, "title": title, "area": "Money", "docType": "letter",
                                          "facts": []}) is None, "save_filing")
        expect(sorted(app.ok("unscanned_for_contacts")) == sorted([letter, bill]), "both documents unscanned")

        found = [
            {"name": " Smith, John ", "kind": "person", "category": "work", "email": "john@x.org",
             "pages": [3, 1, 3]},
            {"name": "Tax Office", "kind": "organisation", "category": "government", "phone": " 0800 "},
            ["Me Myself", "person", None, "home", None, None, "me@x.org", None, None, [1]],
            {"name": " ?! ", "kind": "person", "category": "other"},
        ]
        expect(app.ok("save_contacts", {"documentId": letter, "found": found}) is None, "save_contacts")
        expect(app.ok("unscanned_for_contacts") == [bill], "the letter is scanned")
        contacts = app.ok("list_contacts")
        for c in contacts:
            expect(list(c) == CONTACT_KEYS, f"contact keys {list(c)}")
        expect([c["name"] for c in contacts] == ["Me Myself", "Smith, John", "Tax Office"], f"contacts {contacts}")
        john = contacts[1]
        expect(UUID4.match(john["id"]) and john["mentions"] == [{"documentId": letter, "title": "Tax letter",
                                                                 "pages": [1, 3]}], f"john {john}")
        expect(contacts[2]["kind"] == "organisation" and contacts[2]["phone"] == "0800", f"office {contacts[2]}")

        me = contacts[0]["id"]
        expect(app.ok("flag_contact", {"id": me, "flag": "me"}) is None, "flag me")
        expect(app.err("flag_contact", {"id": me, "flag": "Hidden"}) == "Unknown flag: Hidden", "unknown flag")
        expect(app.ok("owner_names") == ["Me Myself"], "owner names")

        # The bill names John by his e-mail in capitals, and the owner by e-mail.
        expect(app.ok("save_contacts", {"documentId": bill, "found": [
            {"name": "J. Smith", "kind": "person", "category": "work", "email": " JOHN@X.ORG ", "role": "advisor"},
            {"name": "Someone", "kind": "person", "category": "work", "email": "ME@x.org"}]}) is None, "second save")
        john = [c for c in app.ok("list_contacts") if c["id"] == john["id"]][0]
        expect(john["role"] == "advisor" and [m["documentId"] for m in john["mentions"]] in ([bill, letter],
                                                                                         [letter, bill]),
               f"john after the bill {john}")

        expect(app.ok("edit_contact", {"id": john["id"], "contact": {"name": "John Smith", "category": "Work",
                                                                     "email": "j@x.org"}}) is None, "edit")
        expect(app.err("edit_contact", {"id": john["id"], "contact": {"name": " - ", "category": "work"}}) ==
               "A contact needs a name.", "edit without a name")
        john = [c for c in app.ok("list_contacts") if c["id"] == john["id"]][0]
        expect((john["name"], john["category"], john["role"], john["edited"]) == ("John Smith", "other", None, True),
               f"edited {john}")
        office = [c for c in app.ok("list_contacts") if c["name"] == "Tax Office"][0]
        expect(app.ok("flag_contact", {"id": office["id"], "flag": "hidden"}) is None, "hide")
        expect([c["name"] for c in app.ok("list_contacts")] == ["John Smith"], "hidden and owner left the list")
        expect(app.err("save_contacts", {"documentId": "no-such-document", "found": []}) ==
               "FOREIGN KEY constraint failed", "an unknown document")
        expect(app.err("save_contacts", {"documentId": letter, "found": [{"name": "n", "kind": "person",
                                                                          "category": "work", "pages": None}]}) ==
               "invalid args `found` for command `save_contacts`: invalid type: null, expected a sequence",
               "pages null")
        self.letter = letter

    # -- events, reminders, calendar -------------------------------------------

    def events(self, app):
        untimed = app.ok("add_event", {"event": {"id": "mine", "title": "  Dentist ", "date": "2026-03-14",
                                                 "kind": "appointment", "documentId": self.letter}})
        timed = app.ok("add_event", {"event": ["", "Tax day", "2026-03-14", "08:00", "Office", "deadline", None,
                                               "bring papers"]})
        expect(UUID4.match(untimed) and UUID4.match(timed) and untimed != "mine", "new event ids")
        expect(app.err("add_event", {"event": {"title": "x", "date": "2026-3-14", "kind": "k"}}) == EVENT_MESSAGE,
               "a date of the wrong shape")
        expect(app.ok("add_event", {"event": {"title": "Odd", "date": "2026-13-45", "time": "24:99",
                                              "kind": ""}}) is not None, "shape only")
        events = app.ok("list_events")
        for e in events:
            expect(list(e) == EVENT_KEYS, f"event keys {list(e)}")
        expect([e["title"] for e in events] == ["Dentist", "Tax day", "Odd"], f"events {events}")
        expect(events[0]["time"] is None and events[0]["documentId"] == self.letter, f"dentist {events[0]}")

        key = f"manual:{timed}"
        expect(app.ok("set_event_papers", {"key": key, "papers": [{"name": " Passport "}, {"name": ""},
                                                                  ["x", "Letter", self.letter]]}) is None,
               "set_event_papers")
        papers = app.ok("event_papers", {"key": key})
        expect([(p["name"], p["documentId"]) for p in papers] == [("Passport", None), ("Letter", self.letter)],
               f"papers {papers}")
        expect(app.ok("set_event_done", {"key": key, "done": True}) is None, "done")
        expect(app.ok("set_event_done", {"key": "fact:7", "done": True}) is None, "done 2")
        expect(app.ok("set_event_done", {"key": "fact:7", "done": False}) is None, "not done")
        expect(app.ok("done_event_keys") == [key], "done keys")
        expect(app.ok("remove_event", {"id": timed}) is None, "remove")
        expect(app.ok("event_papers", {"key": key}) == [] and app.ok("done_event_keys") == [key],
               "papers go with the event, the done mark stays")
        expect(app.ok("remove_event", {"id": "no-such-event"}) is None, "remove unknown")

        expect(app.ok("claim_reminder", {"key": f"manual:{untimed}@60"}) is True, "first claim")
        expect(app.ok("claim_reminder", {"key": f"manual:{untimed}@60"}) is False, "second claim")
        self.reminder = f"manual:{untimed}@60"

        path = os.path.join(self.out, "events.ICS")
        expect(app.ok("save_calendar_file", {"path": path, "content": CALENDAR}) is None, "calendar file")
        with open(path, "rb") as f:
            expect(f.read() == CALENDAR.encode(), "calendar bytes")
        expect(app.err("save_calendar_file", {"path": os.path.join(self.out, "events.ics.txt"), "content": "x"}) ==
               "The calendar file must end in .ics.", "suffix")
        expect(app.err("save_calendar_file", {"path": self.out + "/missing/a.ics", "content": "x"}) ==
               "No such file or directory (os error 2)", "missing folder")
        expect(sorted(os.listdir(self.out)) == ["events.ICS"], f"left in the folder {os.listdir(self.out)}")

    # -- chats, profile, opportunities ------------------------------------------

    def chats_and_profile(self, app):
        body = '[{"role":"user","text":"Where is my \\"tax\\" letter?"}]'
        expect(app.ok("save_chat", {"id": "c1", "title": "  Tax question ", "body": body}) is None, "save chat")
        expect(app.ok("save_chat", {"id": "c2", "title": "Other", "body": "b"}) is None, "save chat 2")
        chats = app.ok("list_chats")
        expect([list(c) for c in chats] == [["id", "title", "updatedAt"]] * 2, f"chat keys {chats}")
        expect({c["id"]: c["title"] for c in chats} == {"c1": "Tax question", "c2": "Other"}, f"chats {chats}")
        expect(all(STAMP.match(c["updatedAt"]) for c in chats), "chat times")
        expect(app.ok("get_chat", {"id": "c1"}) == body and app.ok("get_chat", {"id": "none"}) is None, "get chat")
        expect(app.ok("delete_chat", {"id": "c2"}) is None, "delete chat")
        expect([c["id"] for c in app.ok("list_chats")] == ["c1"], "chat deleted")

        expect(app.ok("get_profile") is None, "no profile yet")
        profile = '\n{"name": "Me Myself"}\n'
        expect(app.ok("save_profile", {"json": profile}) is None, "save profile")
        fault = app.err("save_profile", {"json": '{"name": '})
        expect(fault.startswith("Not a profile: ") and "line 1, column 10" in fault, f"not a profile: {fault}")
        got = app.ok("get_profile")
        expect(got[0] == profile and STAMP.match(got[1]), f"profile {got}")
        expect(app.ok("choose_profile_value", {"key": "name", "factId": "f1"}) is None, "choose")
        expect(app.ok("choose_profile_value", {"key": "name", "factId": "f2"}) is None, "choose again")
        expect(app.ok("profile_choices") == [["name", "f2"]], "choices")

        item = {"key": " relief ", "area": "money", "title": "Tax relief", "why": "You pay rent", "effort": "low",
                "nextStep": "Ask", "fit": "maybe", "sources": [{"url": "doc:1", "title": "Letter"}], "status": "done"}
        sure = ["sure", "work", "Right", "Yours", None, "low", None, "2026-05-01", "Claim", "yes", [["T", "U"]]]
        expect(app.ok("save_opportunities", {"found": [item, sure]}) is None, "save opportunities")
        listed = app.ok("list_opportunities")
        for o in listed:
            expect(list(o) == OPPORTUNITY_KEYS, f"opportunity keys {list(o)}")
        expect([o["key"] for o in listed] == ["sure", "relief"], f"by fit {listed}")
        expect(listed[1]["sources"] == [{"title": "Letter", "url": "doc:1"}] and listed[1]["status"] == "new",
               f"relief {listed[1]}")
        expect(app.ok("set_opportunity_status", {"key": "relief", "status": "dismissed"}) is None, "dismiss")
        item["why"] = "changed"
        expect(app.ok("save_opportunities", {"found": [item]}) is None, "save over a dismissed one")
        relief = [o for o in app.ok("list_opportunities") if o["key"] == "relief"][0]
        expect(relief["why"] == "You pay rent" and relief["status"] == "dismissed", f"frozen {relief}")

    # -- the same library again, then locked -------------------------------------

    def reopen(self):
        with self.start() as app:
            expect(app.ok("claim_reminder", {"key": self.reminder}) is False, "a claim survives a restart")
            expect([c["name"] for c in app.ok("list_contacts")] == ["John Smith"], "contacts after a restart")
            expect(app.ok("owner_names") == ["Me Myself"], "owner after a restart")
            expect([e["title"] for e in app.ok("list_events")] == ["Dentist", "Odd"], "events after a restart")
            expect(app.ok("get_chat", {"id": "c1"}) is not None, "chat after a restart")
            expect(app.ok("profile_choices") == [["name", "f2"]], "choices after a restart")
            # A contact added now is found by its name key on the next save.
            expect(app.ok("save_contacts", {"documentId": self.letter, "found": [
                {"name": "smith john", "kind": "person", "category": "work"}]}) is None, "save after restart")
            expect(len(app.ok("list_contacts")[0]["mentions"]) == 2, "matched by the edited name's key")
            app.finish()

    def locked(self):
        subprocess.run(["secret-tool", "clear", "service", "com.tessaly.app", "account", "jbufuzb-tgv"], check=True)
        with self.start(locked=True) as app:
            for command, args in COMMANDS.items():
                expect(app.err(command, args) == missing_store(command), f"{command} while locked")
            path = os.path.join(self.out, "locked.ics")
            expect(app.ok("save_calendar_file", {"path": path, "content": "BEGIN:VCALENDAR"}) is None,
                   "the calendar file while locked")
            with open(path) as f:
                expect(f.read() == "BEGIN:VCALENDAR", "calendar written while locked")
            mode = stat.S_IMODE(os.stat(path).st_mode)
            expect(mode == 0o666 & ~self.umask, f"mode of a new calendar file {oct(mode)}")
            app.finish()


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        scenario = Scenario(program, root)
        scenario.umask = os.umask(0o022)
        os.umask(scenario.umask)
        with scenario.start() as app:
            scenario.contacts(app)
            scenario.events(app)
            scenario.chats_and_profile(app)
            app.finish()
        scenario.reopen()
        scenario.locked()
    print("people and planning through tessaly-headless: ok")


if __name__ == "__main__":
    main()
