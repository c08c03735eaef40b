#!/usr/bin/env python3
"""Imports cut short by kill -9 at random moments, then the library read back.

Every document the library lists must read back with the SHA-256 of the file
it was imported from, every import that was answered must be listed, every
reading (save_reading, committed without waiting for the disk) that was
answered must be there with its text, and after
the next start the files folder holds exactly the stored files of the listed
documents: nothing a crash left behind piles up. Leftovers are removed once an
hour old, so the test ages every file as that hour would.

Then the database is taken away while the files stay: the start stops with the
fatal line and creates nothing.

Run inside with_keyring.sh:
    headless_crash.py /path/to/tessaly-headless
"""
import hashlib
import json
import os
import random
import signal
import sys
import tempfile
import time

from headless import Headless, expect

ROUNDS = 8
FILES_PER_ROUND = 150
HOUR_AND_MORE = 2 * 3600


def main():
    program = sys.argv[1]
    seed = int(os.environ.get("CRASH_SEED", time.time_ns() % 1_000_000))
    print(f"seed {seed}")
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "lib")
        files = os.path.join(folder, "files")
        inputs = os.path.join(root, "in")
        os.makedirs(inputs)
        env = dict(os.environ, TESSALY_DIR=folder)

        # The content of every input by its file name.
        content = {}
        for i in range(ROUNDS * FILES_PER_ROUND):
            name = f"paper-{i}.bin"
            data = rng.randbytes(rng.randint(1, 64 * 1024))
            with open(os.path.join(inputs, name), "wb") as f:
                f.write(data)
            content[name] = data

        answered = set()
        readings = {}  # call id -> document id, sent and not yet answered
        read = set()  # documents whose reading was answered
        cut_short = 0
        names = sorted(content)
        for round_ in range(ROUNDS):
            app = Headless(program, env)
            try:
                ready = app.line()
                expect(ready == {"ready": True, "locked": False}, f"round {round_}: {ready}")
                # This round's files and a few of earlier rounds (duplicates,
                # or lost files written again).
                batch = names[round_ * FILES_PER_ROUND:(round_ + 1) * FILES_PER_ROUND]
                batch += rng.sample(names[:round_ * FILES_PER_ROUND], min(5, round_ * FILES_PER_ROUND))
                # Readings of documents imported in earlier rounds, each read
                # once, sent before the import so that most are answered.
                readings.clear()
                for doc_id in rng.sample(sorted(answered - read), min(20, len(answered - read))):
                    call = app.send("save_reading", {"id": doc_id, "pages": [f"reading of {doc_id}"], "method": "text"})
                    readings[call] = doc_id
                sent = app.send("import_files", {"paths": [os.path.join(inputs, n) for n in batch]})
                time.sleep(rng.uniform(0.0, 0.5))
                # An answer that came before the kill is a promise kept below.
                cut_short += 1
                while not app.lines.empty():
                    text = app.lines.get_nowait()
                    reply = json.loads(text) if text else {}
                    if reply.get("id") == sent and "ok" in reply:
                        answered.update(doc["id"] for doc in reply["ok"]["added"])
                        cut_short -= 1
                    elif reply.get("id") in readings and "ok" in reply:
                        read.add(readings[reply["id"]])
                os.kill(app.proc.pid, signal.SIGKILL)
                app.proc.wait(timeout=10)
            finally:
                app.close()

        # An hour passes for everything the crashes left.
        past = time.time() - HOUR_AND_MORE
        for name in os.listdir(files):
            os.utime(os.path.join(files, name), (past, past), follow_symlinks=False)

        with Headless(program, env) as app:
            expect(app.line() == {"ready": True, "locked": False}, "the start after the crashes")
            documents = app.ok("list_documents")
            listed = {doc["id"] for doc in documents}
            expect(answered <= listed, f"answered imports lost: {answered - listed}")
            for doc in documents:
                got = app.raw("document_bytes", {"id": doc["id"]})
                want = content[doc["fileName"]]
                expect(hashlib.sha256(got).hexdigest() == hashlib.sha256(want).hexdigest(),
                       f"{doc['fileName']} reads back otherwise")
            expect(len({doc["fileName"] for doc in documents}) == len(documents), "a file imported twice")
            for doc_id in read:
                pages = app.ok("document_pages", {"id": doc_id})
                expect([p["text"] for p in pages] == [f"reading of {doc_id}"], f"answered reading lost: {doc_id}")
            left = set(os.listdir(files))
            expect(left == {doc["id"] + ".bin" for doc in documents},
                   f"the files folder holds more or less than the documents: {sorted(left)[:5]}")
            app.finish()
        print(f"{len(documents)} documents after {ROUNDS} kills, {cut_short} of them during an import; "
              f"{len(answered)} documents answered before a kill, {len(read)} readings answered")

        # The database gone, its files still there: nothing is started.
        for suffix in ("", "-wal", "-shm"):
            path = os.path.join(folder, "tessaly.db" + suffix)
            if os.path.exists(path):
                os.remove(path)
        before = sorted(os.listdir(files))
        with Headless(program, env) as app:
            line = app.line()
            expect("fatal" in line and "is missing or empty, but its files folder still holds your documents"
                   in line["fatal"], f"a library without its database started: {line}")
            expect(app.proc.wait(timeout=10) == 1, "exit status")
        expect(not os.path.exists(os.path.join(folder, "tessaly.db")), "a new database was made")
        expect(sorted(os.listdir(files)) == before, "the files changed")
    print("crashes through tessaly-headless: ok")


if __name__ == "__main__":
    main()
