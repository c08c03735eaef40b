#!/usr/bin/env python3
"""read_docx and read_sheets end to end through tessaly-headless: stored
Word files and workbooks read on the reading workers, their errors, several
reads at once, damaged and missing stored files, and a locked library.

Run inside with_keyring.sh (a private session bus with gnome-keyring):
    headless_reading.py /path/to/tessaly-headless
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from headless import Headless, expect

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "readers", "fixtures")
UNKNOWN = "This spreadsheet could not be opened: Cannot detect file format"
DAMAGED = "This file is damaged or was changed outside Tessaly."
LEDGER = [
    {"name": "Ledger", "rows": [["Item", "Date", "Amount", "Paid"], ["Rent", "2024-03-01", "1200", "true"],
                                ["Caf\u00e9 cr\u00e8me", "2024-03-05", "3.141593", "false"],
                                ["Total", "", "#DIV/0!"]], "cut": False},
    {"name": "Notes", "rows": [["second sheet"]], "cut": False},
]


def zipped(parts):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return out.getvalue()


def word_file():
    body = ('<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
            '<w:p><w:r><w:t>Summary &amp; plan</w:t></w:r></w:p>'
            '<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc>'
            '<w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr></w:tbl>'
            '<w:p><w:r><w:br w:type="page"/><w:t>Second page</w:t><w:tab/><w:t>end</w:t></w:r></w:p>'
            '</w:body></w:document>')
    return zipped({"[Content_Types].xml": "<Types/>", "word/document.xml": body})


def ods_file():
    content = ('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
               '<table:table table:name="Plan"><table:table-row>'
               '<table:table-cell office:value-type="percentage" office:value="0.25"><text:p>25%</text:p>'
               '</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>'
               '</office:document-content>')
    return zipped({"mimetype": "application/vnd.oasis.opendocument.spreadsheet", "content.xml": content})


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


FILES = {
    "report.docx": word_file(),
    # An xlsx under an old name: the content decides.
    "ledger.xls": fixture("ledger.xlsx"),
    "old-ledger.xls": fixture("ledger.xls"),
    "plan.ods": ods_file(),
    "notes.csv": b"Item,Amount\nRent,1200\n",
}


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        library = os.path.join(root, "lib")
        incoming = os.path.join(root, "incoming")
        os.makedirs(incoming)
        env = dict(os.environ, TESSALY_DIR=library)
        paths = []
        for name, data in FILES.items():
            paths.append(os.path.join(incoming, name))
            with open(paths[-1], "wb") as f:
                f.write(data)

        with Headless(program, env) as app:
            expect(app.line() == {"ready": True, "locked": False}, "the library did not start open")
            added = app.ok("import_files", {"paths": paths})["added"]
            ids = {d["fileName"]: d["id"] for d in added}
            expect(sorted(ids) == sorted(FILES), f"imported {sorted(ids)}")

            pages = app.ok("read_docx", {"id": ids["report.docx"]})
            expect(pages == ["Summary & plan\nA\n | B", "Second page\tend"], f"pages {pages!r}")
            expect(app.ok("read_sheets", {"id": ids["ledger.xls"]}) == LEDGER, "an xlsx named .xls")
            expect(app.ok("read_sheets", {"id": ids["old-ledger.xls"]}) == LEDGER, "an xls")
            expect(app.ok("read_sheets", {"id": ids["plan.ods"]}) == [{"name": "Plan", "rows": [["0.25"]],
                                                                         "cut": False}], "an ods")

            errors = [
                ("read_docx", {"id": ids["ledger.xls"]}, "This Word file has no text part."),
                ("read_docx", {"id": ids["notes.csv"]}, "This Word file could not be opened."),
                ("read_sheets", {"id": ids["report.docx"]}, UNKNOWN),
                ("read_sheets", {"id": ids["notes.csv"]}, UNKNOWN),
                ("read_sheets", {"id": "no-such-document"}, "Document not found."),
                ("read_docx", {"id": "no-such-document"}, "Document not found."),
                ("read_sheets", {}, "command read_sheets missing required key id"),
                ("read_docx", {"id": 5},
                 "invalid args `id` for command `read_docx`: invalid type: integer `5`, expected a string"),
            ]
            for cmd, args, text in errors:
                got = app.err(cmd, args)
                expect(got == text, f"{cmd} {args}: {got!r}")
            got = app.err("read_sheets", raw=b"PK\x03\x04")
            expect(got == "command read_sheets expected a value for key id but the IPC call used a bytes payload",
                   f"raw body: {got!r}")

            # Several reads at once: each answered once, in any order.
            sent = {}
            for i in range(3):
                for cmd, name in (("read_docx", "report.docx"), ("read_sheets", "old-ledger.xls"),
                                  ("read_sheets", "ledger.xls")):
                    sent[app.send(cmd, {"id": ids[name]})] = cmd
            replies = [app.line() for _ in sent]
            expect(sorted(r["id"] for r in replies) == sorted(sent), f"replies {[r.get('id') for r in replies]}")
            for r in replies:
                expect(r["ok"] == (LEDGER if sent[r["id"]] == "read_sheets" else pages), f"reply {r['id']}")

            # The stored files changed outside the application.
            files = os.path.join(library, "files")
            stored = {name: os.path.join(files, ids[name] + os.path.splitext(name)[1].lower()) for name in ids}
            with open(stored["report.docx"], "r+b") as f:
                f.seek(-1, os.SEEK_END)
                last = f.read(1)
                f.seek(-1, os.SEEK_END)
                f.write(bytes([last[0] ^ 0x01]))
            expect(app.err("read_docx", {"id": ids["report.docx"]}) == DAMAGED, "a damaged Word file")
            os.remove(stored["plan.ods"])
            got = app.err("read_sheets", {"id": ids["plan.ods"]})
            expect(got == "No such file or directory", f"a missing stored file: {got!r}")
            app.finish()

        # Without its key the library is locked: the reading commands need it.
        subprocess.run(["secret-tool", "clear", "service", "com.tessaly.app", "account", "jbufuzb-tgv"], check=True)
        with Headless(program, env) as app:
            expect(app.line() == {"ready": True, "locked": True}, "start without a key is not locked")
            for cmd in ("read_docx", "read_sheets"):
                got = app.err(cmd, {"id": ids["ledger.xls"]})
                expect(got == f"state not managed for field `store` on command `{cmd}`. "
                              "You must call `.manage()` before using this command", f"{cmd} while locked: {got!r}")
            app.finish()
    print("reading through tessaly-headless: ok")


if __name__ == "__main__":
    main()
