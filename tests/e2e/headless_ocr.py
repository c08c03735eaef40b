#!/usr/bin/env python3
"""Text recognition end to end through tessaly-headless: ocr_image on every
kind of image, several at once; ocr_document on sealed, plain, tampered and
missing stored files; ocr_image on a locked library. The process writes
nothing to standard error throughout.

Run inside with_keyring.sh (a private session bus with gnome-keyring):
    headless_ocr.py /path/to/tessaly-headless
"""
import os
import subprocess
import sys
import tempfile

from headless import Headless, expect

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "readers", "data")
TEXT = "Invoice 4711 paid on 12 March\nRecibo pagado el miércoles"
UNREADABLE = "This image could not be read."
TOO_LARGE = "This image is too large to read."
DAMAGED = "This file is damaged or was changed outside Tessaly."


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def start(program, env, stderr_path, locked=False):
    """The headless process with its standard error going to a file."""
    saved = os.dup(2)
    try:
        with open(stderr_path, "ab") as f:
            os.dup2(f.fileno(), 2)
        app = Headless(program, env)
    finally:
        os.dup2(saved, 2)
        os.close(saved)
    expect(app.line() == {"ready": True, "locked": locked}, f"start (locked: {locked})")
    return app


def images_at_once(app):
    """Every kind of image, sent before any answer is read."""
    cases = {
        "text.png": {"ok": TEXT}, "text.jpg": {"ok": TEXT}, "text.webp": {"ok": TEXT},
        "text.tif": {"ok": TEXT}, "text.gif": {"ok": TEXT}, "text.heic": {"ok": TEXT},
        "text-turned.jpg": {"ok": TEXT}, "blank.png": {"ok": ""}, "huge.png": {"err": TOO_LARGE},
    }
    sent = {app.send("ocr_image", raw=fixture(name)): name for name in cases}
    sent[app.send("ocr_image", raw=b"%PDF-1.4\n%%EOF\n")] = "a PDF"
    cases["a PDF"] = {"err": UNREADABLE}
    sent[app.send("ocr_image", args={"id": "a1b2"})] = "a JSON body"
    cases["a JSON body"] = {"err": "Send the image as raw bytes."}
    for _ in range(len(sent)):
        reply = app.line()
        name = sent.pop(reply.get("id"), None)
        expect(name is not None, f"a reply to no call: {reply}")
        answer = {k: v for k, v in reply.items() if k != "id"}
        expect(answer == cases[name], f"ocr_image of {name}: {answer}")


def stored_documents(app, root):
    """ocr_document on one stored image, as its stored file changes."""
    path = os.path.join(root, "receipt.png")
    with open(path, "wb") as f:
        f.write(fixture("text.png"))
    added = app.ok("import_files", {"paths": [path]})["added"]
    expect(len(added) == 1, f"import: {added}")
    doc = added[0]["id"]
    stored = os.path.join(root, "lib", "files", doc + ".png")
    with open(stored, "rb") as f:
        sealed = f.read()
    expect(sealed.startswith(b"TSLY"), "the stored file is not sealed")

    expect(app.ok("ocr_document", {"id": doc}) == TEXT, "sealed stored file")

    # A file from before stored files were sealed: the plain image itself.
    with open(stored, "wb") as f:
        f.write(fixture("text.png"))
    expect(app.ok("ocr_document", {"id": doc}) == TEXT, "plain stored file")

    tampered = bytearray(sealed)
    tampered[len(tampered) // 2] ^= 1
    with open(stored, "wb") as f:
        f.write(bytes(tampered))
    expect(app.err("ocr_document", {"id": doc}) == DAMAGED, "tampered stored file")

    os.remove(stored)
    missing = app.err("ocr_document", {"id": doc})
    expect("No such file or directory" in missing, f"missing stored file: {missing}")

    expect(app.err("ocr_document", {"id": "no-such-document"}) == "Document not found.", "unknown id")
    expect(app.err("ocr_document", raw=fixture("text.png"))
           == "command ocr_document expected a value for key id but the IPC call used a bytes payload",
           "ocr_document with a raw body")


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, TESSALY_DIR=os.path.join(root, "lib"))
        stderr_path = os.path.join(root, "stderr")

        app = start(program, env, stderr_path)
        images_at_once(app)
        stored_documents(app, root)
        app.finish()

        # Without its key the library stays locked; images are still read.
        subprocess.run(["secret-tool", "clear", "service", "com.tessaly.app", "account", "jbufuzb-tgv"], check=True)
        app = start(program, env, stderr_path, locked=True)
        expect(app.call("ocr_image", raw=fixture("text.png")).get("ok") == TEXT, "ocr_image while locked")
        app.finish()

        with open(stderr_path, "rb") as f:
            written = f.read()
        expect(written == b"", f"standard error: {written[:500]!r}")
    print("headless ocr: ok")


if __name__ == "__main__":
    main()
