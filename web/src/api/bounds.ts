// The library's bounds on the texts it keeps (characters, counted as Unicode
// code points) and on its lists (entries), as the native side holds them in
// src/core/text_bounds.h; a native test checks that the figures agree. A
// value past its bound is refused whole, so what the page sends — above all
// what a model wrote — is fitted to them first.
export const BOUNDS = {
  id: 200,
  word: 100,
  title: 500,
  folder: 200,
  factValue: 10_000,
  key: 1_000,
  reminderKey: 1_100,
  phone: 200,
  email: 320,
  idNumber: 200,
  address: 2_000,
  place: 1_000,
  note: 20_000,
  explanation: 5_000,
  url: 2_000,
  syncError: 2_000,
  chatBody: 1_000_000,
  profile: 1_000_000,
  foundEntries: 1_000,
  mentionPages: 10_000,
  eventPapers: 200,
  opportunitySources: 100,
  opportunities: 1_000,
} as const;

export type BoundName = keyof typeof BOUNDS;

// A high surrogate followed by a low one is one character of two UTF-16 units.
function pairAt(text: string, i: number): boolean {
  const unit = text.charCodeAt(i);
  if (unit < 0xd800 || unit > 0xdbff || i + 1 >= text.length) return false;
  const next = text.charCodeAt(i + 1);
  return next >= 0xdc00 && next <= 0xdfff;
}

/** The number of Unicode code points of `text`, as the native side counts characters. */
export function characters(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i += pairAt(text, i) ? 2 : 1) count++;
  return count;
}

/**
 * The first `most` characters of `text` (a surrogate pair is never split),
 * or `text` itself when it has no more.
 */
export function fitTo(text: string, most: number): string {
  // UTF-16 units are never fewer than characters.
  if (text.length <= most) return text;
  let end = 0;
  for (let n = 0; n < most && end < text.length; n++) end += pairAt(text, end) ? 2 : 1;
  return text.slice(0, end);
}

/** `fitTo` for an optional value. */
export function fitOptional(text: string | null | undefined, most: number): string | null {
  return text == null ? null : fitTo(text, most);
}
