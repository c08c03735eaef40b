// The words each side finds in each PDF, compared as search compares them
// (unicode61 with diacritics removed: letters, digits and marks make words,
// lower case, accents off), with the words one side misses sorted by cause.
//
//   vite-node compare_words.ts OURS.jsonl PDFTOTEXT_DIR RECOLL.jsonl MANIFEST
// OURS: {"file", "method", "text"} lines from read_folder.ts; PDFTOTEXT_DIR:
// <file>.txt as pdftotext wrote it; RECOLL: {"file", "text"} lines from
// recoll_texts.py; MANIFEST: the folder's .manifest.json (bench/pdf_corpus.py),
// with the words written on each PDF's pages. Text PDFs are compared with
// pdftotext; scanned ones (read by recognition) with Recoll's recognition;
// and each side's text with the words the PDF was written with.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

/** A word as search matches it. */
function searchForm(word: string): string {
  return word
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .replace(/\u0131/g, "i")
    .toLowerCase()
    .normalize("NFKC");
}

const WORD = /[\p{L}\p{N}\p{M}]+/gu;

function wordsOf(text: string): Map<string, string> {
  const words = new Map<string, string>();
  for (const match of text.normalize("NFKC").matchAll(WORD)) {
    const form = searchForm(match[0]);
    if (form && !words.has(form)) words.set(form, match[0]);
  }
  return words;
}

function readLines(
  path: string,
): Map<string, { method: string; text: string }> {
  const out = new Map<string, { method: string; text: string }>();
  for (const line of readFileSync(path, "utf8").split("\n")) {
    if (!line.trim()) continue;
    const entry = JSON.parse(line) as {
      file: string;
      method?: string;
      text: string;
    };
    const known = out.get(entry.file);
    out.set(entry.file, {
      method: entry.method ?? "",
      text: (known ? known.text + "\n" : "") + entry.text,
    });
  }
  return out;
}

/** Why `word` of one side's text is not among the other side's words. */
function cause(
  word: string,
  other: string,
  otherWords: Map<string, string>,
): string {
  const flat = searchForm(other.normalize("NFKC"));
  for (let cut = 1; cut < word.length; cut++) {
    const [a, b] = [word.slice(0, cut), word.slice(cut)];
    if (
      new RegExp(
        `(^|[^\\p{L}\\p{N}])${escape(a)}[-\u2010\u00ad]\\s*${escape(b)}($|[^\\p{L}\\p{N}])`,
        "u",
      ).test(flat)
    )
      return "the other side has it with a hyphen inside (a compound broken at a line end)";
    if (
      new RegExp(
        `(^|[^\\p{L}\\p{N}])${escape(a)}\\s+${escape(b)}($|[^\\p{L}\\p{N}])`,
        "u",
      ).test(flat)
    )
      return "the other side has it split at a space or line end";
  }
  for (const other of otherWords.keys())
    if (other.length > word.length && other.includes(word))
      return "part of a longer word on the other side";
  for (const other of otherWords.keys())
    if (other.length >= 3 && word.length > other.length && word.includes(other))
      return "two words of the other side run together";
  return "not on the other side at all";
}

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

interface Tally {
  pairs: number;
  byCause: Map<string, string[]>;
}

function tally(): Tally {
  return { pairs: 0, byCause: new Map() };
}

function missed(
  side: Map<string, string>,
  otherText: string,
  otherWords: Map<string, string>,
  file: string,
  tally: Tally,
) {
  for (const [form, shown] of side) {
    tally.pairs++;
    if (otherWords.has(form)) continue;
    const why = cause(form, otherText, otherWords);
    const list = tally.byCause.get(why) ?? [];
    list.push(`${shown} in "${file}"`);
    tally.byCause.set(why, list);
  }
}

function report(title: string, tally: Tally): number {
  const total = [...tally.byCause.values()].reduce((n, l) => n + l.length, 0);
  console.log(`${title}: ${total} of ${tally.pairs} (file, word) pairs`);
  for (const [why, list] of [...tally.byCause].sort(
    (a, b) => b[1].length - a[1].length,
  ))
    console.log(
      `  ${list.length} ${why}: ${list.slice(0, 8).join("; ")}${list.length > 8 ? "; …" : ""}`,
    );
  return total;
}

/** The words written on a PDF that a side's text misses. */
function unwritten(
  written: readonly string[],
  text: string,
  file: string,
  tally: Tally,
) {
  const found = wordsOf(text);
  missed(
    new Map(written.map((w) => [searchForm(w), w])),
    text,
    found,
    file,
    tally,
  );
}

function main() {
  const [oursPath, pdftotextDir, recollPath, manifestPath] =
    process.argv.slice(2);
  if (!oursPath || !pdftotextDir || !recollPath || !manifestPath)
    throw new Error(
      "usage: compare_words.ts OURS.jsonl PDFTOTEXT_DIR RECOLL.jsonl MANIFEST",
    );
  const ours = readLines(oursPath);
  const recoll = readLines(recollPath);
  const weMiss: Tally = { pairs: 0, byCause: new Map() };
  const theyMiss: Tally = { pairs: 0, byCause: new Map() };
  const scansWeMiss: Tally = { pairs: 0, byCause: new Map() };
  const scansTheyMiss: Tally = { pairs: 0, byCause: new Map() };
  for (const name of readdirSync(pdftotextDir)
    .filter((n) => n.endsWith(".txt"))
    .sort()) {
    const file = name.slice(0, -4);
    const mine = ours.get(file);
    const reference = readFileSync(join(pdftotextDir, name), "utf8");
    const mineText = mine?.text ?? "";
    if (!reference.trim() || mine?.method === "pdf-ocr") {
      // A scan: pdftotext finds nothing; Recoll's recognition is the other side.
      const theirs = recoll.get(file)?.text ?? "";
      missed(wordsOf(theirs), mineText, wordsOf(mineText), file, scansWeMiss);
      missed(wordsOf(mineText), theirs, wordsOf(theirs), file, scansTheyMiss);
      continue;
    }
    const theirWords = wordsOf(reference);
    const myWords = wordsOf(mineText);
    missed(theirWords, mineText, myWords, file, weMiss);
    missed(myWords, reference, theirWords, file, theyMiss);
  }
  const manifest = JSON.parse(readFileSync(manifestPath, "utf8")) as {
    file: string;
    kind: string;
    words: string[];
  }[];
  const written = {
    ours: tally(),
    pdftotext: tally(),
    oursScans: tally(),
    recoll: tally(),
  };
  for (const entry of manifest) {
    const scan = entry.kind === "scan";
    const theirs = scan
      ? (recoll.get(entry.file)?.text ?? "")
      : readFileSync(join(pdftotextDir, `${entry.file}.txt`), "utf8");
    unwritten(
      entry.words,
      ours.get(entry.file)?.text ?? "",
      entry.file,
      scan ? written.oursScans : written.ours,
    );
    unwritten(
      entry.words,
      theirs,
      entry.file,
      scan ? written.recoll : written.pdftotext,
    );
  }
  report("text PDFs, words written on them that we miss", written.ours);
  report(
    "text PDFs, words written on them that pdftotext misses",
    written.pdftotext,
  );
  report(
    "scanned PDFs, words written on them that our recognition misses",
    written.oursScans,
  );
  report(
    "scanned PDFs, words written on them that Recoll's recognition misses",
    written.recoll,
  );

  const lost = report("text PDFs, words pdftotext finds that we miss", weMiss);
  report("text PDFs, words we find that pdftotext misses", theyMiss);
  report(
    "scanned PDFs, words Recoll's recognition finds that ours misses",
    scansWeMiss,
  );
  report(
    "scanned PDFs, words our recognition finds that Recoll's misses",
    scansTheyMiss,
  );
  console.log(
    `every word pdftotext finds found by us too: ${lost === 0 ? "yes" : `no, ${lost} missed`}`,
  );
}

main();
