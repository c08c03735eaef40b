/** A name's words in lower case and in order, so "Example, Ada" is Ada Example. */
export function nameKey(name: string): string {
  return (name.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []).sort().join(" ");
}
