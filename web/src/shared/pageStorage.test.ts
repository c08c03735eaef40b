import { describe, expect, it } from "vitest";
import * as oldPage from "../carry/handOver";
import { handOver } from "../carry/handOver";
import * as page from "./pageStorage";
import {
  APP_ORIGIN,
  ASK,
  CARRIED_KEY,
  HANDED,
  heldSuggestions,
  OLD_ORIGIN,
  OLD_PAGE,
  startPageStorage,
  type PageStart,
} from "./pageStorage";

/** A storage of its own, as each origin has. */
function storageOf(entries: Record<string, string> = {}): Storage {
  const items = new Map(Object.entries(entries));
  return {
    get length() {
      return items.size;
    },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => void items.set(k, String(v)),
    removeItem: (k) => void items.delete(k),
    clear: () => items.clear(),
  };
}

const all = (storage: Storage) =>
  Object.fromEntries(
    Array.from({ length: storage.length }, (_, i) => storage.key(i)!).map((k) => [k, storage.getItem(k)]),
  );

/** One start of the page: where it went, and what address it showed. */
function startAt(storage: Storage | null, hash = "", origin = APP_ORIGIN) {
  const trip = { went: null as string | null, shown: null as string | null };
  const start: PageStart = {
    storage,
    origin,
    hash,
    path: "/index.html",
    go: (url) => (trip.went = url),
    replaceAddress: (url) => (trip.shown = url),
  };
  return { result: startPageStorage(start), ...trip };
}

const choice = JSON.stringify({ provider: "ollama", model: "llama3.2:3b" });
const standingBefore = JSON.stringify([
  {
    eventKey: "manual:e1",
    title: "Court hearing",
    kind: "appointment",
    date: "2026-03-01",
    time: "10:00",
    place: "Court 2",
    minutesBefore: 60,
  },
]);
const standingNow = JSON.stringify([{ eventKey: "manual:e1", minutesBefore: 60 }]);
const suggestionsBefore = JSON.stringify([
  { contactId: "c1", field: "phone", value: "+34 911 000 111", documentId: "d1", documentTitle: "Letter" },
]);

describe("the window's settings under the former origin", () => {
  it("come over once: the page asks, the old page hands them over and clears itself, the page takes what it lacks", () => {
    const old = storageOf({
      "tessaly.assistant.choice": choice,
      "tessaly.cloud.desktop": "desk-1",
      "tessaly.assistant.paused": "[false]",
      "tessaly.reminders.standing": standingBefore,
      "tessaly.contacts.suggested": suggestionsBefore,
    });
    const now = storageOf({ "tessaly.assistant.paused": "[true]" });
    heldSuggestions.splice(0);

    const first = startAt(now);
    expect(first).toMatchObject({ result: "leaving", went: OLD_PAGE + ASK });
    expect(now.getItem(CARRIED_KEY)).toBe("asked");

    const back = handOver(old, OLD_ORIGIN, ASK)!;
    expect(old.length).toBe(0);
    expect(back.startsWith(`app://localhost/index.html${HANDED}`)).toBe(true);

    const second = startAt(now, back.slice(back.indexOf("#")));
    expect(second).toMatchObject({ result: "ready", went: null, shown: "/index.html" });
    expect(all(now)).toEqual({
      [CARRIED_KEY]: "done",
      "tessaly.assistant.choice": choice,
      "tessaly.cloud.desktop": "desk-1",
      // What the page holds already stays as it is.
      "tessaly.assistant.paused": "[true]",
      // A standing reminder comes as its event's key and lead; the suggestions' values never land in storage.
      "tessaly.reminders.standing": standingNow,
    });
    expect(heldSuggestions).toEqual(JSON.parse(suggestionsBefore));
    heldSuggestions.splice(0);

    // Later starts stay, and take nothing handed to them.
    expect(startAt(now, `${HANDED}${encodeURIComponent('[["tessaly.cloud.config","{}"]]')}`)).toMatchObject({
      result: "ready",
      went: null,
      shown: "/index.html",
    });
    expect(now.getItem("tessaly.cloud.config")).toBeNull();
  });

  it.each<[string, Storage | null, string, string]>([
    ["a page without storage", null, "", APP_ORIGIN],
    ["a page under another origin (the development server)", storageOf(), "", "http://localhost:1420"],
    ["a page that asked and came back with nothing", storageOf({ [CARRIED_KEY]: "asked" }), "", APP_ORIGIN],
    [
      "a page that came back with a damaged address",
      storageOf({ [CARRIED_KEY]: "asked" }),
      `${HANDED}%E0%A4%A`,
      APP_ORIGIN,
    ],
  ])("%s starts without leaving", (_, storage, hash, origin) => {
    expect(startAt(storage, hash, origin)).toMatchObject({ result: "ready", went: null });
    if (storage && origin === APP_ORIGIN) expect(storage.getItem(CARRIED_KEY)).toBe("done");
  });

  it("takes nothing handed to a page that did not ask", () => {
    const storage = storageOf();
    const handed = `${HANDED}${encodeURIComponent('[["tessaly.cloud.config","{}"]]')}`;
    expect(startAt(storage, handed)).toMatchObject({ result: "leaving", went: OLD_PAGE + ASK, shown: "/index.html" });
    expect(storage.getItem("tessaly.cloud.config")).toBeNull();
  });

  it("does not leave when storage keeps nothing, so the page never goes back and forth", () => {
    const forgetful = { ...storageOf(), setItem: () => {} } as Storage;
    expect(startAt(forgetful)).toMatchObject({ result: "ready", went: null });
  });

  it("are handed over only when asked, and only under the former origin", () => {
    const stored = () => storageOf({ "tessaly.assistant.choice": choice });
    for (const [origin, hash] of [
      [OLD_ORIGIN, ""],
      [OLD_ORIGIN, "#other"],
      [APP_ORIGIN, ASK],
    ] as const) {
      const storage = stored();
      expect(handOver(storage, origin, hash)).toBeNull();
      expect(storage.length).toBe(1);
    }
  });

  it("are named alike by both pages", () => {
    expect([oldPage.OLD_ORIGIN, oldPage.ASK, oldPage.HANDED, oldPage.RETURN_PAGE]).toEqual([
      page.OLD_ORIGIN,
      page.ASK,
      page.HANDED,
      `${page.APP_ORIGIN}/index.html`,
    ]);
  });
});

describe("values an earlier build kept in the clear", () => {
  it("leave the page's storage at its start", () => {
    const storage = storageOf({
      [CARRIED_KEY]: "done",
      "tessaly.reminders.standing": standingBefore,
      "tessaly.contacts.suggested": suggestionsBefore,
      "tessaly.assistant.choice": choice,
    });
    heldSuggestions.splice(0);
    expect(startAt(storage).result).toBe("ready");
    expect(all(storage)).toEqual({
      [CARRIED_KEY]: "done",
      "tessaly.reminders.standing": standingNow,
      "tessaly.assistant.choice": choice,
    });
    expect(heldSuggestions).toHaveLength(1);
    heldSuggestions.splice(0);
  });
});
