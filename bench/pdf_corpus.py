"""The PDFs of documents_pdf_bench, made from fixed seeds by the programs a
person's PDFs come from:

- TeX: pdfLaTeX in its first font encoding, which draws accents as glyphs
  of their own over the letter (German letters); pdfLaTeX with Latin
  Modern in T1 (French); LuaLaTeX with OpenType fonts (English with
  hyphened compounds); two- and three-column articles; a manual of 1,000
  pages. Justified, so words are broken at line ends.
- cairo: statements drawn a word at a time (no space characters at all),
  and two-column notices set by Pango, justified, with soft hyphens.
- Ghostscript: groff documents turned into PDF by ps2pdf.
- Scans: pages in English or Spanish (what text recognition reads) drawn
  with ImageMagick (noise, tilt; 300 dpi PNG or 200 dpi JPEG), each page
  one picture in a PDF made with cairo.

Usage: pdf_corpus.py FOLDER SCALE. Writes the PDFs and .manifest.json (one
entry a file: name, producer, kind "text" or "scan", and the words written
on its pages) into FOLDER, which must
not exist yet: the files are made in a sibling and moved there at the end,
so a folder that exists is whole.
"""
import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

GERMAN = (
    "die der das und mit für über wird werden ist sind nach bei vom zum zur im dem den eine einer nicht auch "
    "bitte wir Sie Ihre Ihnen gemäß bis Jahr Monat Betrag Euro Frist Antrag Bescheid Konto Zahlung Rechnung "
    "Vertrag Schreiben Unterlagen beigefügt erhalten überwiesen geprüft fällig zurück bereits spätestens "
    "gegebenenfalls ausschließlich schließlich Größe Straße Müller Schäfer Osnabrück Düsseldorf Würzburg "
    "Bezügen Überweisung Äußerung öffentlichen Gebühr Prüfung Erklärung Übersicht"
).split()
GERMAN_LONG = (
    "Verwaltungsangestellten Baugenehmigungen Gewerbeanmeldungen Wohnsitzbescheinigungen "
    "Krankenversicherungsbeiträge Einkommensteuererklärung Nebenkostenabrechnung Mietvertragsverlängerung "
    "Haftpflichtversicherung Grundsteuerbescheid Kindergeldantrag Rentenversicherungsträger "
    "Heizkostenabrechnung Stromlieferungsvertrag Kraftfahrzeugsteuer Lebensversicherungspolice "
    "Zahlungserinnerung Kündigungsfrist Überweisungsträger Steuerrückerstattung Gebührenbescheid "
    "Schornsteinfegerrechnung Wärmepumpenförderung Müllabfuhrgebühren Gemeindeverwaltung Arbeitslosengeld "
    "Elterngeldstelle Familienkasse Säumniszuschlag Rückzahlung Versorgungsausgleich "
    "Lohnsteuerbescheinigung Förderprogramm Wohnungseigentümergemeinschaft Hausverwaltung Jahresabrechnung "
    "Instandhaltungsrücklage Donaudampfschifffahrtsgesellschaft Grundstücksverkehrsgenehmigung"
).split()
FRENCH = (
    "les des une pour avec dans sur est sont été à où déjà très après facture échéance règlement prélèvement "
    "reçu numéro contrat assurance résiliation déclaration impôts trésorerie sécurité santé mutuelle "
    "remboursement cotisation propriétaire locataire copropriété charges électricité chauffage façade garçon "
    "François Besançon Hélène Gérard Noël naïve Françoise crème être hôpital préfecture département "
    "conformément ci-joint aujourd'hui rendez-vous après-midi peut-être intérêts réclamation régularisation "
    "justificatif indemnité avis taxe foncière d'habitation allocations familiales reçue élève"
).split()
ENGLISH = (
    "the of and to in for with on by is are was this that please your we our account payment invoice "
    "statement reference insurance policy contract agreement maintenance installation troubleshooting "
    "configuration documentation responsibility notwithstanding well-known state-of-the-art self-employed "
    "long-term up-to-date follow-up co-operation decision-making cost-effective heating appliance boiler "
    "procedure warranty manufacturer considerable development environmental administration unfortunately "
    "approximately international understanding characteristics replacement temperature pressure valve "
    "thermostat circulation condensation requirements"
).split()
# Scans are of the languages text recognition reads.
SPANISH = (
    "factura pago cuenta saldo seguro importe fecha contrato alquiler recibo cliente domicilio periodo anual "
    "mensual servicio agua luz impuesto nómina banco tarjeta vencimiento número señor año póliza médico farmacia "
    "colegio matrícula vehículo pasaporte garantía reparación cocina jardín contador lectura calefacción teléfono "
    "pensión ahorro transferencia aviso cita empresa trabajador prestación propiedad tasación también información"
).split()
LANGUAGES = {"de": GERMAN + GERMAN_LONG * 2, "fr": FRENCH, "en": ENGLISH, "es": SPANISH}


def sentence(r, words):
    n = r.randint(6, 18)
    picked = [r.choice(words) for _ in range(n)]
    if r.random() < 0.3:
        picked.insert(r.randint(0, n), str(r.randint(10, 99999)))
    text = " ".join(picked)
    return text[0].upper() + text[1:] + "."


def heading(r, words):
    """A few whole words, for a title."""
    text = " ".join(r.choice(words) for _ in range(r.randint(2, 5)))
    return text[0].upper() + text[1:]


def paragraph(r, language):
    words = LANGUAGES[language]
    return " ".join(sentence(r, words) for _ in range(r.randint(3, 9)))


def run(argv, cwd=None, stdin=None):
    done = subprocess.run(argv, cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {done.stdout.decode(errors='replace')[-2000:]}")


def tex_escape(text):
    return text.replace("&", "\\&").replace("%", "\\%").replace("$", "\\$").replace("#", "\\#").replace("_", "\\_")


def tex_document(out, engine, preamble, body):
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "doc.tex"), "w", encoding="utf-8") as f:
            f.write(preamble + "\n\\begin{document}\n" + body + "\n\\end{document}\n")
        run([engine, "-interaction=batchmode", "-halt-on-error", "doc.tex"], cwd=work)
        shutil.move(os.path.join(work, "doc.pdf"), out)


def tex_body(r, language, pages, said, sections=True):
    parts = []
    for p in range(pages * 3):
        if sections and p % 4 == 0:
            title = heading(r, LANGUAGES[language])
            said.append(title)
            parts.append("\\section*{" + tex_escape(title) + "}")
        text = paragraph(r, language)
        said.append(text)
        parts.append(tex_escape(text) + "\n")
    return "\n".join(parts)


def make_tex(out, seed, kind):
    r = random.Random(seed)
    pages = r.randint(1, 6)
    said = []
    if kind == "ot1":
        preamble = "\\documentclass[11pt]{article}\n\\usepackage[ngerman]{babel}"
        tex_document(out, "pdflatex", preamble, tex_body(r, "de", pages, said))
    elif kind == "t1":
        preamble = "\\documentclass[11pt]{article}\n\\usepackage[T1]{fontenc}\n\\usepackage{lmodern}\n\\usepackage[french]{babel}"
        tex_document(out, "pdflatex", preamble, tex_body(r, "fr", pages, said))
    elif kind == "lua":
        preamble = "\\documentclass[11pt]{article}\n\\usepackage{fontspec}\n\\usepackage[english]{babel}"
        tex_document(out, "lualatex", preamble, tex_body(r, "en", pages, said))
    elif kind == "twocolumn":
        preamble = "\\documentclass[10pt,twocolumn]{article}\n\\usepackage[ngerman,english]{babel}"
        body = []
        for p in range(pages * 4):
            language = r.choice(["en", "de"])
            text = paragraph(r, language)
            said.append(text)
            body.append(("\\selectlanguage{ngerman}" if language == "de" else "\\selectlanguage{english}") + "\n")
            body.append(tex_escape(text) + "\n")
        tex_document(out, "pdflatex", preamble, "\n".join(body))
    elif kind == "multicol":
        preamble = (
            "\\documentclass[10pt]{article}\n\\usepackage[T1]{fontenc}\n\\usepackage{lmodern}\n"
            "\\usepackage{multicol}\n\\usepackage[ngerman]{babel}"
        )
        body = "\\begin{multicols}{3}\n" + tex_body(r, "de", pages, said, sections=False) + "\n\\end{multicols}"
        tex_document(out, "pdflatex", preamble, body)
    return " ".join(said)


def make_manual(out, pages):
    """A manual of about `pages` pages: chapters, sections, running heads."""
    r = random.Random(7)
    preamble = "\\documentclass[11pt]{book}\n\\usepackage[english]{babel}"
    body = []
    said = []
    # About three paragraphs a page.
    for chapter in range(max(1, pages // 20)):
        title = heading(r, ENGLISH)
        said.append(title)
        body.append("\\chapter{" + tex_escape(title) + "}")
        for section in range(6):
            title = heading(r, ENGLISH)
            said.append(title)
            body.append("\\section{" + tex_escape(title) + "}")
            for _ in range(12):
                text = paragraph(r, "en")
                said.append(text)
                body.append(tex_escape(text) + "\n")
    tex_document(out, "pdflatex", preamble, "\n".join(body))
    return " ".join(said)


def make_cairo_words(out, seed):
    """A statement drawn one word at a time, as report writers draw them: no space characters."""
    import cairo

    r = random.Random(seed)
    surface = cairo.PDFSurface(out, 595, 842)
    cr = cairo.Context(surface)
    pages = r.randint(1, 4)
    language = r.choice(["de", "fr", "en"])
    said = []
    for page in range(pages):
        cr.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
        y = 72
        while y < 770:
            size = 10 if r.random() < 0.85 else 13
            cr.set_font_size(size)
            space = cr.text_extents(" ").x_advance
            x = 60
            text = sentence(r, LANGUAGES[language])
            said.append(text)
            for word in text.split():
                width = cr.text_extents(word).x_advance
                if x + width > 535:
                    y += size * 1.4
                    x = 60
                cr.move_to(x, y)
                cr.show_text(word)
                x += width + space
            y += size * 2.2
        surface.show_page()
    surface.finish()
    return " ".join(said)


def make_pango(out, seed):
    """A notice in two justified columns set by Pango, long words with soft hyphens."""
    import cairo
    import gi

    gi.require_version("Pango", "1.0")
    gi.require_version("PangoCairo", "1.0")
    from gi.repository import Pango, PangoCairo

    r = random.Random(seed)
    language = r.choice(["de", "fr"])
    # Long German words once in a while, not every other word: a column that
    # holds one word a line is stretched letter by letter.
    words_of = {"de": GERMAN * 3 + GERMAN_LONG, "fr": FRENCH}[language]
    surface = cairo.PDFSurface(out, 595, 842)
    cr = cairo.Context(surface)
    paragraphs = []
    for _ in range(r.randint(4, 16)):
        words = " ".join(sentence(r, words_of) for _ in range(r.randint(3, 9))).split()
        # Soft hyphens inside long words, where a typesetter might break them.
        words = [w[: len(w) // 2] + "\u00ad" + w[len(w) // 2 :] if len(w) > 14 else w for w in words]
        paragraphs.append(" ".join(words))
    text = "\n".join(paragraphs)
    said = text.replace("\u00ad", "")
    left, column, gap, top, height = 37, 250, 20, 60, 720
    layout = PangoCairo.create_layout(cr)
    layout.set_font_description(Pango.FontDescription("DejaVu Serif 8.5"))
    layout.set_width(column * Pango.SCALE)
    layout.set_justify(True)
    layout.set_wrap(Pango.WrapMode.WORD_CHAR)
    layout.set_text(text, -1)
    lines = [layout.get_line_readonly(i) for i in range(layout.get_line_count())]
    pages = 1
    x, y = left, top
    for line in lines:
        ink, logical = line.get_extents()
        line_height = logical.height / Pango.SCALE
        if y + line_height > top + height:
            if x == left:
                x, y = left + column + gap, top
            else:
                surface.show_page()
                pages += 1
                x, y = left, top
        cr.move_to(x, y - logical.y / Pango.SCALE)
        PangoCairo.show_layout_line(cr, line)
        y += line_height
    surface.show_page()
    surface.finish()
    return said


def make_groff(out, seed):
    r = random.Random(seed)
    language = r.choice(["en", "de"])
    title = heading(r, LANGUAGES[language])
    lines = [".TL", title, ".AU", "Hausverwaltung"]
    said = [title, "Hausverwaltung"]
    pages = r.randint(1, 5)
    for p in range(pages * 6):
        if p % 5 == 0:
            title = heading(r, LANGUAGES[language])
            said.append(title)
            lines += [".NH", title]
        text = paragraph(r, language)
        said.append(text)
        lines += [".PP", text]
    source = "\n".join(lines) + "\n"
    with tempfile.TemporaryDirectory() as work:
        ps = os.path.join(work, "doc.ps")
        with open(ps, "wb") as f:
            done = subprocess.run(
                ["groff", "-ms", "-Tps", "-K", "utf8"] + (["-mde"] if language == "de" else []),
                input=source.encode("utf-8"),
                stdout=f,
                stderr=subprocess.PIPE,
            )
        if done.returncode != 0:
            raise RuntimeError("groff failed: " + done.stderr.decode(errors="replace")[-1000:])
        run(["ps2pdf", ps, out])
    return " ".join(said)


def make_scan(out, seed):
    """Pages drawn as a scanner sees them, each a picture in the PDF."""
    import cairo

    r = random.Random(seed)
    jpeg = seed % 2 == 1
    dpi = 200 if jpeg else 300
    pages = r.randint(1, 4)
    language = r.choice(["en", "es"])
    surface = None
    said = []
    with tempfile.TemporaryDirectory() as work:
        for page in range(pages):
            lines = []
            for _ in range(r.randint(18, 30)):
                words = []
                while len(" ".join(words)) < 56:
                    words.append(r.choice(LANGUAGES[language]))
                lines.append(" ".join(words))
            said += lines
            tilt = (r.random() * 2 - 1) * 1.5
            width, height = dpi * 827 // 100, dpi * 1169 // 100
            png = os.path.join(work, f"{page}.png")
            argv = ["convert", "-size", f"{width}x{height}", "-density", str(dpi), "-units", "PixelsPerInch",
                    "xc:white", "-colorspace", "Gray", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                    "-pointsize", "11", "-interline-spacing", str(dpi // 12), "-fill", "#202020", "-annotate",
                    f"+{dpi}+{dpi * 3 // 2}", "\n".join(lines), "-background", "white", "-rotate", f"{tilt:.2f}",
                    "-gravity", "center", "-extent", f"{width}x{height}", "-attenuate", "0.35", "+noise",
                    "Gaussian", "-colorspace", "Gray", "-depth", "8", png]
            run(argv)
            image = cairo.ImageSurface.create_from_png(png)
            if jpeg:
                jpg = os.path.join(work, f"{page}.jpg")
                run(["convert", png, "-quality", "80", jpg])
                with open(jpg, "rb") as f:
                    image.set_mime_data(cairo.MIME_TYPE_JPEG, f.read())
            w, h = image.get_width() * 72 / dpi, image.get_height() * 72 / dpi
            if surface is None:
                surface = cairo.PDFSurface(out, w, h)
            else:
                surface.set_size(w, h)
            cr = cairo.Context(surface)
            cr.scale(72 / dpi, 72 / dpi)
            cr.set_source_surface(image, 0, 0)
            cr.paint()
            surface.show_page()
        surface.finish()
    return " ".join(said)


PRODUCERS = [
    # (producer, kind, count at full scale, maker)
    ("pdflatex-ot1-german", "text", 30, lambda out, seed: make_tex(out, seed, "ot1")),
    ("pdflatex-t1-french", "text", 20, lambda out, seed: make_tex(out, seed, "t1")),
    ("lualatex-english", "text", 15, lambda out, seed: make_tex(out, seed, "lua")),
    ("pdflatex-twocolumn", "text", 15, lambda out, seed: make_tex(out, seed, "twocolumn")),
    ("pdflatex-multicol", "text", 10, lambda out, seed: make_tex(out, seed, "multicol")),
    ("cairo-words", "text", 20, make_cairo_words),
    ("cairo-pango-columns", "text", 15, make_pango),
    ("groff-ps2pdf", "text", 15, make_groff),
    ("scan", "scan", 12, make_scan),
]


def main():
    folder, scale = sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    if os.path.exists(folder):
        return
    parent = os.path.dirname(os.path.abspath(folder))
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".pdf-corpus-", dir=parent)
    try:
        make_all(work, scale)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    os.rename(work, folder)


def make_all(work, scale):
    jobs = []
    for producer, kind, count, maker in PRODUCERS:
        for n in range(max(1, round(count * scale))):
            name = f"{producer} {n:03}.pdf"
            jobs.append((name, producer, kind, maker, 1000 * len(jobs) + n))
    manual_pages = max(20, round(1000 * scale))
    entries = []

    def words(text):
        return sorted(set(re.findall(r"[^\W_]+", text)))

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, (os.cpu_count() or 2) // 2)) as pool:
        manual = pool.submit(make_manual, os.path.join(work, "manual.pdf"), manual_pages)
        futures = {pool.submit(maker, os.path.join(work, name), seed): (name, producer, kind)
                   for name, producer, kind, maker, seed in jobs}
        for future, (name, producer, kind) in futures.items():
            entries.append({"file": name, "producer": producer, "kind": kind, "words": words(future.result())})
        entries.append({"file": "manual.pdf", "producer": "pdflatex-manual", "kind": "text", "words": words(manual.result())})
    with open(os.path.join(work, ".manifest.json"), "w") as f:
        json.dump(entries, f, indent=1)


main()
