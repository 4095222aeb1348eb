// The browser page's persistent storage behind a folder sync: in the page, the world file a
// save leaves in its folder is not kept across a reload until the page has stored it. A no-op
// everywhere else, including Node.js.
#pragma once

// Stores what the page keeps of `folder` (the world file of its working folder) and waits for
// the page to finish, the browser running meanwhile. 0, or an errno (EIO) when the page could
// not store it.
int storeFolderInPage(const char* folder);
