// The page around the program: the canvas the window backend draws in, the keys and the
// pointer it polls, the world file kept in the browser's IndexedDB across reloads, its download
// and upload, and the end of the program. Loaded before isoterra.js, which reads `Module`.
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

  const canvas = document.getElementById("screen");
  const context = canvas.getContext("2d", { alpha: false });
  const status = document.getElementById("status");
  const message = document.getElementById("message");
  const downloadButton = document.getElementById("download");
  const uploadInput = document.getElementById("upload");
  const restartButton = document.getElementById("restart");

  let image = null;
  let ended = false;
  let storing = false;
  let storeState = 0;
  const keyDowns = [];
  const pointer = { x: -1, y: -1, buttons: -1 };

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

  // The world file's bytes as they lie in the program's file system, without a copy; null
  // when there is none.
  function worldBytes() {
    let node;
    try {
      node = Module.FS.lookupPath(WorldPath).node;
    } catch (e) {
      return null;
    }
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
    },
    setTitle(text) {
      document.title = text;
      status.textContent = text;
    },
    takeKeyDown() {
      return keyDowns.shift();
    },
    // The only folder the program syncs here is its working folder, after a save.
    storeFolder(folder) {
      if (Module.FS.lookupPath(folder).node !== Module.FS.lookupPath(Folder).node) return false;
      storing = true;
      storeState = -1;
      storeWorld().then(() => {
        storeState = 0;
      }, (error) => {
        storeState = 1;
        console.warn("isoterra: the browser did not store " + WorldName + ": " + error);
        say("The browser did not keep the saved world: " + error);
      }).finally(() => {
        storing = false;
      });
      return true;
    },
    storeState() {
      return storeState;
    },
  };

  function pointerFrom(event) {
    const box = canvas.getBoundingClientRect();
    const x = Math.floor((event.clientX - box.left) * canvas.width / box.width);
    const y = Math.floor((event.clientY - box.top) * canvas.height / box.height);
    if (ended || x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) {
      pointer.x = pointer.y = pointer.buttons = -1;
      return;
    }
    pointer.x = x;
    pointer.y = y;
    pointer.buttons = event.buttons & 7;
  }
  for (const kind of ["mousemove", "mousedown", "mouseup"]) canvas.addEventListener(kind, pointerFrom);
  function pointerGone() {
    pointer.x = pointer.y = pointer.buttons = -1;
  }
  canvas.addEventListener("mouseleave", pointerGone);
  window.addEventListener("blur", pointerGone);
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
  });

  downloadButton.addEventListener("click", () => {
    canvas.focus();
    const bytes = worldBytes();
    if (bytes === null) {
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
  });

  uploadInput.addEventListener("change", () => {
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
    file.arrayBuffer().then((buffer) => {
      Module.FS.writeFile(WorldPath, new Uint8Array(buffer), { canOwn: true });
      return storeWorld();
    }).then(() => {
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
      // The stored world goes back into the working folder before the program starts.
      Module.addRunDependency("stored world");
      transact("readonly", (store) => store.get(WorldName)).then((bytes) => {
        if (bytes instanceof Uint8Array) Module.FS.writeFile(WorldPath, bytes, { canOwn: true });
      }, (error) => {
        console.warn("isoterra: the browser's storage cannot be read: " + error);
        say("The browser's storage cannot be read (" + error + "); no stored world.");
      }).finally(() => Module.removeRunDependency("stored world"));
    }],
    onExit: showEnded,
    onAbort: (what) => {
      showEnded(1);
      status.textContent = "isoterra stopped: " + what;
    },
  };
})();
