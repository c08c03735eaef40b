// useLoad is the one way views load: an answer that comes too late is never
// shown, and what holds something (an object URL, an open PDF) is freed
// whichever way the view moves on.
import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { waitFor } from "../../tests/fake";
import { useLoad, type Loaded, type LoadOptions } from "./hooks";

/** Answers each ask by hand, in whatever order a test needs. */
function asks() {
  const pending = new Map<string, { resolve: (v: string) => void; reject: (e: unknown) => void }>();
  return {
    ask: (key: string) =>
      new Promise<string>((resolve, reject) => {
        pending.set(key, { resolve, reject });
      }),
    answer: (key: string, value = `value of ${key}`) => pending.get(key)!.resolve(value),
    fail: (key: string, error: string) => pending.get(key)!.reject(error),
    asked: () => [...pending.keys()],
  };
}

let root: HTMLElement;
let seen: Loaded<string>;
let freed: string[];

function View(props: { id: string; ask: (id: string) => Promise<string>; options?: LoadOptions<string> }) {
  seen = useLoad(() => props.ask(props.id), [props.id], { dispose: (v) => freed.push(v), ...props.options });
  return <p>{seen.data ?? ""}</p>;
}

beforeEach(() => {
  root = document.createElement("div");
  freed = [];
});

afterEach(() => render(null, root));

describe("useLoad", () => {
  it("drops and frees an answer that arrives after a newer ask began, and frees what it replaces", async () => {
    const a = asks();
    render(<View id="one" ask={a.ask} />, root);
    await waitFor(() => expect(a.asked()).toEqual(["one"]));
    render(<View id="two" ask={a.ask} />, root);
    await waitFor(() => expect(a.asked()).toEqual(["one", "two"]));

    a.answer("two");
    await waitFor(() => expect(seen.data).toBe("value of two"));
    a.answer("one");
    await waitFor(() => expect(freed).toEqual(["value of one"]));
    expect(seen.data).toBe("value of two");

    render(<View id="three" ask={a.ask} />, root);
    // The value shown stays until the next one comes.
    await waitFor(() => expect(seen).toMatchObject({ data: "value of two", loading: true }));
    a.answer("three");
    await waitFor(() => expect(seen.data).toBe("value of three"));
    // The replaced value is freed once the redraw's effects have run.
    await waitFor(() => expect(freed).toEqual(["value of one", "value of two"]));
  });

  it("frees the shown value when the view goes, and an answer that comes after it went", async () => {
    const a = asks();
    render(<View id="one" ask={a.ask} />, root);
    await waitFor(() => expect(a.asked()).toEqual(["one"]));
    a.answer("one");
    await waitFor(() => expect(root.textContent).toBe("value of one"));
    render(null, root);
    expect(freed).toEqual(["value of one"]);

    render(<View id="two" ask={a.ask} />, root);
    await waitFor(() => expect(a.asked()).toEqual(["one", "two"]));
    render(null, root);
    a.answer("two");
    await waitFor(() => expect(freed).toEqual(["value of one", "value of two"]));
  });

  it.each([
    ["drops the last value", {}, undefined],
    ["keeps the last value when asked to", { keepOnError: true }, "value of one"],
  ])("on a failed reload %s beside the error", async (_, options, kept) => {
    const a = asks();
    const ask = (id: string) => a.ask(`${id}#${a.asked().length}`);
    render(<View id="one" ask={ask} options={options} />, root);
    await waitFor(() => expect(a.asked()).toHaveLength(1));
    a.answer("one#0", "value of one");
    await waitFor(() => expect(seen.data).toBe("value of one"));

    seen.reload();
    await waitFor(() => expect(a.asked()).toHaveLength(2));
    a.fail("one#1", "The library is busy.");
    await waitFor(() => expect(seen).toMatchObject({ data: kept, error: "The library is busy.", loading: false }));
  });

  it("shows a known value at once and asks only when the deps change", async () => {
    const a = asks();
    render(<View id="one" ask={a.ask} options={{ known: "cached one" }} />, root);
    expect(seen).toMatchObject({ data: "cached one", loading: false });
    await waitFor(() => expect(root.textContent).toBe("cached one"));
    expect(a.asked()).toEqual([]);

    render(<View id="two" ask={a.ask} options={{ known: "cached one" }} />, root);
    await waitFor(() => expect(a.asked()).toEqual(["two"]));
    a.answer("two");
    await waitFor(() => expect(seen.data).toBe("value of two"));
    // The cache's value is not this view's to free.
    expect(freed).toEqual([]);
  });
});
