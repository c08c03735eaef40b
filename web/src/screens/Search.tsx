// Search as you type: the pages that hold the words, best first, each with
// its excerpt; a hit opens its document at that page.
import { useState } from "preact/hooks";
import { api } from "../api/commands";
import type { SearchHit } from "../api/types";
import { Empty, ErrorLine, Excerpt, Loading } from "../components/ui";
import { plural } from "../lib/format";
import { useDebounced, useLoad } from "../lib/hooks";
import { navigate } from "../shared/nav";
import "./Search.css";

export const SEARCH_DELAY_MS = 250;

export function SearchScreen(props: { query: string }) {
  const [any, setAny] = useState(false);
  // The first letter typed is not searched on its own either.
  const query = useDebounced(props.query.trim(), SEARCH_DELAY_MS, "");
  // The hits of the last search stay in view while the next is asked for.
  const found = useLoad<SearchHit[] | null>(
    () => (query ? api.search(query, any) : Promise.resolve(null)),
    [query, any],
    { keepOnError: true },
  );
  const hits = found.data ?? null;
  const error = found.error;
  const busy = found.loading;

  return (
    <section class="search-screen" aria-labelledby="search-title">
      <div class="screen-head">
        <div>
          <h1 id="search-title">{query ? `Results for “${query}”` : "Search"}</h1>
          <p class="muted">
            {hits && query ? (hits.length === 30 ? "The 30 best pages" : plural(hits.length, "page")) : "\u00a0"}
          </p>
        </div>
        <label class="switch">
          <input type="checkbox" checked={any} onChange={(e) => setAny(e.currentTarget.checked)} id="search-any" />
          <span>Any word</span>
        </label>
      </div>
      <ErrorLine text={error} />
      {!query ? (
        <Empty title="Type in the search field above">
          Tessaly searches the text of every document it has read. Words match by their beginning, so “tax” finds
          “taxes” too. Switch on “Any word” to find pages that hold any one of the words instead of all of them.
        </Empty>
      ) : busy && !hits ? (
        <Loading text="Searching…" />
      ) : hits && hits.length === 0 ? (
        <Empty title={`Nothing found for “${query}”`}>
          {any
            ? "No page holds any of these words."
            : "No page holds all of these words. Try fewer words, or switch on “Any word”."}{" "}
          Only documents whose text has been read are searched.
        </Empty>
      ) : (
        <ol class="hits" aria-busy={busy}>
          {hits?.map((hit) => (
            <li key={`${hit.documentId}:${hit.page}`}>
              <button
                type="button"
                class="hit"
                data-hit={hit.documentId}
                onClick={() => navigate({ screen: "document", id: hit.documentId, page: hit.page, query })}
              >
                <span class="hit-title">{hit.title}</span>
                <span class="hit-page">page {hit.page}</span>
                <Excerpt snippet={hit.snippet} />
              </button>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
