"""Recoll's side of documents_peer_bench: queries on stdin, one per line.

Each query runs on an index kept open, and its 30 best hits each get an
abstract; the answer line is the query's own time in seconds, the hit count
and the abstracts' total length. Started with the configuration folder.
"""
import sys
import time

try:
    from recoll import recoll
except ImportError as error:
    print(f"python3-recoll is not installed: {error}", flush=True)
    sys.exit(1)


def main():
    db = recoll.connect(confdir=sys.argv[1])
    print("ready", flush=True)
    for line in sys.stdin:
        began = time.perf_counter()
        query = db.query()
        query.execute(line.rstrip("\n"))
        docs = query.fetchmany(30)
        length = sum(len(query.makedocabstract(doc)) for doc in docs)
        elapsed = time.perf_counter() - began
        print(f"{elapsed:.9f} {len(docs)} {length}", flush=True)


main()
