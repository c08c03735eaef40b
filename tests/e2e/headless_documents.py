#!/usr/bin/env python3
"""A small library walked through every document command, end to end
through tessaly-headless, then opened again by a second process.

Run inside with_keyring.sh (a private session bus with gnome-keyring):
    headless_documents.py /path/to/tessaly-headless
"""
import os
import re
import stat
import sys
import tempfile
import zipfile

from headless import Headless, expect

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
UPPER_UUID = "ABCDEF12-3456-4789-ABCD-EF1234567890"
DOCUMENT_KEYS = ["id", "title", "fileName", "mime", "sizeBytes", "area", "docType", "status", "addedAt",
                 "textMethod", "pageCount", "folderId", "folderName", "filing", "suggestedArea",
                 "suggestedFolder", "suggestedNew", "suggestionReason"]
WONT_RUN = "This file could run as a program, so Tessaly won't open it."

# The files of the library, by file name.
CONTENT = {
    "Tax_return-2023.PDF": b"%PDF-1.4\n% a tax return\n1 0 obj << >> endobj\n%%EOF\n",
    # A PNG known only by its content: the name has no extension.
    "photo": b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4,
    "passport_scan.pdf": b"%PDF-1.7\n% passport\n%%EOF\n",
    "notes:2024.txt": "Stamps, salary slip, caf\u00e9 receipt\n".encode(),
    "run-me.sh": b"#!/bin/sh\necho 'would run'\n",
}


def by_id(documents):
    return {d["id"]: d for d in documents}


class Scenario:
    def __init__(self, program, root):
        self.program = program
        self.root = root
        self.library = os.path.join(root, "lib")
        self.incoming = os.path.join(root, "incoming")
        self.out = os.path.join(root, "out")
        os.makedirs(self.incoming)
        os.makedirs(self.out)
        # Nothing is registered to open any file: the GIO opener of the
        # headless run must fail instead of starting a desktop application.
        empty_data = os.path.join(root, "no-applications")
        empty_config = os.path.join(root, "no-defaults")
        os.makedirs(empty_data)
        os.makedirs(empty_config)
        self.env = dict(os.environ, TESSALY_DIR=self.library, XDG_DATA_DIRS=empty_data,
                        XDG_CONFIG_DIRS=empty_config)
        for name in ("GTK_USE_PORTAL", "GDK_DEBUG", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.ids = {}  # file name -> document id

    def path(self, name):
        return os.path.join(self.incoming, name)

    def start(self):
        app = Headless(self.program, self.env)
        expect(app.line() == {"ready": True, "locked": False}, "the library did not start open")
        return app

    def documents(self, app):
        docs = app.ok("list_documents")
        for d in docs:
            expect(list(d) == DOCUMENT_KEYS, f"document keys {list(d)}")
        return docs

    def document(self, app, name):
        return by_id(self.documents(app))[self.ids[name]]

    # -- import, list, stats -------------------------------------------------

    def import_files(self, app):
        for name, data in CONTENT.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        with open(self.path("copy-of-tax.pdf"), "wb") as f:
            f.write(CONTENT["Tax_return-2023.PDF"])
        with open(self.path("holiday.png"), "wb") as f:
            f.write(CONTENT["photo"])
        os.mkfifo(self.path("pipe"))
        os.makedirs(self.path("a-folder"))

        expect(app.ok("import_files", {"paths": []}) == {"added": [], "duplicates": [], "failed": []},
               "an empty import is not three empty lists")

        first = [self.path(n) for n in ("Tax_return-2023.PDF", "photo", "passport_scan.pdf", "notes:2024.txt")]
        # The same path twice, equal bytes under another name, a missing
        # path, a pipe with no writer, a device and a folder.
        first += [self.path("Tax_return-2023.PDF"), self.path("copy-of-tax.pdf"), self.path("missing.pdf"),
                  self.path("pipe"), "/dev/null", self.path("a-folder")]
        result = app.ok("import_files", {"paths": first})
        expect(list(result) == ["added", "duplicates", "failed"], f"import result keys {list(result)}")
        added = result["added"]
        expect([d["fileName"] for d in added] == ["Tax_return-2023.PDF", "photo", "passport_scan.pdf",
                                                  "notes:2024.txt"], f"added {added}")
        expect(result["duplicates"] == ["Tax_return-2023.PDF", "copy-of-tax.pdf"],
               f"duplicates {result['duplicates']}")
        failed = result["failed"]
        expect([f[0] for f in failed] == ["missing.pdf", "pipe", "null", "a-folder"], f"failed {failed}")
        for name, message in failed:
            expect(isinstance(message, str) and message, f"no reason given for {name}")
        expect("No such file" in failed[0][1], f"missing path: {failed[0][1]}")

        expected = {
            "Tax_return-2023.PDF": ("Tax return 2023", "application/pdf"),
            "photo": ("Photo", "image/png"),
            "passport_scan.pdf": ("Passport scan", "application/pdf"),
            "notes:2024.txt": ("Notes:2024", "text/plain"),
        }
        for doc in added:
            title, mime = expected[doc["fileName"]]
            expect(UUID4.match(doc["id"]), f"id {doc['id']}")
            expect((doc["title"], doc["mime"], doc["sizeBytes"]) == (title, mime, len(CONTENT[doc["fileName"]])),
                   f"imported {doc}")
            expect(doc["status"] == "new" and doc["suggestedNew"] is False, f"fresh document {doc}")
            expect(re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", doc["addedAt"]), f"addedAt {doc['addedAt']}")
            for key in ("area", "docType", "textMethod", "pageCount", "folderId", "folderName", "filing",
                        "suggestedArea", "suggestedFolder", "suggestionReason"):
                expect(doc[key] is None, f"{key} of a fresh document is {doc[key]!r}")
            self.ids[doc["fileName"]] = doc["id"]

        # Against the library this time: equal bytes already stored.
        second = app.ok("import_files", {"paths": [self.path("holiday.png"), self.path("run-me.sh")]})
        expect(second["duplicates"] == ["holiday.png"] and second["failed"] == [], f"second import {second}")
        expect([d["fileName"] for d in second["added"]] == ["run-me.sh"], f"second import {second}")
        script = second["added"][0]
        expect(script["mime"] is None and script["title"] == "Run me", f"script {script}")
        self.ids["run-me.sh"] = script["id"]

        files = sorted(os.listdir(os.path.join(self.library, "files")))
        expect(files == sorted([self.ids["Tax_return-2023.PDF"] + ".pdf", self.ids["photo"],
                                self.ids["passport_scan.pdf"] + ".pdf", self.ids["notes:2024.txt"] + ".txt",
                                self.ids["run-me.sh"] + ".sh"]), f"stored files {files}")

        docs = self.documents(app)
        expect(len(docs) == 5, f"{len(docs)} documents listed")
        order = sorted(docs, key=lambda d: d["title"].encode())
        order = sorted(order, key=lambda d: d["addedAt"], reverse=True)
        expect(docs == order, "documents are not newest first, then by title")
        expect(app.ok("library_stats") == {"documents": 5, "facts": 0, "pendingFacts": 0, "toFile": 0},
               "stats after import")

    # -- single documents ----------------------------------------------------

    def documents_one_by_one(self, app):
        photo, script = self.ids["photo"], self.ids["run-me.sh"]
        for name in ("Tax_return-2023.PDF", "photo"):
            expect(app.raw("document_bytes", {"id": self.ids[name]}) == CONTENT[name], f"bytes of {name}")
        expect(app.err("document_bytes", {"id": "no-such-document"}) == "Document not found.", "bytes, unknown id")

        expect(app.ok("rename_document", {"id": photo, "title": "  Beach   holiday \n", "x": 1}) is None, "rename")
        expect(self.document(app, "photo")["title"] == "Beach   holiday", "the title is not trimmed")
        expect(app.err("rename_document", {"id": photo, "title": " \t "}) == "Give the document a name.",
               "blank title")
        expect(self.document(app, "photo")["title"] == "Beach   holiday", "a blank title changed the title")
        expect(app.ok("rename_document", {"id": "no-such-document", "title": "x"}) is None, "rename unknown id")
        # A key written twice keeps its last value.
        app.send_line('{"id": "twice", "cmd": "rename_document", "args": {"id": "%s", "title": "Script one", '
                      '"title": "Setup script"}}' % script)
        expect(app.line() == {"id": "twice", "ok": None}, "rename with a repeated key")
        expect(self.document(app, "run-me.sh")["title"] == "Setup script", "the last of a repeated key")

    # -- argument errors through the real table --------------------------------

    def argument_errors(self, app):
        cases = [
            ("rename_document", {"title": "x"}, "command rename_document missing required key id"),
            ("rename_document", {"id": 5, "title": "x"},
             "invalid args `id` for command `rename_document`: invalid type: integer `5`, expected a string"),
            ("search", {"query": "tax", "any": "true"},
             "invalid args `any` for command `search`: invalid type: string \"true\", expected a boolean"),
            ("import_files", {"paths": "/etc/passwd"},
             "invalid args `paths` for command `import_files`: invalid type: string \"/etc/passwd\", "
             "expected a sequence"),
            ("refile_document", {"id": "x", "area": "a", "docType": "t", "suggestion": None},
             "invalid args `suggestion` for command `refile_document`: invalid type: null, expected struct Suggestion"),
            ("save_filing", {"id": "x", "title": "t", "area": "a", "docType": "d",
                             "facts": [{"label": "Page", "value": "v", "page": 3.5}]},
             "invalid args `facts` for command `save_filing`: invalid type: floating point `3.5`, expected i64"),
        ]
        for cmd, args, text in cases:
            got = app.err(cmd, args)
            expect(got == text, f"{cmd} {args}: {got!r}")
        got = app.err("rename_document", raw=b"not json")
        expect(got == "command rename_document expected a value for key id but the IPC call used a bytes payload",
               f"raw body: {got!r}")
        expect(len(app.call("list_documents", raw=b"\x00\x01")["ok"]) == 5, "list_documents with a raw body")
        reply = app.call("Search", {"query": "tax"})
        expect(reply.get("unhandled") == "Command Search not found.", f"a name in another case: {reply}")

    # -- pages and search ----------------------------------------------------

    def pages_and_search(self, app):
        tax, photo, passport, notes = (self.ids[n] for n in ("Tax_return-2023.PDF", "photo", "passport_scan.pdf",
                                                             "notes:2024.txt"))
        for doc, pages, method in [
            (tax, ["Taxes for 2023: refund owed", " \n\t ", "  Total income from salary  "], "pdf"),
            (photo, ["Holiday beach at sunset"], "vision"),
            (passport, ["Passport number X1234567 expires 2029"], "vision"),
            (notes, ["Buy stamps; salary slip for March"], "text"),
        ]:
            expect(app.ok("save_reading", {"id": doc, "pages": pages, "method": method}) is None, "save_reading")
        expect(app.ok("document_pages", {"id": tax}) == [
            {"page": 1, "text": "Taxes for 2023: refund owed"},
            {"page": 3, "text": "  Total income from salary  "}], "pages with a blank one")
        expect(app.ok("document_pages", {"id": "no-such-document"}) == [], "pages of an unknown id")
        doc = self.document(app, "Tax_return-2023.PDF")
        expect((doc["status"], doc["textMethod"], doc["pageCount"]) == ("read", "pdf", 3), f"read document {doc}")

        def hits(args):
            found = app.ok("search", args)
            for hit in found:
                expect(list(hit) == ["documentId", "title", "page", "snippet"], f"hit keys {list(hit)}")
            return found

        def places(args):
            return sorted((h["documentId"], h["page"]) for h in hits(args))

        expect(hits({"query": "tax"}) == [{"documentId": tax, "title": "Tax return 2023", "page": 1,
                                           "snippet": "[[Taxes]] for 2023: refund owed"}], "prefix search")
        expect(places({"query": "SALARY"}) == sorted([(tax, 3), (notes, 1)]), "search ignores letter case")
        expect(places({"query": "tax salary"}) == [], "all words must match")
        expect(places({"query": "passport salary", "any": True}) == sorted([(tax, 3), (passport, 1), (notes, 1)]),
               "any word")
        expect(places({"query": "passport salary", "any": False}) == [], "all words with any false")
        expect(places({"query": "what is the tax", "any": True}) == [], "stop words and short words")
        expect(places({"query": " ... \"\" "}) == [], "punctuation only")
        expect(places({"query": "NOT tax"}) == [], "an operator word is searched as a word")
        expect(places({"query": "tax OR salary"}) == [], "OR is a word too")
        expect(places({"query": "cafe"}) == [], "text of a page that was never saved")
        found = hits({"query": "sun", "any": None})
        expect([(h["documentId"], h["title"]) for h in found] == [(photo, "Beach   holiday")],
               "search by prefix with any null, under the current title")

    # -- folders and filing, facts -----------------------------------------------

    def filing(self, app):
        tax, photo, passport, notes = (self.ids[n] for n in ("Tax_return-2023.PDF", "photo", "passport_scan.pdf",
                                                             "notes:2024.txt"))
        expect(app.ok("list_folders") == [], "folders of a new library")

        identity = app.ok("file_document", {"id": passport, "area": " Identity ", "name": " Passports "})
        expect(UUID4.match(identity), f"folder id {identity}")
        doc = self.document(app, "passport_scan.pdf")
        expect((doc["folderId"], doc["folderName"], doc["filing"], doc["area"], doc["status"]) ==
               (identity, "Identity \u203a Passports", "confirmed", "Identity", "read"), f"filed {doc}")

        facts = [
            {"id": "abc", "label": " Refund ", "value": " 1200 ", "page": 1},
            {"label": "   ", "value": "dropped"},
            {"id": UPPER_UUID, "label": "Year", "value": "2023"},
            [None, "Employer", " ACME GmbH ", 3],
        ]
        suggestion = {"area": " Money ", "folder": "Taxes", "confidence": "high", "reason": "A tax return"}
        expect(app.ok("save_filing", {"id": tax, "title": "Tax return 2023", "area": "Money ",
                                      "docType": "tax_return", "facts": facts, "suggestion": suggestion}) is None,
               "save_filing")
        doc = self.document(app, "Tax_return-2023.PDF")
        expect((doc["status"], doc["area"], doc["docType"], doc["filing"], doc["folderId"], doc["suggestedArea"],
                doc["suggestedFolder"], doc["suggestedNew"], doc["suggestionReason"]) ==
               ("filed", "Money ", "tax_return", "suggested", None, "Money", "Taxes", True, "A tax return"),
               f"a suggestion of a folder that does not exist waits: {doc}")

        pending = app.ok("list_facts", {"status": "pending"})
        for fact in pending:
            expect(list(fact) == ["id", "documentId", "documentTitle", "documentMime", "label", "value", "page",
                                  "status"], f"fact keys {list(fact)}")
            expect((fact["documentId"], fact["documentTitle"], fact["documentMime"], fact["status"]) ==
                   (tax, "Tax return 2023", "application/pdf", "pending"), f"fact {fact}")
        expect([(f["label"], f["value"], f["page"]) for f in pending] ==
               [("Year", "2023", None), ("Refund", "1200", 1), ("Employer", "ACME GmbH", 3)],
               f"pending facts, no page first: {pending}")
        fact = {f["label"]: f["id"] for f in pending}
        expect(fact["Year"] == UPPER_UUID, "a given UUID is not kept as written")
        expect(UUID4.match(fact["Refund"]), "an id that is no UUID is not replaced")
        expect(app.ok("library_stats") == {"documents": 5, "facts": 0, "pendingFacts": 3, "toFile": 1},
               "stats with a waiting suggestion")

        expect(app.ok("settle_fact", {"id": fact["Refund"], "status": "approved", "value": " 1,200.00 "}) is None,
               "approve with a value")
        expect(app.ok("settle_fact", {"id": fact["Year"], "status": "rejected", "value": None}) is None, "reject")
        expect(app.err("settle_fact", {"id": fact["Employer"], "status": "Approved"}) == "Unknown status.",
               "a status in another case")
        expect(app.ok("settle_fact", {"id": "no-such-fact", "status": "approved"}) is None, "settle unknown id")
        expect([(f["label"], f["value"]) for f in app.ok("list_facts", {"status": "approved"})] ==
               [("Refund", "1,200.00")], "approved facts")
        expect([(f["label"], f["value"]) for f in app.ok("list_facts", {"status": "rejected"})] ==
               [("Year", "2023")], "a rejection without a value keeps the value")
        expect(app.ok("list_facts", {"status": "archived"}) == [], "an unknown status lists nothing")

        # A high suggestion into an existing folder files at once.
        expect(app.ok("save_filing", {"id": notes, "title": "Notes 2024", "area": "Home", "docType": "note",
                                      "facts": [], "suggestion": ["identity", " PASSPORTS ", "high",
                                                                  "Kept with the passport"]}) is None,
               "save_filing with a suggestion as an array")
        doc = self.document(app, "notes:2024.txt")
        expect((doc["folderId"], doc["filing"], doc["area"], doc["suggestedArea"], doc["suggestionReason"]) ==
               (identity, "auto", "identity", None, "Kept with the passport"), f"automatic filing {doc}")

        # The user confirms the waiting suggestion by filing into a new folder.
        money = app.ok("file_document", {"id": tax, "area": "Money", "name": "Taxes"})
        doc = self.document(app, "Tax_return-2023.PDF")
        expect((doc["folderId"], doc["filing"], doc["suggestedArea"], doc["suggestedFolder"], doc["suggestedNew"],
                doc["suggestionReason"]) == (money, "confirmed", None, None, False, "A tax return"),
               f"confirmed {doc}")
        # A confirmed document keeps its folder; its pending facts are replaced.
        expect(app.ok("save_filing", {"id": tax, "title": "Tax return 2023", "area": "Money", "docType": "tax_return",
                                      "facts": [], "suggestion": {"area": "Identity", "folder": "Passports",
                                                                  "confidence": "high", "reason": "no"}}) is None,
               "save_filing of a confirmed document")
        doc = self.document(app, "Tax_return-2023.PDF")
        expect((doc["folderId"], doc["filing"]) == (money, "confirmed"), f"a confirmed filing moved: {doc}")
        expect(app.ok("list_facts", {"status": "pending"}) == [], "pending facts were not replaced")
        expect(app.ok("library_stats") == {"documents": 5, "facts": 1, "pendingFacts": 0, "toFile": 0},
               "stats after filing")

        # Refiled out of a folder that still holds another document.
        expect(app.ok("refile_document", {"id": notes, "area": "Home", "docType": "note",
                                          "suggestion": {"area": "Home", "folder": "Notes", "confidence": "low",
                                                         "reason": "Personal"}}) is None, "refile")
        doc = self.document(app, "notes:2024.txt")
        expect((doc["folderId"], doc["filing"], doc["area"], doc["suggestedNew"]) == (None, "suggested", "Home", True),
               f"refiled {doc}")

        photos = app.ok("file_document", {"id": photo, "area": "Identity", "name": "Photos"})
        expect(app.err("rename_folder", {"id": photos, "name": "PASSPORTS"}) ==
               "A folder with that name already exists.", "rename onto a taken name")
        expect(app.err("rename_folder", {"id": photos, "name": "  "}) == "Give the folder a name.", "blank name")
        expect(app.ok("rename_folder", {"id": photos, "name": " ../../Photos "}) is None, "rename")
        expect(app.ok("rename_folder", {"id": "no-such-folder", "name": "x"}) is None, "rename unknown folder")
        expect(app.ok("move_folder", {"id": photos, "area": "Money"}) == photos, "move without a merge")
        expect(self.document(app, "photo")["area"] == "Money", "moved folder's document keeps its area")

        archive = app.ok("file_document", {"id": notes, "area": "Archive", "name": "TAXES"})
        expect(archive not in (identity, money, photos), "a new folder reuses an id")
        expect(app.ok("move_folder", {"id": archive, "area": " money "}) == money, "move with a merge")
        for name in ("Tax_return-2023.PDF", "notes:2024.txt"):
            doc = self.document(app, name)
            expect((doc["folderId"], doc["area"], doc["folderName"]) == (money, "money", "Money \u203a Taxes"),
                   f"merged {doc}")
        expect(app.ok("list_folders") == [
            {"id": identity, "area": "Identity", "name": "Passports", "documents": 1},
            {"id": photos, "area": "Money", "name": "../../Photos", "documents": 1},
            {"id": money, "area": "Money", "name": "Taxes", "documents": 2},
        ], "folders after the merge")

        errors = [
            ("move_folder", {"id": identity, "area": " \t"}, "Choose an area."),
            ("move_folder", {"id": "no-such-folder", "area": "Home"}, "Query returned no rows"),
            ("file_document", {"id": passport, "area": " ", "name": "x"}, "A folder needs an area and a name."),
            ("save_filing", {"id": "no-such-document", "title": "t", "area": "a", "docType": "d",
                             "facts": [{"label": "l", "value": "v"}]}, "FOREIGN KEY constraint failed"),
            ("save_filing", {"id": "no-such-document", "title": "t", "area": "a", "docType": "d", "facts": []},
             "Query returned no rows"),
            ("refile_document", {"id": "no-such-document", "area": "a", "docType": "d",
                                 "suggestion": ["a", "b", "low", "r"]}, "Query returned no rows"),
        ]
        for cmd, args, text in errors:
            got = app.err(cmd, args)
            expect(got == text, f"{cmd} {args}: {got!r}")
        expect(len(app.ok("list_folders")) == 3, "a refused command changed the folders")
        self.folders = {"identity": identity, "money": money, "photos": photos}

    # -- labels ----------------------------------------------------------------

    def labels(self, app):
        tax, photo, passport, notes = (self.ids[n] for n in ("Tax_return-2023.PDF", "photo", "passport_scan.pdf",
                                                             "notes:2024.txt"))
        expect(app.ok("list_labels") == [], "labels of a new library")
        expect(set(app.ok("unchecked_for_labels")) == {tax, photo, passport, notes},
               "read and filed documents wait for a check, new ones do not")

        expect(app.ok("set_label", {"documentId": tax, "kind": "review", "note": "check the sum"}) is None, "set_label")
        expect(app.ok("set_label", {"documentId": photo, "kind": "not_useful"}) is None, "set_label without a note")
        expect(app.err("set_label", {"documentId": tax, "kind": "Review"}) == "Unknown label: Review", "unknown kind")
        expect(app.err("set_label", {"documentId": "no-such-document", "kind": "review"}) ==
               "FOREIGN KEY constraint failed", "label of an unknown document")

        whole_library = [
            {"documentId": passport, "kind": "expired", "note": "Expires 2029"},
            {"documentId": notes, "kind": "duplicate", "relatedId": tax},
            {"documentId": tax, "kind": "review", "note": "not in this pass"},
            [tax, "expired", None, None],
        ]
        expect(app.ok("replace_auto_labels", {"kinds": ["expired", "duplicate"], "labels": whole_library}) is None,
               "replace_auto_labels for the whole library")
        expect(app.err("replace_auto_labels", {"kinds": ["expired", "Bogus"], "labels": []}) == "Unknown label: Bogus",
               "an unknown kind among several")

        expect(app.ok("remove_label", {"documentId": passport, "kind": "expired"}) is None, "dismiss")
        expect(app.ok("replace_auto_labels", {"kinds": ["expired"], "documentId": passport,
                                              "labels": [{"documentId": passport, "kind": "expired", "note": "again"},
                                                         {"documentId": tax, "kind": "expired", "note": "other"}]})
               is None, "replace_auto_labels for one document")
        expect(app.ok("replace_auto_labels", {"kinds": ["review"], "documentId": tax,
                                              "labels": [{"documentId": tax, "kind": "review", "note": "auto"}]})
               is None, "an automatic label over the user's")
        expect(set(app.ok("unchecked_for_labels")) == {photo, notes}, "checked documents still listed")

        def labels():
            found = app.ok("list_labels")
            for label in found:
                expect(list(label) == ["documentId", "kind", "note", "relatedId", "source", "dismissed"],
                       f"label keys {list(label)}")
            return {(l["documentId"], l["kind"]): (l["note"], l["relatedId"], l["source"], l["dismissed"])
                    for l in found}

        expect(labels() == {
            (tax, "review"): ("check the sum", None, "user", False),
            (photo, "not_useful"): (None, None, "user", False),
            (passport, "expired"): ("Expires 2029", None, "auto", True),
            (notes, "duplicate"): (None, tax, "auto", False),
            (tax, "expired"): (None, None, "auto", False),
        }, "labels after the passes")

        expect(app.ok("remove_label", {"documentId": tax, "kind": "review"}) is None, "remove a user label")
        expect(app.ok("reset_label_checks", {"kinds": ["duplicate"]}) is None, "reset_label_checks")
        expect(set(app.ok("unchecked_for_labels")) == {tax, photo, passport, notes}, "checks not cleared")
        expect(app.err("reset_label_checks", {"kinds": ["review", "bogus"]}) == "Unknown label: bogus",
               "reset with an unknown kind")
        expect(set(labels()) == {(photo, "not_useful"), (passport, "expired"), (tax, "expired")},
               "labels after the reset")

    # -- export ----------------------------------------------------------------

    def export(self, app):
        tax, notes, script = self.ids["Tax_return-2023.PDF"], self.ids["notes:2024.txt"], self.ids["run-me.sh"]
        target = os.path.join(self.out, "Library.ZIP")
        expect(app.ok("export_all", {"path": target}) == 5, "export_all count")
        expect(os.listdir(self.out) == ["Library.ZIP"], f"left beside the zip: {os.listdir(self.out)}")
        with zipfile.ZipFile(target) as archive:
            expect(archive.testzip() is None, "a damaged entry")
            infos = archive.infolist()
            names = [i.filename for i in infos]
            expect(names[0] == "Identity/Passports/passport_scan.pdf", f"names {names}")
            expect(names[2:] == ["Money/Taxes/Tax_return-2023.PDF", "Money/Taxes/notes 2024.txt",
                                 "Not filed/run-me.sh"], f"names {names}")
            # The folder "../../Photos" stays one harmless component.
            parts = names[1].split("/")
            expect(len(parts) == 3 and parts[0] == "Money" and parts[2] == "photo" and "Photos" in parts[1]
                   and all(p not in ("", ".", "..") for p in parts), f"folder name in the zip: {names[1]}")
            for name in names:
                expect(not name.startswith("/") and ".." not in name.split("/"), f"unsafe entry {name}")
            contents = {
                names[0]: CONTENT["passport_scan.pdf"], names[1]: CONTENT["photo"],
                names[2]: CONTENT["Tax_return-2023.PDF"], names[3]: CONTENT["notes:2024.txt"],
                names[4]: CONTENT["run-me.sh"],
            }
            for info in infos:
                expect(archive.read(info) == contents[info.filename], f"content of {info.filename}")
                expect(info.compress_type == zipfile.ZIP_DEFLATED and info.date_time == (1980, 1, 1, 0, 0, 0)
                       and info.create_system == 3 and info.external_attr >> 16 == 0o100644,
                       f"entry settings of {info.filename}")

        picked = os.path.join(self.out, "picked.zip")
        expect(app.ok("save_zip", {"path": picked, "ids": [tax, notes, tax, script]}) is None, "save_zip")
        with zipfile.ZipFile(picked) as archive:
            expect([(i.filename, archive.read(i)) for i in archive.infolist()] == [
                ("Tax_return-2023.PDF", CONTENT["Tax_return-2023.PDF"]),
                ("notes:2024.txt", CONTENT["notes:2024.txt"]),
                ("Tax_return-2023 (2).PDF", CONTENT["Tax_return-2023.PDF"]),
                ("run-me.sh", CONTENT["run-me.sh"]),
            ], f"save_zip entries {archive.namelist()}")

        refused = [
            ("save_zip", {"path": os.path.join(self.out, "a.zip"), "ids": [tax, "no-such-document"]},
             "Document not found."),
            ("save_zip", {"path": os.path.join(self.out, "b.zip.txt"), "ids": [tax]}, "The file must end in .zip."),
            ("save_zip", {"path": os.path.join(self.out, "c.zip"), "ids": []},
             "There are no documents to put in the zip."),
            ("export_all", {"path": os.path.join(self.out, "d")}, "The file must end in .zip."),
        ]
        for cmd, args, text in refused:
            got = app.err(cmd, args)
            expect(got == text, f"{cmd} {args}: {got!r}")
        got = app.err("export_all", {"path": os.path.join(self.out, "no-such-folder", "e.zip")})
        expect(isinstance(got, str) and got, "export into a missing folder")
        expect(sorted(os.listdir(self.out)) == ["Library.ZIP", "picked.zip"],
               f"a refused zip left files: {os.listdir(self.out)}")

    # -- removal and opened copies -------------------------------------------------

    def remove_and_open(self, app):
        photo, passport, script = self.ids["photo"], self.ids["passport_scan.pdf"], self.ids["run-me.sh"]
        stored = os.path.join(self.library, "files", photo)
        expect(app.ok("remove_document", {"id": photo}) is None, "remove_document")
        expect(not os.path.exists(stored), "the stored file stayed")
        expect(photo not in by_id(self.documents(app)), "the document is still listed")
        expect(app.ok("document_pages", {"id": photo}) == [], "its pages stayed")
        expect(app.ok("search", {"query": "beach"}) == [], "its pages are still found")
        expect(all(l["documentId"] != photo for l in app.ok("list_labels")), "its labels stayed")
        expect(app.ok("list_folders")[1]["documents"] == 0, "its folder still counts it")
        expect(app.err("remove_document", {"id": photo}) == "Document not found.", "removed twice")
        expect(app.ok("library_stats")["documents"] == 4, "stats after removal")

        opened = os.path.join(self.library, "opened")
        expect(app.err("open_document", {"id": photo}) == "Document not found.", "open a removed document")
        expect(app.err("open_document", {"id": script}) == WONT_RUN, "a script is opened")
        expect(not os.path.exists(opened) or not any(n.startswith(script) for _, dirs, _ in os.walk(opened)
                                                     for n in dirs),
               "a copy of the script was written")

        # No application is registered here, so the opener itself fails; the
        # copy it was given must be private all the same.
        reply = app.call("open_document", {"id": passport})
        expect(reply.get("ok", "") is None or (isinstance(reply.get("err"), str) and reply["err"]
                                               and reply["err"] != "Document not found."),
               f"open_document: {reply}")
        expect(stat.S_IMODE(os.stat(opened).st_mode) == 0o700, "opened/ is not private")
        copies = []
        # opened/<this run's folder>/<document's folder>/<copy>
        runs = os.listdir(opened)
        expect(len(runs) == 1 and runs[0].startswith("run-"), f"run folders under opened/: {runs}")
        run = os.path.join(opened, runs[0])
        for folder in os.listdir(run):
            path = os.path.join(run, folder)
            expect(os.path.isdir(path) and stat.S_IMODE(os.lstat(path).st_mode) == 0o700,
                   f"{folder} under opened/ is not a private folder")
            for name in os.listdir(path):
                copy = os.path.join(path, name)
                expect(stat.S_ISREG(os.lstat(copy).st_mode) and stat.S_IMODE(os.lstat(copy).st_mode) == 0o600,
                       f"copy {copy} is not a private file")
                copies.append((folder, name, open(copy, "rb").read()))
        expect(len(copies) == 1 and copies[0][0].startswith(passport) and copies[0][1] == "passport_scan.pdf"
               and copies[0][2] == CONTENT["passport_scan.pdf"], f"opened copies {[c[:2] for c in copies]}")

    # -- a second run on the same library -----------------------------------------

    def reopen(self, before):
        with self.start() as app:
            expect(self.documents(app) == before, "the documents differ after a restart")
            expect(app.ok("library_stats") == {"documents": 4, "facts": 1, "pendingFacts": 0, "toFile": 0},
                   "stats after a restart")
            for name in ("Tax_return-2023.PDF", "notes:2024.txt", "run-me.sh"):
                expect(app.raw("document_bytes", {"id": self.ids[name]}) == CONTENT[name], f"bytes of {name}")
            expect([h["documentId"] for h in app.ok("search", {"query": "passport"})] ==
                   [self.ids["passport_scan.pdf"]], "search after a restart")
            expect(len(app.ok("list_folders")) == 3, "folders after a restart")

            # A stored file changed outside the application is refused, and
            # the export it spoils leaves no zip behind.
            script = self.ids["run-me.sh"]
            stored = os.path.join(self.library, "files", script + ".sh")
            with open(stored, "r+b") as f:
                f.seek(-1, os.SEEK_END)
                last = f.read(1)
                f.seek(-1, os.SEEK_END)
                f.write(bytes([last[0] ^ 0x01]))
            damaged = "This file is damaged or was changed outside Tessaly."
            expect(app.err("document_bytes", {"id": script}) == damaged, "bytes of a damaged file")
            spoiled = os.path.join(self.out, "spoiled.zip")
            spoilt_by = app.err("export_all", {"path": spoiled})
            expect(spoilt_by.endswith("/run-me.sh could not be read: " + damaged),
                   f"export of a damaged file names it: {spoilt_by}")
            expect(sorted(os.listdir(self.out)) == ["Library.ZIP", "picked.zip"],
                   f"a failed export left files: {os.listdir(self.out)}")
            app.finish()
        files = os.path.join(self.library, "files")
        names = sorted(os.listdir(files))
        expect(names == sorted(d["id"] + os.path.splitext(d["fileName"])[1].lower() for d in before),
               f"stored files after a restart: {names}")
        for name in names:
            with open(os.path.join(files, name), "rb") as f:
                head = f.read(4)
            expect(head == b"TSLY", f"stored file {name} begins with {head!r}")
        expect(not os.path.exists(os.path.join(self.library, "opened")), "opened copies survived a restart")


def stored_plain_anywhere(files, content):
    for name in os.listdir(files):
        with open(os.path.join(files, name), "rb") as f:
            if content in f.read():
                return name
    return None


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        scenario = Scenario(program, root)
        with scenario.start() as app:
            scenario.import_files(app)
            scenario.documents_one_by_one(app)
            scenario.argument_errors(app)
            scenario.pages_and_search(app)
            scenario.filing(app)
            scenario.labels(app)
            scenario.export(app)
            scenario.remove_and_open(app)
            before = scenario.documents(app)
            app.finish()
        scenario.reopen(before)
        files = os.path.join(scenario.library, "files")
        for name, data in CONTENT.items():
            expect(stored_plain_anywhere(files, data) is None, f"{name} is stored in the clear")
    print("documents through tessaly-headless: ok")


if __name__ == "__main__":
    main()
