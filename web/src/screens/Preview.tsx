// A document's own file in the window: a PDF drawn page by page as it
// scrolls into view, an image as an image, anything else as its read text.
import type { PDFDocumentProxy } from "pdfjs-dist/legacy/build/pdf.mjs";
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../api/commands";
import { errorText } from "../api/channel";
import type { Document, PageText } from "../api/types";
import { ErrorLine, Loading } from "../components/ui";
import { readKind } from "../reading/dispatcher";
import { PageTexts } from "./PageTexts";

/** Image kinds this window draws itself. */
const DRAWABLE = new Set(["image/png", "image/jpeg", "image/webp", "image/gif"]);

export function Preview(props: { doc: Document; pages: PageText[] | undefined; page?: number | undefined }) {
  const kind = readKind(props.doc);
  if (kind === "pdf") return <PdfPreview doc={props.doc} page={props.page} />;
  if (kind === "image" && props.doc.mime && DRAWABLE.has(props.doc.mime)) return <ImagePreview doc={props.doc} />;
  if (!props.pages) return <Loading />;
  return <PageTexts pages={props.pages} emptyText="There is no text to show yet. It appears here once the document has been read." />;
}

function ImagePreview(props: { doc: Document }) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let made: string | null = null;
    api.documentBytes(props.doc.id).then(
      (bytes) => {
        made = URL.createObjectURL(new Blob([bytes as BlobPart], { type: props.doc.mime ?? "application/octet-stream" }));
        setUrl(made);
      },
      (e) => setError(errorText(e)),
    );
    return () => {
      if (made) URL.revokeObjectURL(made);
    };
  }, [props.doc.id]);
  if (error) return <ErrorLine text={error} />;
  if (!url) return <Loading text="Opening the image…" />;
  return (
    <div class="image-preview">
      <img src={url} alt={props.doc.title} />
    </div>
  );
}

function PdfPreview(props: { doc: Document; page?: number | undefined }) {
  const [pdf, setPdf] = useState<PDFDocumentProxy | null>(null);
  const [ratio, setRatio] = useState("210 / 297");
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let opened: PDFDocumentProxy | null = null;
    (async () => {
      const bytes = await api.documentBytes(props.doc.id);
      const { openPdf } = await import("../reading/pdf");
      opened = await openPdf(bytes);
      // Pages take their room before they are drawn, so the page a search
      // named stays in view while the others draw.
      const first = (await opened.getPage(1)).getViewport({ scale: 1 });
      if (live) {
        setRatio(`${first.width} / ${first.height}`);
        setPdf(opened);
      } else void opened.destroy();
    })().catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
      if (opened) void opened.destroy();
    };
  }, [props.doc.id]);
  if (error) return <ErrorLine text={`The PDF cannot be shown: ${error}`} />;
  if (!pdf) return <Loading text="Opening the PDF…" />;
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
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        observer.disconnect();
        void draw();
      }
    }, { rootMargin: "400px" });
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
