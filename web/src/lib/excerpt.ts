// Search excerpts mark each matched word with "[[" and "]]". They become
// marked parts; everything else stays plain text (never markup).

export interface ExcerptPart {
  text: string;
  marked: boolean;
}

export function excerptParts(snippet: string): ExcerptPart[] {
  const parts: ExcerptPart[] = [];
  const push = (text: string, marked: boolean) => {
    if (!text) return;
    const last = parts[parts.length - 1];
    if (last && last.marked === marked) last.text += text;
    else parts.push({ text, marked });
  };
  let at = 0;
  while (at < snippet.length) {
    const open = snippet.indexOf("[[", at);
    if (open < 0) break;
    const close = snippet.indexOf("]]", open + 2);
    // An opening mark with no end is the page's own text, not a match.
    if (close < 0) break;
    push(snippet.slice(at, open), false);
    push(snippet.slice(open + 2, close), true);
    at = close + 2;
  }
  push(snippet.slice(at), false);
  return parts;
}
