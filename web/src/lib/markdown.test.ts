// Markdown rendered for the window: nothing runs, nothing is fetched from elsewhere.
import { describe, expect, it } from "vitest";
import { markdownHtml } from "./markdown";

describe("Markdown in the window", () => {
  it("renders the text and keeps out script, raw HTML and pictures from elsewhere", () => {
    const html = markdownHtml(
      [
        "# Moving day",
        "",
        "Keys: **two** front door.",
        "",
        "<script>window.hit = 1</script>",
        '<img src="x" onerror="window.hit = 2">',
        "",
        "![tracker](https://example.com/pixel.png) ![dot](data:image/png;base64,iVBORw0KGgo=)",
        "",
        "[landlord](https://example.com/contact) [run](javascript:alert(1)) [elsewhere](other.md) <https://example.org>",
      ].join("\n"),
    );
    const box = document.createElement("div");
    box.innerHTML = html;
    expect(box.querySelector("h1")?.textContent).toBe("Moving day");
    expect(box.querySelector("strong")?.textContent).toBe("two");
    expect(box.querySelector("script")).toBeNull();
    expect(box.querySelector("[onerror]")).toBeNull();
    // Raw HTML in the file is shown as the text it is.
    expect(box.textContent).toContain("<script>window.hit = 1</script>");
    const images = [...box.querySelectorAll("img")].map((i) => i.getAttribute("src"));
    expect(images).toEqual(["data:image/png;base64,iVBORw0KGgo="]);
    expect(box.querySelector(".md-picture")?.textContent).toBe("[picture: tracker]");
    const links = [...box.querySelectorAll("a")].map((a) => [
      a.textContent,
      a.getAttribute("href"),
      a.getAttribute("target"),
    ]);
    expect(links).toEqual([
      ["landlord", "https://example.com/contact", "_blank"],
      ["elsewhere", null, null],
      ["https://example.org", "https://example.org", "_blank"],
    ]);
    // A script address is no link at all.
    expect(box.textContent).toContain("[run](javascript:alert(1))");
  });
});
