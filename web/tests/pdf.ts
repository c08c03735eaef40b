// Small PDFs written by hand for the tests: each page's drawing operations
// as text, Helvetica as /F1 and Helvetica-Oblique as /F2 (neither embedded,
// WinAnsi encoding, so "\250" is a spacing dieresis and "\264" an acute),
// and grey images the pages may draw as /Im1, /Im2...

export interface TestPage {
  /** The page's drawing operations. */
  draw: string;
  /** Grey 8-bit images, one byte a pixel, row by row. */
  images?: { width: number; height: number; pixels: Uint8Array }[];
}

export interface TestPdfOptions {
  /** Protected by a password the tests do not know. */
  password?: boolean;
}

const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);

export function testPdf(pages: TestPage[], options: TestPdfOptions = {}): Uint8Array {
  const objects: (string | Uint8Array)[] = [];
  /** Adds an object; its number is its place in the list, from 1. */
  const add = (body: string | Uint8Array) => objects.push(body);
  const stream = (dict: string, data: Uint8Array) => {
    const head = latin1(`<< ${dict} /Length ${data.length} >>\nstream\n`);
    const tail = latin1("\nendstream");
    const out = new Uint8Array(head.length + data.length + tail.length);
    out.set(head);
    out.set(data, head.length);
    out.set(tail, head.length + data.length);
    return out;
  };
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add(""); // the page tree, once its pages are known
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Oblique /Encoding /WinAnsiEncoding >>");
  const kids: number[] = [];
  for (const page of pages) {
    const images = (page.images ?? []).map((image) =>
      add(
        stream(
          `/Type /XObject /Subtype /Image /Width ${image.width} /Height ${image.height} /ColorSpace /DeviceGray /BitsPerComponent 8`,
          image.pixels,
        ),
      ),
    );
    const content = add(stream("", latin1(page.draw)));
    const xobjects = images.map((n, i) => `/Im${i + 1} ${n} 0 R`).join(" ");
    kids.push(
      add(
        `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents ${content} 0 R ` +
          `/Resources << /Font << /F1 3 0 R /F2 4 0 R >> /XObject << ${xobjects} >> >> >>`,
      ),
    );
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  let trailer = `/Size ${objects.length + 1} /Root 1 0 R`;
  if (options.password) {
    const key = "A".repeat(64);
    const encrypt = add(`<< /Filter /Standard /V 1 /R 2 /O <${key}> /U <${"B".repeat(64)}> /P -44 >>`);
    trailer = `/Size ${objects.length + 1} /Root 1 0 R /Encrypt ${encrypt} 0 R /ID [<${key.slice(0, 32)}> <${key.slice(0, 32)}>]`;
  }

  const parts: Uint8Array[] = [latin1("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")];
  let length = parts[0]!.length;
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(length);
    const bytes = typeof body === "string" ? latin1(body) : body;
    for (const part of [latin1(`${i + 1} 0 obj\n`), bytes, latin1("\nendobj\n")]) {
      parts.push(part);
      length += part.length;
    }
  });
  const xref =
    `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` +
    offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("") +
    `trailer\n<< ${trailer} >>\nstartxref\n${length}\n%%EOF\n`;
  parts.push(latin1(xref));
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
