// A document's own file in the window: a PDF drawn page by page as it
// scrolls into view, an image as an image, a workbook as its sheets, a Word
// file as its paragraphs, Markdown rendered, anything else as its read text.
import type { PDFDocumentProxy } from "pdfjs-dist/legacy/build/pdf.mjs";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api } from "../api/commands";
import type { Document, PageText, Sheet } from "../api/types";
import { Empty, ErrorLine, Loading } from "../components/ui";
import { paragraphs, sheetTable } from "../lib/office";
import { useLoad } from "../lib/hooks";
import { readKind } from "../reading/readers";
import { decodeText } from "../reading/text";
import { PageTexts } from "./PageTexts";
import "./Preview.css";

/** Image kinds this window draws itself. */
const DRAWABLE = new Set(["image/png", "image/jpeg", "image/webp", "image/gif"]);

export function Preview(props: { doc: Document; pages: PageText[] | undefined; page?: number | undefined }) {
  const kind = readKind(props.doc);
  if (kind === "pdf") return <PdfPreview doc={props.doc} page={props.page} />;
  if (kind === "image" && props.doc.mime && DRAWABLE.has(props.doc.mime)) return <ImagePreview doc={props.doc} />;
  if (kind === "sheets") return <SheetsPreview doc={props.doc} />;
  if (!props.pages) return <Loading />;
  if (kind === "docx") return <WordPreview doc={props.doc} pages={props.pages} />;
  if (isMarkdown(props.doc)) return <MarkdownPreview doc={props.doc} pages={props.pages} />;
  return (
    <PageTexts
      pages={props.pages}
      emptyText="There is no text to show yet. It appears here once the document has been read."
    />
  );
}

export function isMarkdown(doc: Pick<Document, "mime" | "fileName">): boolean {
  return doc.mime?.toLowerCase() === "text/markdown" || /\.(md|markdown)$/i.test(doc.fileName);
}

/**
 * A workbook's sheets as tables under their names. The read text flattens
 * the cells, so the sheets are asked for as they are.
 */
function SheetsPreview(props: { doc: Document }) {
  const sheets = useLoad<Sheet[]>(() => api.readSheets(props.doc.id), [props.doc.id]);
  const tables = useMemo(() => (sheets.data ?? []).map(sheetTable), [sheets.data]);
  if (sheets.error) return <ErrorLine text={`The workbook cannot be shown: ${sheets.error}`} />;
  if (!sheets.data) return <Loading text="Opening the workbook…" />;
  if (tables.length === 0) return <Empty title="No cells">No sheet of this workbook holds anything.</Empty>;
  return (
    <div class="sheets-preview">
      {tables.map((table, i) => (
        <section class="sheet" key={i} aria-label={`Sheet ${table.name}`}>
          <h3 class="sheet-name">{table.name}</h3>
          <div class="sheet-scroll">
            <table class="sheet-table">
              <tbody>
                {table.rows.map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, c) => (
                      <td key={c} class={cell.figure ? "figure" : undefined}>
                        {cell.text}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {table.cut ? <p class="muted small">Only the first 2,000 rows of this sheet are shown.</p> : null}
        </section>
      ))}
    </div>
  );
}

/**
 * A Word file as its paragraphs, page by page. The read text is the file's
 * text as its reader gives it; a file not read yet is read for the view.
 */
function WordPreview(props: { doc: Document; pages: PageText[] }) {
  const stored = props.doc.status !== "new" && props.pages.length > 0;
  const read = useLoad<string[] | null>(
    () => (stored ? Promise.resolve(null) : api.readDocx(props.doc.id)),
    [props.doc.id, stored],
  );
  const pages = stored ? props.pages.map((p) => p.text) : read.data;
  if (!stored && read.error) return <ErrorLine text={`The Word file cannot be shown: ${read.error}`} />;
  if (!pages) return <Loading text="Opening the Word file…" />;
  const shown = pages.map(paragraphs).filter((p) => p.length > 0);
  if (shown.length === 0) return <Empty title="No text">This Word file holds no text.</Empty>;
  return (
    <div class="word-preview">
      {shown.map((lines, i) => (
        <article class="word-page" key={i} aria-label={`Page ${i + 1}`}>
          {lines.map((line, j) => (
            <p key={j}>{line}</p>
          ))}
        </article>
      ))}
    </div>
  );
}

/** Past this size Markdown is shown as text: rendering it would stall the window. */
const MARKDOWN_LIMIT = 2 * 1024 * 1024;

/** Markdown rendered; the read text is the whole file, else the file is read for the view. */
function MarkdownPreview(props: { doc: Document; pages: PageText[] }) {
  const stored = props.doc.status !== "new" && props.pages.length > 0;
  const file = useLoad<string | null>(
    () => (stored ? Promise.resolve(null) : api.documentBytes(props.doc.id).then(decodeText)),
    [props.doc.id, stored],
  );
  // The renderer is loaded when a Markdown file is first shown, not with the window.
  const markdown = useLoad(() => import("../lib/markdown"), []);
  const source = stored ? props.pages.map((p) => p.text).join("") : file.data;
  const tooLarge = source != null && source.length > MARKDOWN_LIMIT;
  const html = useMemo(
    () => (source != null && !tooLarge && markdown.data ? markdown.data.markdownHtml(source) : null),
    [source, tooLarge, markdown.data],
  );
  if (!stored && file.error) return <ErrorLine text={`The file cannot be shown: ${file.error}`} />;
  if (tooLarge) return <PageTexts pages={props.pages} emptyText="This file is too large to show." />;
  if (markdown.error) return <ErrorLine text={`The file cannot be shown: ${markdown.error}`} />;
  if (source == null || html == null) return <Loading />;
  if (!source.trim()) return <Empty title="No text">This file is empty.</Empty>;
  return <div class="markdown" dangerouslySetInnerHTML={{ __html: html }} />;
}

function ImagePreview(props: { doc: Document }) {
  const image = useLoad(
    async () => {
      const bytes = await api.documentBytes(props.doc.id);
      return URL.createObjectURL(new Blob([bytes as BlobPart], { type: props.doc.mime ?? "application/octet-stream" }));
    },
    [props.doc.id],
    { dispose: (url) => URL.revokeObjectURL(url) },
  );
  if (image.error) return <ErrorLine text={image.error} />;
  if (!image.data) return <Loading text="Opening the image…" />;
  return (
    <div class="image-preview">
      <img src={image.data} alt={props.doc.title} />
    </div>
  );
}

/** An open PDF, with the shape of its first page. */
interface OpenPdf {
  pdf: PDFDocumentProxy;
  ratio: string;
}

async function openPreviewPdf(id: string): Promise<OpenPdf> {
  const bytes = await api.documentBytes(id);
  const { openPdf } = await import("../reading/pdf");
  const pdf = await openPdf(bytes);
  try {
    // Pages take their room before they are drawn, so the page a search
    // named stays in view while the others draw.
    const first = (await pdf.getPage(1)).getViewport({ scale: 1 });
    return { pdf, ratio: `${first.width} / ${first.height}` };
  } catch (error) {
    void pdf.destroy();
    throw error;
  }
}

function PdfPreview(props: { doc: Document; page?: number | undefined }) {
  const open = useLoad(() => openPreviewPdf(props.doc.id), [props.doc.id], {
    dispose: (opened) => void opened.pdf.destroy(),
  });
  if (open.error) return <ErrorLine text={`The PDF cannot be shown: ${open.error}`} />;
  if (!open.data) return <Loading text="Opening the PDF…" />;
  const { pdf, ratio } = open.data;
  const pages = Array.from({ length: pdf.numPages }, (_, i) => i + 1);
  return (
    <div class="pdf-preview" aria-label={`${props.doc.title}, ${pdf.numPages} pages`}>
      {pages.map((n) => (
        <PdfPage key={n} pdf={pdf} number={n} scrollTo={props.page === n} ratio={ratio} />
      ))}
    </div>
  );
}

function PdfPage(props: { pdf: PDFDocumentProxy; number: number; scrollTo: boolean; ratio: string }) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [state, setState] = useState<"waiting" | "drawn" | "failed">("waiting");
  useEffect(() => {
    if (props.scrollTo) box.current?.scrollIntoView({ block: "start" });
  }, [props.scrollTo]);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let drawn = false;
    const draw = async () => {
      if (drawn) return;
      drawn = true;
      try {
        const { renderPage } = await import("../reading/pdf");
        const page = await props.pdf.getPage(props.number);
        const width = el.clientWidth || 700;
        const scale = (width / page.getViewport({ scale: 1 }).width) * Math.min(2, window.devicePixelRatio || 1);
        if (canvas.current) await renderPage(page, canvas.current, scale);
        page.cleanup();
        setState("drawn");
      } catch {
        setState("failed");
      }
    };
    if (typeof IntersectionObserver === "undefined") {
      void draw();
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          observer.disconnect();
          void draw();
        }
      },
      { rootMargin: "400px" },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [props.pdf, props.number]);
  return (
    <div
      class="pdf-page"
      ref={box}
      data-page={props.number}
      data-drawn={state === "drawn" ? "" : undefined}
      style={state === "drawn" ? undefined : { aspectRatio: props.ratio }}
    >
      <canvas ref={canvas} aria-label={`Page ${props.number}`} />
      {state === "failed" ? <p class="muted">Page {props.number} could not be drawn.</p> : null}
      <span class="page-number">{props.number}</span>
    </div>
  );
}
