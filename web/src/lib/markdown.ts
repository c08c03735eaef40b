// Markdown shown as what it says. The renderer never writes out HTML the
// file carries (it is shown as text), and what it writes itself is held to
// what the window may show: no picture fetched from elsewhere, and links
// only to places the desktop opens outside the window.
import MarkdownIt from "markdown-it";

const renderer = new MarkdownIt({ html: false, linkify: true, typographer: false });

/** Addresses the desktop hands to the person's browser or mail program. */
const OPENABLE = /^(https?:\/\/|mailto:|tel:)/i;

/** Pictures carried in the file itself; any other would be fetched from somewhere. */
const INLINE_PICTURE = /^data:image\/(png|jpeg|gif|webp);/i;

const defaultImage = renderer.renderer.rules.image!;

renderer.renderer.rules.image = (tokens, index, options, env, self) => {
  const token = tokens[index]!;
  if (INLINE_PICTURE.test(token.attrGet("src") ?? "")) return defaultImage(tokens, index, options, env, self);
  // What the picture was is still said, without fetching it.
  const alt = self.renderInlineAsText(token.children ?? [], options, env);
  const note = alt ? `[picture: ${alt}]` : "[picture]";
  return `<span class="md-picture" title="Pictures from elsewhere are not loaded.">${renderer.utils.escapeHtml(note)}</span>`;
};

renderer.renderer.rules.link_open = (tokens, index, options, _env, self) => {
  const token = tokens[index]!;
  if (OPENABLE.test(token.attrGet("href") ?? "")) {
    // A new window is what the shell hands to the desktop; the window
    // itself never leaves the library.
    token.attrSet("target", "_blank");
    token.attrSet("rel", "noopener noreferrer");
  } else {
    token.attrs = (token.attrs ?? []).filter(([name]) => name !== "href");
  }
  return self.renderToken(tokens, index, options);
};

/** The HTML of a Markdown text, safe to put into the page as it is. */
export function markdownHtml(source: string): string {
  return renderer.render(source);
}
