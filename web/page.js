// The page around the program: the canvas the window backend draws in, the keys and the
// pointer it polls, the world file kept in the browser's IndexedDB across reloads, its download
// and upload, and the end of the program. Loaded before isoterra.js, which reads `Module`.
//
// The world file is in the program's in-memory file system only while the program reads or
// writes it: a save is stored and then dropped from memory, a load brings it back for the
// read and drops it at the browser's next turn. So the page holds one copy of the world, the
// grid, and not a second one of the file.
"use strict";

(function () {
  // The program's working folder: its sprite folders are packed under it, and its world file
  // is written there.
  const Folder = "/isoterra";
  const WorldName = "TestMap.map";
  const WorldPath = Folder + "/" + WorldName;
  const WorldBytes = 270929025;
  const DatabaseName = "isoterra";
  const StoreName = "files";
  // Key-downs the program has not polled yet; Escape is kept even when the program lags.
  const KeyBacklog = 256;
  // The pause after a pass that showed nothing new, unless input ends it first: short enough
  // for the status line's once-a-second figures, long enough that a still picture costs a few
  // timer turns a second rather than one every 4 ms.
  const StillPauseMs = 50;

  const canvas = document.getElementById("screen");
  const context = canvas.getContext("2d", { alpha: false });
  const status = document.getElementById("status");
  const message = document.getElementById("message");
  const downloadButton = document.getElementById("download");
  const uploadInput = document.getElementById("upload");
  const restartButton = document.getElementById("restart");

  let image = null;
  let ended = false;
  let storing = false;  // a store, restore or upload is under way
  let taskState = 0;  // of the program's store or restore: -1 running, 0 done, 1 failed
  let dropAfterRead = false;
  const keyDowns = [];
  // `pressed`: the buttons pressed since the program last read the pointer, first at pressX, pressY.
  const pointer = { x: -1, y: -1, buttons: -1, pressed: 0, pressX: -1, pressY: -1 };
  let fresh = true;  // a frame, a title or input since the last pause began
  let endStillPause = null;

  // Input the program may act on: the next pass comes now.
  function wake() {
    fresh = true;
    if (endStillPause !== null) {
      endStillPause();
      endStillPause = null;
    }
  }

  function say(text) {
    message.textContent = text;
  }

  function openDatabase() {
    return new Promise((resolve, reject) => {
      const request = indexedDB.open(DatabaseName, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(StoreName);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  }

  // One request in its own transaction, settled when the transaction is durable.
  function transact(mode, act) {
    return openDatabase().then((db) => new Promise((resolve, reject) => {
      const transaction = db.transaction(StoreName, mode);
      const request = act(transaction.objectStore(StoreName));
      transaction.oncomplete = () => {
        db.close();
        resolve(request.result);
      };
      transaction.onerror = transaction.onabort = () => {
        db.close();
        reject(transaction.error || request.error);
      };
    }));
  }

  // The world file's node in the program's file system; null when there is none.
  function worldNode() {
    try {
      return Module.FS.lookupPath(WorldPath).node;
    } catch (e) {
      return null;
    }
  }

  // The world file's bytes as they lie in the program's file system, without a copy; null
  // when there is none.
  function worldBytes() {
    const node = worldNode();
    if (!node) return null;
    const contents = node.contents;
    if (!contents) return new Uint8Array(0);
    // Storing clones the whole buffer under a view, so a file with spare room is cut to size.
    if (contents.byteOffset === 0 && contents.byteLength === node.usedBytes) return contents;
    return contents.slice(0, node.usedBytes);
  }

  function storeWorld() {
    const bytes = worldBytes();
    return transact("readwrite", (store) => (bytes ? store.put(bytes, WorldName) : store.delete(WorldName)));
  }

  function storedWorld() {
    return transact("readonly", (store) => store.get(WorldName));
  }

  // Drops the in-memory copy of a stored world, unless the program has it open.
  function dropWorld() {
    const node = worldNode();
    if (!node) return;
    if (Module.FS.streams.some((stream) => stream && stream.node === node)) {
      setTimeout(dropWorld, 100);
      return;
    }
    Module.FS.unlink(WorldPath);
  }

  function runTask(work) {
    storing = true;
    taskState = -1;
    work().then(() => {
      taskState = 0;
    }, (error) => {
      taskState = 1;
      console.warn("isoterra: the browser's storage failed: " + error);
      say("The browser's storage failed: " + error);
    }).finally(() => {
      storing = false;
    });
  }

  function showEnded(code) {
    ended = true;
    keyDowns.length = 0;
    const text = code === 0 ? "isoterra has ended." : "isoterra has ended (exit code " + code + ").";
    status.textContent = text;
    document.title = "isoterra (ended)";
    restartButton.hidden = false;
    restartButton.focus();
  }

  // What the window backend and the page storage call (platform/window_web.cpp,
  // platform/page_storage.cpp).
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
    pauseEndMs: 0,
    // The frame loop's pause: `milliseconds` on a timer, as long as the last pass showed
    // anything; after a pass that showed nothing and with no key waiting, until input or
    // StillPauseMs. Either way the program does the same; a still picture only has fewer passes.
    pause(milliseconds, resume) {
      const still = !fresh && !page.keysWaiting;
      fresh = false;
      const end = () => {
        clearTimeout(timer);
        endStillPause = null;
        page.pauseEndMs = performance.now();
        resume();
      };
      const timer = setTimeout(end, still ? StillPauseMs : milliseconds);
      // Input ends it from the event's listener, and the program runs once the listener is done.
      if (still) endStillPause = () => queueMicrotask(end);
    },
    takeKeyDown() {
      return keyDowns.shift();
    },
    // The only folder the program syncs here is its working folder, after a save; a copy the
    // browser did not store stays in memory.
    storeFolder(folder) {
      if (Module.FS.lookupPath(folder).node !== Module.FS.lookupPath(Folder).node) return false;
      runTask(() => storeWorld().then(dropWorld));
      return true;
    },
    // Before the program opens `path`: the stored world, when that is what it opens and it is
    // not in memory already.
    restoreFile(path) {
      const full = (path.startsWith("/") ? path : Module.FS.cwd() + "/" + path).replace(/\/(\.\/)+/g, "/");
      if (full !== WorldPath || Module.FS.analyzePath(WorldPath).exists) return false;
      runTask(() => storedWorld().then((bytes) => {
        if (!(bytes instanceof Uint8Array)) return;
        Module.FS.writeFile(WorldPath, bytes, { canOwn: true });
        dropAfterRead = true;
      }));
      return true;
    },
    // A failed save or load, which the program also prints to its standard error.
    showError(text) {
      say(text);
    },
    taskState() {
      // The program opens and reads the file whole, once it hears that the restore is done,
      // before it next yields: the turn after that may drop it.
      if (taskState >= 0 && dropAfterRead) {
        dropAfterRead = false;
        setTimeout(dropWorld, 0);
      }
      return taskState;
    },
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
    // Enter and Space on a button are the button's.
    if (event.target instanceof HTMLButtonElement && (event.key === "Enter" || event.key === " ")) return;
    const controlOrMeta = (event.ctrlKey && !event.getModifierState("AltGraph")) || event.metaKey;
    if (keyDowns.length < KeyBacklog || event.key === "Escape") {
      keyDowns.push({ key: event.key, code: event.code, repeat: event.repeat, controlOrMeta: controlOrMeta });
    }
    // The browser keeps its shortcuts and function keys; every other key is the program's, so
    // the arrows and Space do not scroll and "/" opens no search.
    if (!controlOrMeta && !/^F[0-9]+$/.test(event.key)) event.preventDefault();
    wake();
  });

  downloadButton.addEventListener("click", () => {
    canvas.focus();
    const inMemory = worldBytes();
    (inMemory ? Promise.resolve(inMemory) : storedWorld()).then((bytes) => {
      if (!(bytes instanceof Uint8Array)) {
        say("There is no " + WorldName + " yet: press S to save the world.");
        return;
      }
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
      link.download = WorldName;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      say("Downloading " + WorldName + ".");
    }, (error) => {
      console.warn("isoterra: the browser's storage cannot be read: " + error);
      say("The browser's storage cannot be read: " + error);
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
    if (storing) {
      say("A world is being stored; try again in a moment.");
      return;
    }
    storing = true;
    say("Reading " + file.name + ".");
    file.arrayBuffer().then((buffer) => transact("readwrite", (store) => store.put(new Uint8Array(buffer), WorldName)))
      .then(() => {
        // An unstored copy in memory would shadow the upload.
        dropWorld();
        say("Uploaded " + file.name + " as " + WorldName + (ended ? "; it is there when the program starts again." :
          ": press L to load it."));
      }, (error) => {
        console.warn("isoterra: upload of " + file.name + " failed: " + error);
        say("The upload of " + file.name + " failed: " + error);
      }).finally(() => {
        storing = false;
      });
  });

  restartButton.addEventListener("click", () => location.reload());

  window.Module = {
    isoterraPage: page,
    print: (text) => console.log(text),
    // The program's one-line complaints (a failed save or load) are for the user to read.
    printErr: (text) => {
      console.warn(text);
      say(text);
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
})();
