#!/usr/bin/env python3
"""Calls written one after another without waiting for their answers, as
the window writes them: each call sees every call before it, the answers
come back in the order of the calls, and a document removed right after its
reading was saved leaves no page behind, for the AI bridge either, nor after
the next start.

Run inside with_keyring.sh (a private session bus with gnome-keyring):
    headless_order.py /path/to/tessaly-headless
"""
import base64
import json
import os
import socket
import sys
import tempfile

from headless import Headless, expect

REMOVED = 5


def bridge(library, request):
    """One request to the AI bridge's socket and its reply."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(20)
        s.connect(os.path.join(library, "mcp.sock"))
        s.sendall((json.dumps(request) + "\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    return json.loads(reply)


def send_all(app, calls):
    """Writes every call, then reads one answer per call, in their order."""
    ids = [app.send(cmd, args) for cmd, args in calls]
    replies = [app.line() for _ in calls]
    expect([r.get("id") for r in replies] == ids, f"answers out of order: {[r.get('id') for r in replies]}")
    return replies


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        library = os.path.join(root, "lib")
        incoming = os.path.join(root, "incoming")
        os.makedirs(incoming)
        env = dict(os.environ, TESSALY_DIR=library)
        names = ["alpha", "bravo"] + [f"removed {i}" for i in range(REMOVED)] + ["late"]
        for name in names:
            with open(os.path.join(incoming, name + ".txt"), "w") as f:
                f.write(name + " words")

        with Headless(program, env) as app:
            expect(app.line() == {"ready": True, "locked": False}, "ready")
            added = app.ok("import_files", {"paths": [os.path.join(incoming, n + ".txt") for n in names]})["added"]
            ids = {d["fileName"][:-4]: d["id"] for d in added}
            alpha, bravo, late = ids["alpha"], ids["bravo"], ids["late"]
            removed = [ids[f"removed {i}"] for i in range(REMOVED)]

            def reading(doc, pages):
                return {"id": doc, "pages": pages, "method": "text"}

            calls = [
                ("save_reading", reading(alpha, ["the needle in alpha"])),
                ("search", {"query": "needle"}),
                ("document_pages", {"id": alpha}),
                ("save_reading", reading(alpha, "not a list")),
                ("document_bytes", {"id": bravo}),
                ("remove_document", {"id": bravo}),
            ]
            for doc in removed:
                calls += [("save_reading", reading(doc, ["secret page one", "secret page two"])),
                          ("remove_document", {"id": doc})]
            calls += [
                ("remove_document", {"id": late}),
                ("save_reading", reading(late, ["secret after removal"])),
                ("search", {"query": "secret"}),
                ("no_such_command", {}),
            ]
            replies = send_all(app, calls)
            expect(replies[0].get("ok", "missing") is None, f"save_reading: {replies[0]}")
            expect([h["documentId"] for h in replies[1]["ok"]] == [alpha], f"search: {replies[1]}")
            expect(replies[2]["ok"] == [{"page": 1, "text": "the needle in alpha"}], f"pages: {replies[2]}")
            expect(replies[3]["err"].startswith("invalid args `pages` for command `save_reading`"),
                   f"wrong type: {replies[3]}")
            expect(base64.b64decode(replies[4]["raw"]) == b"bravo words", f"bytes: {replies[4]}")
            expect(all(r.get("ok", "missing") is None for r in replies[5:6 + 2 * REMOVED + 1]),
                   f"readings and removals: {replies[5:6 + 2 * REMOVED + 1]}")
            expect(replies[-3] == {"id": replies[-3]["id"], "err": "Document not found."}, f"late: {replies[-3]}")
            expect(replies[-2]["ok"] == [], f"search after removal: {replies[-2]}")
            expect("unhandled" in replies[-1], f"unknown command: {replies[-1]}")
            for doc in removed + [late]:
                expect(app.ok("document_pages", {"id": doc}) == [], f"pages of a removed document: {doc}")
                for page in (1, 2):
                    answer = bridge(library, {"method": "page", "documentId": doc, "page": page})
                    expect(answer == {"ok": None}, f"the bridge still reads page {page} of {doc}: {answer}")
            expect(bridge(library, {"method": "search", "query": "secret"}) == {"ok": []}, "bridge search")
            app.finish()

        # The next start finds nothing of them either.
        with Headless(program, env) as app:
            expect(app.line() == {"ready": True, "locked": False}, "ready again")
            expect(app.ok("search", {"query": "secret"}) == [], "search after the restart")
            for doc in removed + [late]:
                expect(app.ok("document_pages", {"id": doc}) == [], f"pages after the restart: {doc}")
            expect(bridge(library, {"method": "search", "query": "secret"}) == {"ok": []}, "bridge after restart")
            expect(app.ok("document_pages", {"id": alpha}) == [{"page": 1, "text": "the needle in alpha"}], "kept")
            app.finish()
    print("headless order: ok")


if __name__ == "__main__":
    main()
