// Text kinds are read in the page: decoded, then cut into pages of a few
// thousand characters at line breaks, so a long log or table is many pages
// that search can point into, never one page of megabytes.

/** Pages aim for this many characters; a single longer line is cut too. */
export const PAGE_CHARACTERS = 4000;

/**
 * The file's text: UTF-8 (with or without its byte-order mark), or UTF-16
 * when a byte-order mark says so. Bytes that are not valid UTF-8 are read as
 * Windows-1252, which older files and mail often are.
 */
export function decodeText(bytes: Uint8Array): string {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe)
    return new TextDecoder("utf-16le").decode(bytes.subarray(2));
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff)
    return new TextDecoder("utf-16be").decode(bytes.subarray(2));
  try {
    return new TextDecoder("utf-8", { fatal: true, ignoreBOM: false }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}

/**
 * Cuts text into pages of at most `size` characters, each ending at a line
 * break where one falls in the second half of the page; otherwise at a space;
 * otherwise hard. Line ends are normalised to "\n". Empty text is one empty page.
 */
export function splitPages(text: string, size = PAGE_CHARACTERS): string[] {
  const source = text.replace(/\r\n?/g, "\n");
  if (source.length <= size) return [source];
  const pages: string[] = [];
  let start = 0;
  while (start < source.length) {
    if (source.length - start <= size) {
      pages.push(source.slice(start));
      break;
    }
    const window = source.slice(start, start + size);
    let cut = window.lastIndexOf("\n");
    if (cut < size / 2) {
      const space = window.lastIndexOf(" ");
      cut = space >= size / 2 ? space : size - 1;
    }
    pages.push(source.slice(start, start + cut + 1));
    start += cut + 1;
  }
  return pages;
}
