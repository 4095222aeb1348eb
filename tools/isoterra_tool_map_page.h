// The page that `isoterra-tool map` writes as index.html.
#pragma once

extern const char MapPageHtml[];
