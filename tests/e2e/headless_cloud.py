#!/usr/bin/env python3
"""A sync pass end to end through tessaly-headless: connecting, the plan,
sealed records and files, upload bookkeeping, edits from the cloud and a
file imported from it, then forgetting everything and disconnecting.

The cloud's side (sealing edits and files, opening records) is played by
cloud_seal_tool with the library's own recovery key.

Run inside with_keyring.sh (a private session bus with gnome-keyring):
    headless_cloud.py /path/to/tessaly-headless /path/to/cloud_seal_tool
"""
import base64
import hashlib
import json
import os
import secrets
import subprocess
import sys
import tempfile

from headless import Headless, expect

DOCUMENT_KEYS = ["id", "title", "fileName", "mime", "sizeBytes", "area", "docType", "status", "addedAt",
                 "textMethod", "pageCount", "folderId", "folderName", "filing", "suggestedArea",
                 "suggestedFolder", "suggestedNew", "suggestionReason"]
RECORD_KEYS = ["kind", "v", "id", "title", "fileName", "mime", "sizeBytes", "sha256", "area", "docType",
               "status", "addedAt", "textMethod", "pageCount", "folder", "filing", "facts", "pages", "pagesCut"]
APPLIED = {"kind": "skipped", "reason": "This change was applied already."}
CLOUD_ID = "0F8FAD5B-D9CB-469F-A165-70867728950E"


class Cloud:
    """What the cloud and the front end would do with the library's keys."""

    def __init__(self, tool, code):
        self.tool = tool
        self.code = code

    def run(self, action, which, data):
        done = subprocess.run([self.tool, action, which, self.code], input=data, capture_output=True)
        expect(done.returncode == 0, f"cloud_seal_tool {action} {which}: {done.stderr!r}")
        return done.stdout

    def edit(self, **members):
        return list(self.run("seal", "record", json.dumps({"n": secrets.token_hex(16), **members}).encode()))


def main():
    program, tool = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, TESSALY_DIR=os.path.join(root, "lib"))
        incoming = os.path.join(root, "in")
        os.makedirs(incoming)
        lease = b"%PDF-1.4\n% a lease\n%%EOF\n"
        notes = "caf\u00e9 \"receipt\"\n".encode()
        for name, data in (("lease.pdf", lease), ("notes.txt", notes)):
            with open(os.path.join(incoming, name), "wb") as f:
                f.write(data)

        with Headless(program, env) as app:
            expect(app.line() == {"ready": True, "locked": False}, "the library did not start open")
            cloud = Cloud(tool, app.ok("recovery_code"))
            added = app.ok("import_files", {"paths": [os.path.join(incoming, n) for n in ("lease.pdf", "notes.txt")]})
            ids = {d["fileName"]: d["id"] for d in added["added"]}
            lease_id, notes_id = ids["lease.pdf"], ids["notes.txt"]

            # Not connected.
            expect(app.ok("cloud_account") is None, "an account before connecting")
            expect(app.err("cloud_plan") == "This Mac isn't connected to Tessaly Cloud.", "plan without account")
            expect(app.ok("cloud_marks") == [], "marks without account")
            expect(app.err("cloud_connect") == "command cloud_connect missing required key uid", "connect, no uid")

            app.ok("cloud_connect", {"uid": "user-1"})
            account = app.ok("cloud_account")
            expect(list(account) == ["uid", "email", "newDocuments", "syncedAt"], f"account keys {list(account)}")
            expect(account == {"uid": "user-1", "email": None, "newDocuments": True, "syncedAt": None},
                   f"account {account}")
            app.ok("cloud_connect", {"uid": "user-1", "email": "me@example.org"})

            # The first plan: both documents, files and records.
            plan = app.ok("cloud_plan")
            expect(list(plan) == ["upload", "remove"] and plan["remove"] == [], f"plan {plan}")
            expect(sorted(i["id"] for i in plan["upload"]) == sorted([lease_id, notes_id]), f"plan {plan}")
            marks = {m["id"]: m["state"] for m in app.ok("cloud_marks")}
            expect(marks == {lease_id: "pending", notes_id: "pending"}, f"marks {marks}")
            for item in plan["upload"]:
                expect(list(item) == ["id", "title", "recordHash", "fileHash", "file"], f"item keys {list(item)}")
                expect(item["file"] is True, f"first upload without its file {item}")
                record_bytes = cloud.run("open", "record", app.raw("cloud_record", {"id": item["id"]}))
                expect(hashlib.sha256(record_bytes).hexdigest() == item["recordHash"], "record hash")
                record = json.loads(record_bytes)
                expect(list(record) == RECORD_KEYS, f"record keys {list(record)}")
                expect(record["pages"] == [] and record["pagesCut"] is False, f"record {record}")
                plain = cloud.run("open", "file", app.raw("cloud_file", {"id": item["id"]}))
                expect(hashlib.sha256(plain).hexdigest() == item["fileHash"], "file hash")
                expect(app.ok("cloud_uploaded", {"id": item["id"], "recordHash": item["recordHash"],
                                                 "fileHash": item["fileHash"]}) is None, "uploaded")
            expect(app.err("cloud_record", {"id": "nobody"}) == "Document not found.", "record of nobody")
            expect(app.ok("cloud_plan") == {"upload": [], "remove": []}, "nothing left to do")
            expect(app.ok("cloud_account")["syncedAt"] is not None, "no sync time")
            expect({m["state"] for m in app.ok("cloud_marks")} == {"cloud"}, "not all in the cloud")

            # Edits from the browser.
            rename = cloud.edit(op="rename_document", id=lease_id, title="Flat lease")
            expect(app.ok("cloud_apply", {"sealed": rename}) == {"kind": "done"}, "rename edit")
            expect(app.ok("cloud_apply", {"sealed": rename}) == APPLIED, "rename edit again")
            reading = cloud.edit(op="reading", id=notes_id, method="ocr", pages=["caf\u00e9 receipt"], title="Receipt",
                                 docType="receipt", area="Money", folder="Receipts",
                                 facts=[{"label": "Total", "value": "4.20", "page": 1}])
            expect(app.ok("cloud_apply", {"sealed": reading}) == {"kind": "reread", "id": notes_id}, "reading")
            imported = cloud.edit(op="import", id=CLOUD_ID, fileName="scan.PDF")
            reply = app.call("cloud_apply", {"sealed": imported})
            expect(reply.get("ok") == {"kind": "import", "id": CLOUD_ID, "fileName": "scan.PDF"}, f"import {reply}")
            expect(app.err("cloud_apply", {"sealed": [1, 2, 3]}) == "This item is damaged.", "damaged edit")
            changed = {i["id"]: i["file"] for i in app.ok("cloud_plan")["upload"]}
            expect(changed == {lease_id: False, notes_id: False}, f"records to send again {changed}")

            # The browser's file, fetched and handed over.
            scan = b"%PDF-1.7\n% scanned in the browser\n%%EOF\n"
            headers = {"X-Tessaly-Id": CLOUD_ID, "x-tessaly-name": "scan.PDF".encode().hex().upper()}
            sent = app.send("cloud_import", raw=cloud.run("seal", "file", scan))
            reply = app.line()
            expect(reply == {"id": sent, "err": "Missing x-tessaly-id."}, f"import, raw body only {reply}")
            app.send_line(json.dumps({"id": "imp", "cmd": "cloud_import", "args": {}, "headers": headers}))
            expect(app.line() == {"id": "imp", "err": "Send the file as raw bytes."}, "JSON body")
            body = cloud.run("seal", "file", scan)
            call = {"id": "imp2", "cmd": "cloud_import", "headers": headers,
                    "raw": base64.b64encode(body).decode()}
            app.send_line(json.dumps(call))
            doc = app.line()["ok"]
            expect(list(doc) == DOCUMENT_KEYS, f"document keys {list(doc)}")
            expect((doc["id"], doc["fileName"], doc["title"], doc["mime"], doc["status"]) ==
                   (CLOUD_ID, "scan.PDF", "Scan", "application/pdf", "new"), f"imported {doc}")
            stored = os.path.join(env["TESSALY_DIR"], "files", CLOUD_ID + ".pdf")
            with open(stored, "rb") as f:
                expect(f.read() == body, "the stored file is not the body as sent")
            app.send_line(json.dumps(dict(call, id="imp3")))
            expect(app.line() == {"id": "imp3", "ok": None}, "the same file again")
            expect(app.ok("cloud_apply", {"sealed": imported}) == APPLIED, "import edit again")
            item = [i for i in app.ok("cloud_plan")["upload"] if i["id"] == CLOUD_ID]
            expect(len(item) == 1 and item[0]["file"] is False, f"imported file planned {item}")

            # Failures, keeping and removing.
            app.ok("cloud_failed", {"id": lease_id, "error": "offline"})
            expect({m["id"]: m["state"] for m in app.ok("cloud_marks")}[lease_id] == "failed", "failed mark")
            expect(app.err("cloud_keep", {"id": lease_id}) == "command cloud_keep missing required key keep", "keep")
            app.ok("cloud_keep", {"id": lease_id, "keep": False})
            expect(app.ok("cloud_plan")["remove"] == [lease_id], "dropped document not removed")
            app.ok("cloud_removed", {"id": lease_id})
            expect(app.ok("cloud_plan")["remove"] == [], "removed twice")
            expect({m["id"]: m["state"] for m in app.ok("cloud_marks")}[lease_id] == "local", "local mark")

            app.ok("cloud_forget_uploads")
            items = {i["id"]: i["file"] for i in app.ok("cloud_plan")["upload"]}
            expect(items == {notes_id: True, CLOUD_ID: True}, f"after forgetting {items}")
            app.ok("cloud_disconnect")
            expect(app.ok("cloud_account") is None and app.ok("cloud_marks") == [], "still connected")
            app.finish()
    print("cloud sync through tessaly-headless: ok")


if __name__ == "__main__":
    main()
