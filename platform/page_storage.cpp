#include "platform/page_storage.h"

#include <cerrno>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

namespace {
// The page's script does the storing (web/isoterra.js); polled rather than awaited, so that a
// build without a page, or without Asyncify, never reaches a suspending call.
EM_JS(int, pageStoreBegin, (const char* folder), {
  var page = Module.isoterraPage;
  return page && page.storeFolder ? (page.storeFolder(UTF8ToString(folder)) ? 1 : 0) : 0;
});
// -1 while the store runs, then 0 when it succeeded, 1 when it failed.
EM_JS(int, pageStoreState, (), { return Module.isoterraPage.storeState(); });
}  // namespace

int storeFolderInPage(const char* folder) {
  if (pageStoreBegin(folder) == 0) return 0;
  int state = -1;
  while ((state = pageStoreState()) < 0) emscripten_sleep(1);
  return state == 0 ? 0 : EIO;
}
#else
int storeFolderInPage(const char*) { return 0; }
#endif
