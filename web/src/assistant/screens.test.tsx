// The assistant's screens in the whole window: the chat and Settings →
// Assistant, against the fake command channel and a fake fetch standing in
// for the model servers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { navigate, route } from "../shared/nav";
import { waitFor } from "../../tests/fake";
import { FakeFetch, ndjson, ollamaText, status, streamed } from "../../tests/fakeFetch";
import { $, $$, appState, button, click, library, mount, setUpWindow, text, type } from "../../tests/window";
import { assistantChoice } from "./settings";

let net: FakeFetch;

setUpWindow();

beforeEach(() => {
  assistantChoice.value = null;
  net = new FakeFetch();
  vi.stubGlobal("fetch", net.fetch);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const provider = (value: string) => () =>
  $$("input[name=assistant-provider]").find((i) => (i as HTMLInputElement).value === value);

describe("the chat screen", () => {
  it("says what the assistant would do and where to turn it on while it is off", async () => {
    library({ get_secret: () => null });
    navigate({ screen: "chat" });
    await mount();
    await waitFor(() => expect($(".chat-off")?.textContent).toContain("Turn it on in"));
    expect(($("#chat-question") as HTMLTextAreaElement).disabled).toBe(true);
    await click("#chat-settings");
    await waitFor(() => expect(route()).toEqual({ screen: "settings" }));
    expect($("#assistant-disclosure")?.textContent).toContain("The assistant is off");
  });

  it("answers through Ollama with the library's search, links the cited page, and saves the chat", async () => {
    assistantChoice.value = { provider: "ollama", model: "qwen2.5:7b" };
    const fake = library({
      search: () => [{ documentId: "doc-lease", title: "Lease", page: 2, snippet: "ends [[31 March 2027]]" }],
      save_chat: () => null,
    });
    net.reply(
      streamed([
        ndjson([
          {
            message: {
              role: "assistant",
              content: "",
              tool_calls: [{ function: { name: "search", arguments: { query: "lease" } } }],
            },
            done: true,
          },
        ]),
      ]),
      ollamaText("Your lease ends on 31 March 2027 [D1 p. 2]."),
    );
    navigate({ screen: "chat" });
    await mount();
    await type("#chat-question", "When does my lease end?");
    await click("#chat-send");
    await waitFor(() => expect($(".chat-cite")).not.toBeNull());

    expect(net.requests.map((r) => r.url)).toEqual([
      "http://127.0.0.1:11434/api/chat",
      "http://127.0.0.1:11434/api/chat",
    ]);
    expect(fake.called("search")[0]!.args).toEqual({ query: "lease", any: false });
    expect($(".chat-turn.assistant")?.textContent).toContain("Your lease ends on 31 March 2027");
    expect($(".chat-cite")?.textContent).toBe("Lease, p. 2");
    await waitFor(() => expect(fake.called("save_chat")).toHaveLength(1));
    expect(fake.called("save_chat")[0]!.args.title).toBe("When does my lease end?");

    await click(".chat-cite");
    expect(route()).toEqual({ screen: "document", id: "doc-lease", page: 2 });
  });

  it("shows the model's error and keeps the question", async () => {
    assistantChoice.value = { provider: "ollama", model: "qwen2.5:7b" };
    library();
    net.reply(() => {
      throw new TypeError("Failed to fetch");
    });
    navigate({ screen: "chat" });
    await mount();
    await type("#chat-question", "Anything?");
    await click("#chat-send");
    await waitFor(() => expect($(".error-line")?.textContent).toContain("Ollama is not running"));
    expect($(".chat-turn.user")?.textContent).toContain("Anything?");
  });

  it("continues a saved chat from the saved-chats list", async () => {
    const body = JSON.stringify({
      version: 1,
      messages: [
        { role: "user", content: "Is the car insured?" },
        { role: "assistant", content: "Yes, until June [D1 p. 1]." },
      ],
      sources: { D1: { documentId: "doc-car", title: "Car insurance" } },
    });
    library({
      list_chats: () => [{ id: "chat-7", title: "Is the car insured?", updatedAt: "2026-12-01T10:00:00Z" }],
      get_chat: () => body,
    });
    navigate({ screen: "people", tab: "chats" });
    await mount();
    await click(() => $$(".chat-item")[0]);
    await waitFor(() => expect($(".chat-body .chat-cite")?.textContent).toBe("Car insurance, p. 1"));
    await click(() => button("Continue in chat"));
    await waitFor(() => expect($(".chat-screen .chat-cite")?.textContent).toBe("Car insurance, p. 1"));
    expect(route()).toEqual({ screen: "chat", id: "chat-7" });
    expect(appState().chat.id.value).toBe("chat-7");
  });
});

describe("Settings → Assistant", () => {
  it("saves a checked OpenRouter key and picks a model from the gateway's list", async () => {
    const fake = library({ get_secret: () => null, set_secret: () => null });
    net.reply(
      status(200, {
        data: [
          { id: "a/fast", name: "Fast", supported_parameters: ["tools", "structured_outputs"] },
          { id: "b/text-only", name: "Text only", supported_parameters: ["temperature"] },
        ],
      }),
      status(200, { data: { label: "key" } }),
    );
    navigate({ screen: "settings" });
    await mount();
    await click(provider("openrouter"));
    await waitFor(() => expect($("#gateway-model")).not.toBeNull());
    // What goes over the internet, said whole: the document, what the passes add to it, and the chat's excerpts.
    expect($("#assistant-disclosure")?.textContent).toMatch(
      /^The assistant sends OpenRouter, over the internet, the read text of the document .*file name.*the facts read from it.*the names of your folders.*your confirmed facts and your profile.*in any of your documents;/,
    );
    expect($$("#gateway-model option").map((o) => o.textContent)).toEqual(["Fast"]);

    await type("#gateway-model", "a/fast");
    expect(assistantChoice.value).toEqual({ provider: "openrouter", model: "a/fast" });
    expect(JSON.parse(localStorage.getItem("tessaly.assistant.choice")!)).toEqual({
      provider: "openrouter",
      model: "a/fast",
    });

    await type("input[aria-label='OpenRouter key']", "  sk-or-v1-abcdefgh1234 ");
    await click(() => button("Save key"));
    await waitFor(() => expect(fake.called("set_secret")).toHaveLength(1));
    expect(fake.called("set_secret")[0]!.args).toEqual({ name: "openrouter", value: "sk-or-v1-abcdefgh1234" });
    expect(net.requests[1]!.url).toBe("https://openrouter.ai/api/v1/key");
    expect(net.requests[0]!.headers.authorization).toBeUndefined();
    await waitFor(() => expect(text()).toContain("••••••••1234"));
    expect(text()).not.toContain("sk-or-v1-abcdefgh1234");
  });

  it("does not save a key the gateway refuses", async () => {
    const fake = library({ get_secret: () => null, set_secret: () => null });
    net.reply(status(200, { data: [] }), status(401, { error: { message: "User not found." } }));
    assistantChoice.value = { provider: "openrouter", model: "" };
    navigate({ screen: "settings" });
    await mount();
    await type("input[aria-label='OpenRouter key']", "sk-or-v1-wrong-key-000");
    await click(() => button("Save key"));
    await waitFor(() => expect($(".assistant-key .error-line")?.textContent).toContain("did not accept"));
    expect(fake.called("set_secret")).toHaveLength(0);
  });

  it("starts Ollama, suggests a model for the memory, and downloads it with progress", async () => {
    const fake = library({
      get_secret: () => null,
      ollama_installed: () => true,
      mac_memory_gb: () => 16,
      open_ollama: () => null,
    });
    let finish: (r: Response) => void = () => {};
    const away = () => {
      throw new TypeError("Failed to fetch");
    };
    net.reply(
      // The list of models, then the plain request that tells "not running" from "refused".
      away,
      away,
      status(200, { models: [{ name: "llama3.2:1b", size: 1_300_000_000 }] }),
      () => new Promise<Response>((resolve) => (finish = resolve)),
      status(200, { models: [{ name: "llama3.2:1b" }, { name: "qwen2.5:7b", size: 4_700_000_000 }] }),
    );
    navigate({ screen: "settings" });
    await mount();
    await click(provider("ollama"));
    await waitFor(() => expect($("#start-ollama")).not.toBeNull());
    expect(text()).toContain("16 GB of memory; qwen2.5:7b");
    expect($("#assistant-disclosure")?.textContent).toContain("Ollama, running on this computer");
    expect($("#assistant-disclosure")?.textContent).toContain("none of it leaves the computer");

    await click("#start-ollama");
    await waitFor(() => expect($("#pull-model")).not.toBeNull());
    expect(fake.called("open_ollama")).toHaveLength(1);
    expect(assistantChoice.value).toEqual({ provider: "ollama", model: "" });

    await click("#pull-model");
    await waitFor(() => expect(net.requests).toHaveLength(4));
    expect(net.requests[3]!.body).toEqual({ model: "qwen2.5:7b", stream: true });
    let push: (line: string) => void = () => {};
    let close: () => void = () => {};
    finish(
      new Response(
        new ReadableStream<Uint8Array>({
          start(controller) {
            push = (line) => controller.enqueue(new TextEncoder().encode(line));
            close = () => controller.close();
          },
        }),
      ),
    );
    push(ndjson([{ status: "pulling 643816e6f55a", total: 200, completed: 50 }]));
    await waitFor(() => expect($("[role=progressbar]")?.getAttribute("aria-valuenow")).toBe("25"));
    // The step in words, without the server's name for the part.
    expect($("#pull-step")?.textContent).toMatch(/^Downloading — /);
    push(ndjson([{ status: "success" }]));
    close();
    await waitFor(() => expect(assistantChoice.value).toEqual({ provider: "ollama", model: "qwen2.5:7b" }));
    await waitFor(() => expect($("[role=progressbar]")).toBeNull());
  });

  it("says how to let Tessaly in when Ollama runs but refuses the window's origin", async () => {
    library({ get_secret: () => null, ollama_installed: () => true, mac_memory_gb: () => 16 });
    net.reply(
      () => {
        throw new TypeError("Failed to fetch");
      },
      // A request without an origin gets through: the server is there.
      new Response(null, { status: 200 }),
    );
    navigate({ screen: "settings" });
    await mount();
    await click(provider("ollama"));
    await waitFor(() => expect($("#ollama-refused")).not.toBeNull());
    expect($("#ollama-refused")?.textContent).toContain("OLLAMA_ORIGINS=app://localhost");
    expect(text()).not.toContain("Ollama is not running");
    expect($("#start-ollama")).toBeNull();
    expect(net.requests.map((r) => [r.url, r.mode])).toEqual([
      ["http://127.0.0.1:11434/api/tags", undefined],
      ["http://127.0.0.1:11434/api/version", "no-cors"],
    ]);
  });
});
