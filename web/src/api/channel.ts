// The shell's command channel as the page sees it. The shell injects
// window.__TESSALY__ before our scripts run; tests put a fake in its place.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface EventMessage<T = unknown> {
  event: string;
  payload: T;
}

export interface Channel {
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (message: EventMessage) => void): () => void;
}

declare global {
  interface Window {
    __TESSALY__?: Channel;
  }
}

let current: Channel | null = null;

/** Replaces the channel (tests, benchmarks); null goes back to the shell's. */
export function setChannel(channel: Channel | null): void {
  current = channel;
}

export function channel(): Channel {
  const found = current ?? (typeof window !== "undefined" ? window.__TESSALY__ : undefined);
  if (!found) throw new CommandError("", "Tessaly's command channel is not available in this page.");
  return found;
}

/** A failed call: `message` is the native side's text, shown to the person as it is. */
export class CommandError extends Error {
  readonly command: string;
  readonly text: string;

  constructor(command: string, text: string) {
    super(text);
    this.name = "CommandError";
    this.command = command;
    this.text = text;
  }
}

/** Any thrown value as a sentence for the person using the page. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "Something went wrong.";
}

function asText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason)
    return String((reason as { message: unknown }).message);
  return String(reason);
}

/** One call; errors become CommandError carrying the native text. */
export async function invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown> {
  const ch = channel();
  try {
    return await ch.invoke(cmd, args, options);
  } catch (reason) {
    if (reason instanceof CommandError) throw reason;
    throw new CommandError(cmd, asText(reason));
  }
}

/** A raw reply as bytes, whatever form the channel hands it in. */
export function asBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new CommandError("", "The answer was expected as raw bytes.");
}

export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  try {
    return channel().listen(event, (message) => handler(message.payload as T));
  } catch {
    return () => {};
  }
}
