#include "platform/page_storage.h"

#include <cerrno>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

namespace {
// The page's script does the work (web/page.js); polled rather than awaited, so that a build
// without a page, or without Asyncify, never reaches a suspending call.
EM_JS(int, pageStoreBegin, (const char* folder), {
  var page = Module.isoterraPage;
  return page && page.storeFolder ? (page.storeFolder(UTF8ToString(folder)) ? 1 : 0) : 0;
});
EM_JS(int, pageRestoreBegin, (const char* path), {
  var page = Module.isoterraPage;
  return page && page.restoreFile ? (page.restoreFile(UTF8ToString(path)) ? 1 : 0) : 0;
});
// -1 while the page's store or restore runs, then 0 when it succeeded, 1 when it failed.
EM_JS(int, pageTaskState, (), { return Module.isoterraPage.taskState(); });

int waitForPage() {
  int state = -1;
  while ((state = pageTaskState()) < 0) emscripten_sleep(1);
  return state == 0 ? 0 : EIO;
}
}  // namespace

int storeFolderInPage(const char* folder) { return pageStoreBegin(folder) == 0 ? 0 : waitForPage(); }

int restoreFileFromPage(const char* path) { return pageRestoreBegin(path) == 0 ? 0 : waitForPage(); }
#else
int storeFolderInPage(const char*) { return 0; }

int restoreFileFromPage(const char*) { return 0; }
#endif
