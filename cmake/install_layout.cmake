# Where the installed files go under the prefix, laid out as Debian lays out a game. The user
# types the launcher's name, `isoterra`; the program itself lies off PATH, since started
# anywhere but in its sprite folder it would draw nothing. isoterra-tool sits beside the
# launcher: it is the game's own headless runner, with its manual page among the games' pages.
set(ISOTERRA_LAUNCHER_DIR games)
set(ISOTERRA_TOOL_DIR games)
set(ISOTERRA_PROGRAM_DIR lib/games/isoterra)
set(ISOTERRA_SPRITE_DIR share/games/isoterra)
set(ISOTERRA_ICON_SIZES 16 32 48 64 128 256)
# Placeholders until the project has a domain of its own, all under the reserved `example` name:
# the home page, the AppStream id (also the desktop entry's name) reversed from it, and where the
# screenshot is published.
set(ISOTERRA_HOMEPAGE_URL "https://isoterra.example/")
set(ISOTERRA_APP_ID example.isoterra.isoterra)
set(ISOTERRA_SCREENSHOT_URL "https://isoterra.example/screenshot.png")
