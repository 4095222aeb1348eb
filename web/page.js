// The page around the program: the canvas the window backend draws in, the keys and the
// pointer it polls, the turns it gives the browser, the messages about the world file (kept by
// storage.js), its download and upload, and the end of the program. Loaded after
// page_layout.js and storage.js; it loads isoterra.js, which reads `Module`. The program
// reaches all of this through platform/page_bridge.cpp only.
"use strict";

(function () {
  // The program's working folder: its sprite folders are packed under it.
  const Folder = "/isoterra";
  const WorldName = "TestMap.map";
  const WorldBytes = 270929025;
  // Key-downs the program has not polled yet; Escape is kept even when the program lags.
  const KeyBacklog = 256;
  // The pause after a pass that showed nothing new, unless input ends it first: short enough
  // for the status line's once-a-second figures, long enough that a still picture costs a few
  // timer turns a second rather than one every 4 ms.
  const StillPauseMs = 50;
  // Polls further apart than this mean the program computed without the browser's turns: the
  // frame loop polls every few milliseconds after its pause, the generation run once a hill.
  const BusyPollGapMs = 30;

  const canvas = document.getElementById("screen");
  const context = canvas.getContext("2d", { alpha: false });
  const status = document.getElementById("status");
  const message = document.getElementById("message");
  const downloadButton = document.getElementById("download");
  const uploadInput = document.getElementById("upload");
  const restartButton = document.getElementById("restart");

  const storage = window.isoterraStorage;

  let image = null;
  let ended = false;
  // The world of the program's last S when the browser did not store it, for Download.
  let unstored = null;
  // The upload under way, and whether the program's S came meanwhile.
  let uploading = null;
  let saveAfterUpload = false;
  let overUpload = null;  // the upload just stored, when the program's S waits to store over it
  const keyDowns = [];
  // `pressed`: the buttons pressed since the program last read the pointer, first at pressX, pressY.
  const pointer = { x: -1, y: -1, buttons: -1, pressed: 0, pressX: -1, pressY: -1 };
  let fresh = true;  // a frame, a title or input since the last pause began
  let endStillPause = null;
  let lastTurnMs = 0;  // when the program last polled or its pause ended

  // Input the program may act on: the next pass comes now.
  function wake() {
    fresh = true;
    if (endStillPause !== null) {
      endStillPause();
      endStillPause = null;
    }
  }

  function sayComplaint(text) {
    say(text + (unstored && / cannot save /.test(text) ? ". Download keeps this world as a file." : ""));
  }
  function say(text) {
    message.textContent = text;
  }

  // The program's save: the bytes from its memory, piece by piece, into the browser's storage.
  // The words of a failure, or null.
  function storeWorld(name, size, read) {
    if (uploading) {
      saveAfterUpload = true;
      say("S stores the world once the upload of " + uploading + " is stored.");
    } else {
      say("Storing " + name + " in the browser.");
    }
    return storage.save(name, size, read).then((note) => {
      const replacing = overUpload;
      overUpload = null;
      unstored = null;
      say("Saved " + name + " in the browser" + (replacing ? ", over the upload of " + replacing : "") +
        (note ? "; " + note + " before" : "") + ".");
      return null;
    }, (error) => {
      overUpload = null;
      // Kept for Download, as a Blob: the page's memory gives it up to the browser's.
      unstored = new Blob([read(0, size)], { type: "application/octet-stream" });
      return error.words || String(error);
    });
  }

  // The program's load: the stored bytes into its memory. { size, words }: size -1 with the
  // words of what went wrong.
  function restoreWorld(name, write) {
    say("Reading " + name + " from the browser.");
    return storage.load(name, write).then((found) => {
      if (found.size < 0) {
        say("");
        return { size: -1, words: "this browser keeps no " + name + " yet (S stores one; so does Upload)" };
      }
      say("Loaded " + name + " from the browser" + (found.note ? "; " + found.note : "") + ".");
      return { size: found.size, words: "" };
    }, (error) => ({ size: -1, words: error.words || String(error) }));
  }

  function showEnded(code) {
    ended = true;
    keyDowns.length = 0;
    say(unstored ? "The world of the last S is not stored in the browser: Download keeps it as a file." : "");
    const text = code === 0 ? "isoterra has ended." : "isoterra has ended (exit code " + code + ").";
    status.textContent = text;
    document.title = "isoterra (ended)";
    restartButton.hidden = false;
    restartButton.focus();
  }

  // What the program calls, through platform/page_bridge.cpp.
  const page = {
    canvas: canvas,
    pointer: pointer,
    showFrame(heap, at, width, height) {
      // A view of the program's memory, made again only when that memory has grown.
      if (image === null || image.data.buffer !== heap.buffer || image.data.byteOffset !== at) {
        image = new ImageData(new Uint8ClampedArray(heap.buffer, at, width * height * 4), width, height);
      }
      context.putImageData(image, 0, 0);
      fresh = true;
    },
    setTitle(text) {
      document.title = text;
      status.textContent = text;
      fresh = true;
    },
    // Set by the window backend: keys it holds for the next passes.
    keysWaiting: false,
    takeKeyDown() {
      return keyDowns.shift();
    },
    // The browser's turns, all decided here. The frame loop's pause: `milliseconds` on a
    // timer, as long as the last pass showed anything; after a pass that showed nothing and
    // with no key waiting, until input or StillPauseMs. Either way the program does the same;
    // a still picture only has fewer passes.
    pause(milliseconds, resume) {
      const still = !fresh && !page.keysWaiting;
      fresh = false;
      const end = () => {
        clearTimeout(timer);
        endStillPause = null;
        lastTurnMs = performance.now();
        resume();
      };
      const timer = setTimeout(end, still ? StillPauseMs : milliseconds);
      // Input ends it from the event's listener, and the program runs once the listener is done.
      if (still) endStillPause = () => queueMicrotask(end);
    },
    // At each poll for keys: whether the program has gone without a turn so long that it
    // computes (the generation run), so that its titles and overview are painted and its keys
    // heard. A still picture's long pause was such a turn too: the key that ended it is read
    // now, not a turn later.
    turnDue() {
      const now = performance.now();
      const due = now - lastTurnMs > BusyPollGapMs;
      lastTurnMs = now;
      return due;
    },
    turnTaken() {
      lastTurnMs = performance.now();
    },
    // A failed save or load, which the program also prints to its standard error: the same
    // words either way, so whichever comes last leaves the line as it was.
    showError(text) {
      sayComplaint(text);
    },
    storeWorld: storeWorld,
    restoreWorld: restoreWorld,
  };

  function pointerGone() {
    pointer.x = pointer.y = pointer.buttons = -1;
  }
  function pointerFrom(event) {
    const box = canvas.getBoundingClientRect();
    const x = Math.floor((event.clientX - box.left) * canvas.width / box.width);
    const y = Math.floor((event.clientY - box.top) * canvas.height / box.height);
    if (ended || x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) {
      pointerGone();
      return;
    }
    pointer.x = x;
    pointer.y = y;
    pointer.buttons = event.buttons & 7;
    // A click let go before the program's next read still counts there.
    if (event.type === "mousedown") {
      if (pointer.pressed === 0) {
        pointer.pressX = x;
        pointer.pressY = y;
      }
      pointer.pressed |= [1, 4, 2][event.button] || 0;
    }
  }
  for (const kind of ["mousemove", "mousedown", "mouseup"]) canvas.addEventListener(kind, pointerFrom);
  canvas.addEventListener("mouseleave", pointerGone);
  window.addEventListener("blur", pointerGone);
  // After the listeners above, so that the pass they wake sees what they recorded.
  for (const kind of ["mousemove", "mousedown", "mouseup"]) document.addEventListener(kind, wake);
  canvas.addEventListener("mouseleave", wake);
  window.addEventListener("blur", wake);
  window.addEventListener("focus", wake);
  canvas.addEventListener("contextmenu", (event) => event.preventDefault());
  canvas.addEventListener("mousedown", () => canvas.focus());

  document.addEventListener("keydown", (event) => {
    if (ended || event.isComposing) return;
    if (isoterraLayout.isPageKey(event)) return;
    const controlOrMeta = (event.ctrlKey && !event.getModifierState("AltGraph")) || event.metaKey;
    // A storage that hangs does not keep the program from ending.
    if (event.key === "Escape") storage.hurry();
    if (keyDowns.length < KeyBacklog || event.key === "Escape") {
      keyDowns.push({ key: event.key, code: event.code, repeat: event.repeat, controlOrMeta: controlOrMeta });
    }
    // The browser keeps its shortcuts and function keys; every other key is the program's, so
    // the arrows and Space do not scroll and "/" opens no search.
    if (!controlOrMeta && !/^F[0-9]+$/.test(event.key)) event.preventDefault();
    wake();
  });

  function offerDownload(blob, words) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = WorldName;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    say(words);
  }

  downloadButton.addEventListener("click", () => {
    canvas.focus();
    if (unstored) {
      offerDownload(unstored, "Downloading " + WorldName +
        ": the world of the last S, which the browser did not store.");
      return;
    }
    storage.download(WorldName).then((blob) => {
      if (!blob) {
        say("This browser keeps no " + WorldName + " yet: press S to store the world.");
        return;
      }
      offerDownload(blob, "Downloading " + WorldName + ".");
    }, (error) => {
      console.warn("isoterra: the browser's storage cannot be read: " + error.words);
      say("The browser's storage cannot be read: " + error.words + ".");
    });
  });

  uploadInput.addEventListener("change", () => {
    wake();
    const file = uploadInput.files[0];
    uploadInput.value = "";
    canvas.focus();
    if (!file) return;
    if (file.size !== WorldBytes) {
      say("Refused " + file.name + ": a world file is " + WorldBytes.toLocaleString("en") + " bytes, this one " +
        file.size.toLocaleString("en") + ". The stored world is kept.");
      return;
    }
    const busy = storage.busy();
    if (busy === "save" || busy === "load" || uploading) {
      say("Refused " + file.name + ": " + (uploading ? "the upload of " + uploading + " is being stored" :
        busy === "save" ? "the program's S is being stored" : "the program's L is reading the stored world") +
        "; try again in a moment.");
      return;
    }
    uploading = file.name;
    saveAfterUpload = false;
    say("Storing " + file.name + " in the browser as " + WorldName + ".");
    storage.upload(WorldName, file).then(() => {
      if (saveAfterUpload) overUpload = file.name;
      unstored = null;
      say(saveAfterUpload ? "Uploaded " + file.name + "; the S pressed meanwhile stores the program's world over it." :
        "Uploaded " + file.name + " as " + WorldName + (ended ? "; it is there when the program starts again." :
          ": press L to load it."));
    }, (error) => {
      console.warn("isoterra: upload of " + file.name + " failed: " + error.words);
      say("The upload of " + file.name + " failed: " + error.words + ".");
    }).finally(() => {
      uploading = null;
    });
  });

  restartButton.addEventListener("click", () => location.reload());

  const notServed = isoterraLayout.whyNotServed();
  if (notServed !== null) {
    status.textContent = notServed;
    status.classList.add("notice");
    // Nothing there can be stored or loaded.
    document.getElementById("controls").style.display = "none";
    return;
  }
  status.textContent = "isoterra is loading";

  storage.onOtherTab = (time) => {
    say("Another tab stored a new " + WorldName + " at " + time + ": L here loads it; S here would store over it.");
  };
  storage.look(WorldName);

  // What the page needs of Emscripten's runtime, all here: the object it reads, its working
  // folder, and the program's output and end.
  window.Module = {
    isoterraPage: page,
    print: (text) => console.log(text),
    // The program's one-line complaints (a failed save or load) are for the user to read.
    printErr: (text) => {
      console.warn(text);
      sayComplaint(text);
    },
    preRun: [() => {
      Module.FS.mkdirTree(Folder);
      Module.FS.chdir(Folder);
    }],
    onExit: showEnded,
    onAbort: (what) => {
      showEnded(1);
      status.textContent = "isoterra stopped: " + what;
    },
  };
  // Started from here, so that a page that cannot run it does not fetch it.
  const program = document.createElement("script");
  program.src = "isoterra.js";
  document.body.appendChild(program);
})();
