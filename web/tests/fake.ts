// A stand-in for the shell's command channel: each command answers from a
// handler, every call is recorded, and a name without a handler is refused
// the way the shell refuses it.
import { setChannel, type Channel, type EventMessage, type InvokeOptions } from "../src/api/channel";
import type { ArgsOf, CommandName, ResultOf } from "../src/api/commands";

/** What the channel hands over: raw results arrive as the ArrayBuffer the shell's fetch gives. */
type Wire<T> = T extends Uint8Array ? ArrayBuffer | Uint8Array : T;

/** Each command's answer, typed by the same map the client calls through. */
type CommandHandlers = {
  [K in CommandName]?: (args: ArgsOf<K>, options?: InvokeOptions) => Wire<ResultOf<K>> | Promise<Wire<ResultOf<K>>>;
};

/** The shell's own calls (dialogs, notifications, file sizes…), which the map does not hold. */
type ShellHandlers = {
  [name: `plugin:${string}`]: (args: any, options?: InvokeOptions) => unknown;
};

export type Handlers = CommandHandlers & ShellHandlers;

type AnyHandler = (args: unknown, options?: InvokeOptions) => unknown;

export interface Recorded {
  cmd: string;
  args: any;
  headers?: Record<string, string> | undefined;
}

export class FakeChannel implements Channel {
  calls: Recorded[] = [];
  private listeners = new Map<string, Set<(m: EventMessage) => void>>();

  constructor(public handlers: Handlers = {}) {}

  async invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown> {
    this.calls.push({ cmd, args, headers: options?.headers });
    const handler = (this.handlers as Record<string, AnyHandler | undefined>)[cmd];
    if (!handler) throw `Command ${cmd} not found.`;
    try {
      return await handler(args, options);
    } catch (error) {
      // The shell hands errors over as bare texts.
      throw error instanceof Error ? error.message : error;
    }
  }

  listen(event: string, handler: (m: EventMessage) => void): () => void {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(handler);
    return () => this.listeners.get(event)?.delete(handler);
  }

  /** Whether anything listens for the event now: a test waits for this before emitting. */
  listening(event: string): boolean {
    return (this.listeners.get(event)?.size ?? 0) > 0;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, payload });
  }

  called(cmd: string): Recorded[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

export function useFake(handlers: Handlers = {}): FakeChannel {
  const fake = new FakeChannel(handlers);
  setChannel(fake);
  return fake;
}

let next = 0;

export function doc(over: Partial<import("../src/api/types").Document> = {}): import("../src/api/types").Document {
  next++;
  return {
    id: `doc-${next}`,
    title: `Document ${next}`,
    fileName: `document-${next}.pdf`,
    mime: "application/pdf",
    sizeBytes: 1000,
    area: null,
    docType: null,
    status: "read",
    addedAt: "2025-01-02T10:00:00Z",
    textMethod: "pdf",
    pageCount: 1,
    folderId: null,
    folderName: null,
    filing: null,
    suggestedArea: null,
    suggestedFolder: null,
    suggestedNew: false,
    suggestionReason: null,
    ...over,
  };
}

/**
 * Resolves once every promise callback already queued has run, and every one
 * those queued in turn: a timer fires only after the microtask queue is
 * empty, however long the chain. For code that moves by promises alone (the
 * reading queue against fakes that answer when the test says), this is the
 * moment nothing more happens until the test answers. A view, which also
 * waits on renders and timers, is waited for with waitFor.
 */
export function quiet(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * Retries an assertion until it holds, letting promises and timers run in
 * between; after timeoutMs the last failure is thrown. The time is generous:
 * on a loaded machine a first dynamic import can take seconds, and waiting
 * costs nothing once the condition holds.
 */
export async function waitFor<T>(assertion: () => T, timeoutMs = 5000): Promise<T> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    try {
      return assertion();
    } catch (error) {
      if (Date.now() >= until) throw error;
      await new Promise((r) => setTimeout(r, 5));
    }
  }
}
