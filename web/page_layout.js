// How the page meets the window it is shown in: whether it can run there at all, the canvas
// fitted to the window with the status line, the buttons and the key help in view beneath it,
// and which keys are the page's own rather than the program's. Loaded before page.js.
"use strict";

const isoterraLayout = (function () {
  const FrameWidth = 1366;
  const FrameHeight = 700;
  // The page's margin on every side, in CSS pixels.
  const Margin = 8;
  // The title's longest text, which the status line shows on one line while its font allows.
  const StatusChars = 127;
  const StatusFontMax = 14;
  const StatusFontMin = 9;
  // The narrowest canvas, however small the window.
  const MinWidth = 320;
  // The README's one-line server, run in the page's folder.
  const ServeCommand = "python3 -m http.server --bind 127.0.0.1";

  const main = document.querySelector("main");
  const canvas = document.getElementById("screen");
  const status = document.getElementById("status");

  // Why the program cannot run where the page was opened, or null. From a file, and in a
  // frame sandboxed without its own origin, the browser refuses the program its own files and
  // keeps no storage for the world.
  function whyNotServed() {
    if (location.protocol === "file:") {
      let folder = decodeURIComponent(location.pathname.replace(/\/[^/]*$/, "")) || "/";
      if (/^\/[A-Za-z]:/.test(folder)) folder = folder.slice(1);
      if (/[^\w/.:\-]/.test(folder)) folder = '"' + folder + '"';
      return "isoterra must be served by a web server, not opened as a file. Run\n    " + ServeCommand + " -d " +
        folder + "\nand open http://127.0.0.1:8000/";
    }
    if (window.origin === "null") {
      return "isoterra cannot run in a sandboxed frame: the browser keeps it from its own files and from storage. " +
        "Open " + location.href + " in a tab of its own.";
    }
    return null;
  }

  let statusFontPerWidth = 0;  // px of font for each px of the status line's width
  function statusFont(width) {
    if (statusFontPerWidth === 0) {
      const line = document.createElement("span");
      line.style.cssText = "position: absolute; visibility: hidden; white-space: pre; font-size: 100px";
      line.textContent = "0".repeat(StatusChars);
      status.appendChild(line);
      statusFontPerWidth = 100 / line.getBoundingClientRect().width;
      line.remove();
    }
    return Math.max(StatusFontMin, Math.min(StatusFontMax, Math.floor(width * statusFontPerWidth * 10) / 10));
  }

  // The canvas `width` CSS pixels wide, in a window `room` pixels wide within the margins;
  // whether all of the page then fits the window's height.
  function fits(width, room) {
    const height = Math.floor(width * FrameHeight / FrameWidth);
    // A whole left edge, so that the canvas's pixels lie where its box says they do.
    const left = Math.max(Margin, Math.floor((room + 2 * Margin - width) / 2));
    main.style.width = width + "px";
    main.style.margin = Margin + "px 0 " + Margin + "px " + left + "px";
    canvas.style.width = width + "px";
    canvas.style.height = height + "px";
    canvas.classList.toggle("shrunk", width < FrameWidth);
    status.style.fontSize = statusFont(width) + "px";
    return main.getBoundingClientRect().height + 2 * Margin <= window.innerHeight;
  }

  // The largest canvas with all of the page in the window: a whole multiple of the framebuffer
  // where one fits, so that each of its pixels is a square of whole CSS pixels, else the
  // widest that fits. What lies beneath the canvas grows taller as the page narrows.
  function fit() {
    const room = document.documentElement.clientWidth - 2 * Margin;
    for (let scale = Math.floor(room / FrameWidth); scale >= 1; --scale) {
      if (fits(scale * FrameWidth, room)) return;
    }
    let wide = Math.max(MinWidth, Math.min(room, FrameWidth - 1));
    if (fits(wide, room) || wide === MinWidth) return;
    let narrow = MinWidth;  // taken even where it does not fit: the page then scrolls
    while (wide - narrow > 1) {
      const width = Math.floor((narrow + wide) / 2);
      if (fits(width, room)) narrow = width;
      else wide = width;
    }
    fits(narrow, room);
  }

  // The page's keys, which the program never sees: Tab moves the focus (the program has no
  // Tab command), and Enter and Space on a button or the upload control work it.
  function isPageKey(event) {
    if (event.key === "Tab") return true;
    const control = event.target instanceof HTMLButtonElement || event.target instanceof HTMLInputElement;
    return control && (event.key === "Enter" || event.key === " ");
  }

  fit();
  window.addEventListener("resize", fit);
  // A longer message or status line makes what lies beneath taller: fitted again, to the same
  // result whenever nothing changed size, so this settles.
  if (window.ResizeObserver) {
    const observer = new ResizeObserver(fit);
    for (const part of main.children) if (part !== canvas) observer.observe(part);
  }

  return { whyNotServed: whyNotServed, isPageKey: isPageKey };
})();
