// The world file kept in the browser's IndexedDB across reloads: stored by the program's S,
// read back by its L, given by Upload and taken by Download. Loaded before page.js.
//
// The world is kept in pieces of PieceBytes, since a private window takes no value near the
// world's size, under a generation of their own; one small record under the file's name (the
// manifest) names the generation that is the file. A store writes every piece first and then
// replaces the manifest, in a transaction that also drops the replaced file's pieces: a reload
// or a kill at any moment leaves the old world or the new one, and the pieces of a store that
// never finished are dropped by a later one. A page of an earlier version kept the file
// whole under its name; it is read as it is, and replaced by the first store.
//
// One task at a time: the program's save or load, an upload, a download. Every request to the
// database must answer within StepWaitMs, or the task fails and says so.
"use strict";

window.isoterraStorage = (function () {
  const DatabaseName = "isoterra";
  const StoreName = "files";
  const PieceBytes = 16 << 20;
  const StepWaitMs = 15000;
  // After Escape, what the program waits on gets this long more: a store that is moving
  // finishes, one that hangs lets the program end.
  const HurriedWaitMs = 2000;
  // Pieces of a generation no manifest names are a store under way in some tab, or one that
  // will never finish. A store holds a lock of its generation's name while it runs, where the
  // browser has locks: pieces older than FreshPiecesMs without one are dead. Elsewhere only
  // pieces older than StalePiecesMs are.
  const LockPrefix = "isoterra store ";
  const FreshPiecesMs = 10 * 1000;
  const StalePiecesMs = 3600 * 1000;
  const MB = 1e6;

  // This tab, and the generation it last stored or read: another tab's store since then is
  // worth a word.
  const tab = Math.random().toString(36).slice(2);
  let known;  // undefined until looked at; null when nothing is stored
  const tabs = typeof BroadcastChannel === "function" ? new BroadcastChannel("isoterra-storage") : null;

  // The one task under way, or null; later tasks wait for it in `tail`.
  let task = null;
  let tail = Promise.resolve();
  // The program's save or load is asked for and not done; after Escape, every step until then
  // has HurriedWaitMs.
  let programWaits = 0;
  let hurried = false;

  class StorageError extends Error {
    constructor(words) {
      super(words);
      this.words = words;
    }
  }

  function megabytes(bytes) {
    return Math.round(bytes / MB).toLocaleString("en") + " MB";
  }

  // What went wrong, in words for the page's reader: the cause, and where it helps, what to do.
  async function describe(error) {
    if (error instanceof StorageError) return error.words;
    const name = error && error.name ? error.name : "";
    const detail = error && error.message ? error.message : String(error);
    if (name === "QuotaExceededError") {
      let limit = "";
      try {
        const estimate = await navigator.storage.estimate();
        if (estimate && estimate.quota) limit = ": it lets this page keep at most " + megabytes(estimate.quota);
      } catch (e) {
        // No estimate: the cause stands without the figure.
      }
      return "the browser's storage for this page is full (QuotaExceededError" + limit + ")";
    }
    if (/too large/i.test(detail)) {
      return "this browser window keeps no value this large (" + name + ": " + detail + ")";
    }
    if (name === "SecurityError" || name === "InvalidStateError") {
      return "the browser lets this page store nothing (" + name + ": " + detail +
        "): storage may be turned off for this site, or this kind of window has none";
    }
    return "the browser's storage failed (" + (name ? name + ": " : "") + detail + ")";
  }

  // One asynchronous step of a task: `start(resolve, reject)` begins it and returns what stops
  // it (or nothing). A step without an answer within StepWaitMs fails the task.
  function step(work, start) {
    return new Promise((resolve, reject) => {
      let settled = false;
      let stop = null;
      let timer = null;
      const settle = (how, value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        work.hurry = null;
        how(value);
      };
      const wait = (waitMs) => {
        clearTimeout(timer);
        timer = setTimeout(() => {
          if (stop) stop();
          settle(reject, new StorageError("the browser's storage did not answer for " + (waitMs / 1000) + " s"));
        }, waitMs);
      };
      wait(hurried ? HurriedWaitMs : StepWaitMs);
      work.hurry = () => wait(HurriedWaitMs);
      try {
        stop = start((value) => settle(resolve, value), (error) => settle(reject, error));
      } catch (error) {
        settle(reject, error);
      }
    });
  }

  function openDatabase(work) {
    const factory = window.indexedDB;
    if (!factory) {
      return Promise.reject(new StorageError("this browser gives the page no storage (it has no IndexedDB here)"));
    }
    return step(work, (resolve, reject) => {
      const request = factory.open(DatabaseName, 1);
      let late = false;
      request.onupgradeneeded = () => request.result.createObjectStore(StoreName);
      request.onsuccess = () => {
        if (late) request.result.close();
        else resolve(request.result);
      };
      request.onerror = () => reject(request.error);
      return () => {
        late = true;
      };
    });
  }

  // One transaction: `act(store)` makes its requests and returns a function giving the result,
  // read once the transaction is durable. A transaction without an answer is aborted, so that
  // it cannot commit later.
  function transact(work, db, mode, act, options) {
    return step(work, (resolve, reject) => {
      const transaction = db.transaction(StoreName, mode, options);
      const result = act(transaction.objectStore(StoreName));
      transaction.oncomplete = () => resolve(result ? result() : undefined);
      transaction.onerror = transaction.onabort = () => {
        reject(transaction.error || new StorageError("the browser's storage gave up the change"));
      };
      return () => {
        try {
          transaction.abort();
        } catch (e) {
          // Already finished: nothing is left to stop.
        }
      };
    });
  }

  function get(store, key) {
    const request = store.get(key);
    return () => request.result;
  }

  // A piece read is copied where it goes at once; its memory goes back then, not whenever the
  // collector next runs, which on an idle page is many seconds and the whole world later.
  function release(bytes) {
    const buffer = bytes.buffer;
    if (bytes.byteOffset === 0 && bytes.byteLength === buffer.byteLength && typeof buffer.transfer === "function") {
      buffer.transfer(0);
    }
  }

  function newGeneration() {
    return Date.now().toString(36) + "-" + Math.random().toString(36).slice(2);
  }

  function locks() {
    return navigator.locks && typeof navigator.locks.request === "function" ? navigator.locks : null;
  }

  // `work()` with the lock of `generation` held, where there are locks.
  function holding(generation, work) {
    return locks() ? locks().request(LockPrefix + generation, work) : work();
  }

  // The generations whose stores run now, or null where the browser cannot tell.
  async function storesUnderWay() {
    if (!locks()) return null;
    try {
      const state = await locks().query();
      return new Set(state.held.map((lock) => lock.name).filter((name) => name.startsWith(LockPrefix))
        .map((name) => name.slice(LockPrefix.length)));
    } catch (e) {
      return null;
    }
  }

  // Whether the pieces of `generation` go when `kept` becomes the file in place of `replaced`.
  function dropsPieces(generation, kept, replaced, underWay) {
    if (generation === kept) return false;
    if (generation === replaced) return true;
    const age = Date.now() - parseInt(String(generation).split("-")[0], 36);
    if (underWay) return age >= FreshPiecesMs && !underWay.has(generation);
    return age >= StalePiecesMs;
  }

  function pieceKey(name, generation, index) {
    return [name, generation, index];
  }

  function isManifest(value) {
    return value !== null && typeof value === "object" && typeof value.generation === "string" &&
      Number.isInteger(value.pieces) && Number.isInteger(value.bytes);
  }

  // The generation a stored record stands for: a manifest's own, or "whole" for a file kept in
  // one value by an earlier version of the page; null for nothing stored.
  function generationOf(record) {
    if (isManifest(record)) return record.generation;
    return record instanceof Uint8Array ? "whole" : null;
  }

  // "another tab stored it at 14:03:12" when another tab's store came since this tab's last
  // store or read; "" otherwise.
  function otherTabNote(record) {
    if (known === undefined || generationOf(record) === known) return "";
    if (isManifest(record) && record.writer !== tab) {
      return "another tab stored it at " + new Date(record.storedAt).toLocaleTimeString("en-GB");
    }
    return "";
  }

  function run(what, name, work) {
    const program = what === "save" || what === "load";
    if (program) ++programWaits;
    const started = tail.then(() => {
      task = { what: what, name: name, hurry: null };
      return work(task);
    });
    const done = started.finally(() => {
      task = null;
      if (program && --programWaits === 0) hurried = false;
    });
    tail = done.catch(() => {});
    return done;
  }

  // Stores `size` bytes, each piece copied from `read(at, length)` into one buffer, given to
  // `done` (when there is one) and handed to the database before the next is read. Resolves
  // with a note for the page's message ("" or another tab's store it replaced).
  function storePieces(work, name, size, read, done) {
    const generation = newGeneration();
    return holding(generation, () => storeGeneration(work, name, generation, size, read, done));
  }

  async function storeGeneration(work, name, generation, size, read, done) {
    let db = null;
    let before;
    try {
      db = await openDatabase(work);
      before = await transact(work, db, "readonly", (store) => get(store, name));
      const pieces = Math.ceil(size / PieceBytes);
      // One buffer for every piece: a put copies its value at once.
      let into = new Uint8Array(Math.min(PieceBytes, size));
      for (let i = 0; i < pieces; ++i) {
        const at = i * PieceBytes;
        const length = Math.min(PieceBytes, size - at);
        if (length !== into.length) into = new Uint8Array(length);
        const bytes = await read(at, length);
        into.set(bytes);
        if (done) done(bytes);
        await transact(work, db, "readwrite", (store) => {
          store.put(into, pieceKey(name, generation, i));
        });
      }
      release(into);
      const underWay = await storesUnderWay();
      const manifest = { generation: generation, pieces: pieces, bytes: size, pieceBytes: PieceBytes,
        writer: tab, storedAt: Date.now() };
      // The manifest names the new pieces, and the replaced file's go, in one transaction.
      const replaced = await transact(work, db, "readwrite", (store) => {
        const previous = store.get(name);
        previous.onsuccess = () => {
          store.put(manifest, name);
          const keys = store.getAllKeys(IDBKeyRange.bound([name], [name, []]));
          keys.onsuccess = () => {
            const old = generationOf(previous.result);
            for (const key of keys.result) if (dropsPieces(key[1], generation, old, underWay)) store.delete(key);
          };
        };
        return () => previous.result;
      }, { durability: "strict" });
      const note = otherTabNote(replaced);
      known = generation;
      if (tabs) tabs.postMessage({ generation: generation, storedAt: manifest.storedAt });
      return note;
    } catch (error) {
      // The pieces written so far are no file's; whatever stopped them may let them go.
      if (db) {
        transact(work, db, "readwrite", (store) => {
          store.delete(IDBKeyRange.bound([name, generation], [name, generation, []]));
        }).catch(() => {});
      }
      const kept = before === undefined ? "the world stored before, if any, is untouched" :
        generationOf(before) === null ? "nothing is stored" : "the world stored before is untouched";
      throw new StorageError((await describe(error)) + "; " + kept);
    } finally {
      if (db) db.close();
    }
  }

  // Hands the stored file to `write(at, bytes)` piece by piece; its size, or -1 when nothing
  // is stored. Each piece is read in a transaction of its own: a generation's pieces never
  // change, so a store by another tab meanwhile can only make one missing, never mix two files.
  async function readPieces(work, name, write) {
    const db = await openDatabase(work);
    try {
      const record = await transact(work, db, "readonly", (store) => get(store, name));
      const generation = generationOf(record);
      if (generation === null) return { size: -1, note: "" };
      const note = otherTabNote(record);
      if (record instanceof Uint8Array) {
        await write(0, record);
        release(record);
      } else {
        for (let i = 0; i < record.pieces; ++i) {
          const piece = await transact(work, db, "readonly", (store) => get(store, pieceKey(name, generation, i)));
          const at = i * record.pieceBytes;
          if (!(piece instanceof Uint8Array) || piece.length !== Math.min(record.pieceBytes, record.bytes - at)) {
            throw new StorageError("a piece of the stored world is gone (another tab may have stored one meanwhile): " +
              "press L again");
          }
          await write(at, piece);
          release(piece);
        }
      }
      known = generation;
      return { size: record instanceof Uint8Array ? record.length : record.bytes, note: note };
    } finally {
      db.close();
    }
  }

  if (tabs) {
    tabs.onmessage = (event) => {
      if (storage.onOtherTab && event.data && event.data.generation !== known) {
        storage.onOtherTab(new Date(event.data.storedAt).toLocaleTimeString("en-GB"));
      }
    };
  }

  const storage = {
    // Called with the time when another tab stores a world.
    onOtherTab: null,
    // What is under way: null, or "save", "load", "upload", "download".
    busy() {
      return task ? task.what : null;
    },
    // Escape: what the program waits on, and whatever it waits behind, is given a short while more.
    hurry() {
      if (programWaits === 0) return;
      hurried = true;
      if (task && task.hurry) task.hurry();
    },
    // The generation stored when the page opens, so that another tab's later store is noticed.
    look(name) {
      return run("look", name, async (work) => {
        const db = await openDatabase(work);
        try {
          known = generationOf(await transact(work, db, "readonly", (store) => get(store, name)));
        } finally {
          db.close();
        }
      }).catch(() => {});
    },
    // The program's save: `read(at, length)` gives its bytes. Resolves with a note ("" or
    // another tab's store it replaced); rejects with a StorageError whose words say why nothing
    // changed.
    save(name, size, read) {
      return run("save", name, (work) => storePieces(work, name, size, read));
    },
    // The program's load: `write(at, bytes)` takes the bytes. Resolves with { size, note },
    // size -1 when nothing is stored.
    load(name, write) {
      return run("load", name, (work) => readPieces(work, name, write).catch(async (error) => {
        throw new StorageError(await describe(error));
      }));
    },
    upload(name, file) {
      return run("upload", name, (work) => storePieces(work, name, file.size,
        (at, length) => step(work, (resolve, reject) => {
          file.slice(at, at + length).arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), reject);
        }), release));
    },
    // The stored file as a Blob, or null when nothing is stored; each piece goes into a Blob of
    // its own as it comes, so the page never holds the whole file.
    download(name) {
      return run("download", name, async (work) => {
        const parts = [];
        const found = await readPieces(work, name, (at, bytes) => {
          parts.push(new Blob([bytes]));
        }).catch(async (error) => {
          throw new StorageError(await describe(error));
        });
        return found.size < 0 ? null : new Blob(parts, { type: "application/octet-stream" });
      });
    },
    describe: describe,
  };
  return storage;
})();
