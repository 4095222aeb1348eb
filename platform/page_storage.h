// The browser page's persistent storage behind the file calls: in the page, the world file
// lives in the browser's storage and is in the page's memory only while the program reads or
// writes it. A no-op everywhere else, including Node.js.
#pragma once

// Stores what the page keeps of `folder` (the world file of its working folder) and waits for
// the page to finish, the browser running meanwhile. 0, or EIO when the page could not store
// it (the file then stays in the page's memory, so the world is not lost while the page lives).
int storeFolderInPage(const char* folder);

// Brings a file the page keeps only in its storage back into its memory before `path` is
// opened for reading, waiting as above. 0 also when there is no such file; EIO when the
// storage cannot be read.
int restoreFileFromPage(const char* path);
