// The read text of a document, page by page; words of a search are marked
// and the page a search hit named is scrolled into view.
import { memo } from "preact/compat";
import { useEffect, useRef } from "preact/hooks";
import type { PageText } from "../api/types";
import { Empty } from "../components/ui";
import "./PageTexts.css";

/** The words of a query as the search finds them: word starts, any case. */
export function queryPattern(query: string | undefined): RegExp | null {
  const words = (query ?? "").split(/[^\p{L}\p{N}]+/u).filter(Boolean);
  if (words.length === 0) return null;
  const escaped = words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  return new RegExp(`(?<![\\p{L}\\p{N}])(${escaped.join("|")})[\\p{L}\\p{N}]*`, "giu");
}

function marked(text: string, pattern: RegExp | null) {
  if (!pattern) return text;
  const out: (string | preact.JSX.Element)[] = [];
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    const at = match.index ?? 0;
    if (at > last) out.push(text.slice(last, at));
    out.push(<mark key={at}>{match[0]}</mark>);
    last = at + match[0].length;
  }
  out.push(text.slice(last));
  return out;
}

interface Props {
  pages: PageText[];
  page?: number | undefined;
  query?: string | undefined;
  emptyText: string;
  /** What one page is: a workbook's pages are its sheets. */
  unit?: "Page" | "Sheet";
}

/** Drawn again only when its pages, page or query change: a long document has hundreds. */
export const PageTexts = memo(function PageTexts(props: Props) {
  const target = useRef<HTMLElement>(null);
  useEffect(() => {
    target.current?.scrollIntoView({ block: "start" });
  }, [props.page, props.pages]);
  if (props.pages.length === 0) return <Empty title="No text">{props.emptyText}</Empty>;
  const pattern = queryPattern(props.query);
  return (
    <div class="page-texts">
      {props.pages.map((p) => (
        <article
          key={p.page}
          class={p.page === props.page ? "page-text target" : "page-text"}
          data-page={p.page}
          ref={p.page === props.page ? target : undefined}
          aria-label={`${props.unit ?? "Page"} ${p.page}`}
        >
          <h3 class="page-label">
            {props.unit ?? "Page"} {p.page}
          </h3>
          <pre class="page-body">{marked(p.text, pattern)}</pre>
        </article>
      ))}
    </div>
  );
});
