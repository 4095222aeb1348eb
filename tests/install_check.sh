#!/usr/bin/env bash
# The install as a user gets it: staged into a temporary DESTDIR, the layout, the manual pages
# where man finds them, a desktop entry that desktop-file-validate accepts and that names the
# launcher, and the launcher making and using the per-user folder (with a stand-in program,
# then with the real one and no display).
# usage: install_check.sh BUILD_DIR
set -euo pipefail

build=$1
source=$(cd "$(dirname "$0")/.." && pwd)
app=$(sed -n 's/^set(ISOTERRA_APP_ID \(.*\))$/\1/p' "$source/cmake/install_layout.cmake")
stage=$(mktemp -d "${TMPDIR:-/tmp}/isoterra-install-XXXXXX")
# cmake --install rewrites the build folder's install manifest, and the uninstall check at the
# end make install's own; the user's are put back.
manifest=$build/install_manifest.txt
own=$build/isoterra-install-manifest.txt
[ -f "$manifest" ] && cp -p "$manifest" "$stage/manifest.saved"
[ -f "$own" ] && cp -p "$own" "$stage/own.saved"
restore() {
  if [ -f "$stage/manifest.saved" ]; then cp -p "$stage/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
  if [ -f "$stage/own.saved" ]; then cp -p "$stage/own.saved" "$own"; else rm -f "$own"; fi
  rm -rf "$stage"
}
trap restore EXIT
prefix=/opt/isoterra-check
root=$stage/dest$prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

DESTDIR=$stage/dest cmake --install "$build" --prefix "$prefix" > "$stage/install.log" ||
  fail "cmake --install failed: $(cat "$stage/install.log")"

for f in games/isoterra games/isoterra-tool lib/games/isoterra/isoterra; do
  [ -x "$root/$f" ] || fail "$f is not installed as a program"
done
for f in "Ashvale/Tree_2.png" "Ashvale/Tree_4 Snowy.png" "Ashvale/Block_Dirt small.png" \
         "Ashvale/Block_Dirt_wGrass1 small.png" "Ashvale/Block_Water small.png" \
         "Ashvale/Block_Dirt_wGrass1 and Snow small.png" "Ashvale/Block_Water Deep small.png" \
         "Thornkin/Goblin_32x32.png"; do
  [ -f "$root/share/games/isoterra/$f" ] || fail "the sprite $f is not installed"
done
for size in 16 32 48 64 128 256; do
  [ -f "$root/share/icons/hicolor/${size}x$size/apps/isoterra.png" ] || fail "no icon of $size x $size"
done
[ -f "$root/share/metainfo/$app.metainfo.xml" ] || fail "no AppStream metadata"
# Where man looks under the prefix, found by name and section as a user asks for them.
command -v man > /dev/null || fail "man is missing (make deps installs man-db)"
for page in isoterra isoterra-tool; do
  [ -f "$root/share/man/man6/$page.6" ] || fail "the manual page $page(6) is not installed"
  found=$(man --manpath="$root/share/man" -w 6 "$page" 2> "$stage/man.err") || fail "man does not find $page(6): $(cat "$stage/man.err")"
  [ "$found" = "$root/share/man/man6/$page.6" ] || fail "man finds $page(6) at $found"
done

entry=$root/share/applications/$app.desktop
[ -f "$entry" ] || fail "no desktop entry"
command -v desktop-file-validate > /dev/null || fail "desktop-file-validate is missing (make deps installs it)"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
grep -qx "Exec=$prefix/games/isoterra" "$entry" || fail "Exec does not name the launcher: $(grep Exec "$entry")"
grep -qx "Categories=Game;Simulation;" "$entry" || fail "unexpected categories: $(grep Categories "$entry")"

# A stand-in for the program: says where it runs and whether the sprites are there, and saves.
program=$root/lib/games/isoterra/isoterra
mv "$program" "$program.real"
cat > "$program" <<'FAKE'
#!/bin/sh
{
  pwd -P
  [ -r "Ashvale/Tree_2.png" ] && [ -r "Thornkin/Goblin_32x32.png" ] && echo sprites
  echo "args:$*"
} > "$REPORT"
echo world > TestMap.map
FAKE
chmod +x "$program"

launch() {  # launch HOME XDG_DATA_HOME(or -) ARGS...
  local home=$1 xdg=$2
  shift 2
  if [ "$xdg" = - ]; then
    env -u XDG_DATA_HOME HOME="$home" REPORT="$stage/report" "$root/games/isoterra" "$@"
  else
    env HOME="$home" XDG_DATA_HOME="$xdg" REPORT="$stage/report" "$root/games/isoterra" "$@"
  fi
}

expect_run_in() {  # expect_run_in FOLDER
  local folder=$1
  [ -d "$folder" ] || fail "$folder was not created"
  [ "$(sed -n 1p "$stage/report")" = "$(cd "$folder" && pwd -P)" ] || fail "the program ran in $(sed -n 1p "$stage/report"), not $folder"
  [ "$(sed -n 2p "$stage/report")" = sprites ] || fail "the sprites are not reachable from $folder"
  [ -f "$folder/TestMap.map" ] || fail "the program could not save in $folder"
  for assets in Ashvale Thornkin; do
    [ "$(readlink "$folder/$assets")" = "$root/share/games/isoterra/$assets" ] || fail "$folder/$assets does not link to the installed $assets"
  done
  rm -f "$stage/report"
}

# Without XDG_DATA_HOME: ~/.local/share/isoterra, private to the user, made on the first start.
mkdir "$stage/home"
launch "$stage/home" -
folder=$stage/home/.local/share/isoterra
expect_run_in "$folder"
[ "$(stat -c %a "$folder")" = 700 ] || fail "$folder has mode $(stat -c %a "$folder"), expected 700"

# Again: the world stays, arguments pass through; a link from an older install is renewed, a
# real folder the user put there is kept.
ln -sfn /nonexistent/Ashvale "$folder/Ashvale"
launch "$stage/home" - one two
expect_run_in "$folder"
grep -qx "args:one two" <(launch "$stage/home" - one two; cat "$stage/report") || fail "arguments do not reach the program"

# XDG_DATA_HOME when absolute; a relative or empty one counts as unset.
launch "$stage/home" "$stage/xdg"
expect_run_in "$stage/xdg/isoterra"
(cd "$stage" && launch "$stage/home" "relative/data")
[ ! -e "$stage/relative" ] || fail "a relative XDG_DATA_HOME was used"
expect_run_in "$folder"
launch "$stage/home" ""
expect_run_in "$folder"

# Started through a link to it, as from a bin folder on PATH.
mkdir "$stage/home/bin"
ln -s "$root/games/isoterra" "$stage/home/bin/isoterra"
env -u XDG_DATA_HOME HOME="$stage/home" REPORT="$stage/report" "$stage/home/bin/isoterra"
expect_run_in "$folder"

refused() {  # refused WHAT EXPECTED-TEXT HOME XDG_DATA_HOME: one line on stderr, naming the fault
  local what=$1 expected=$2
  shift 2
  if launch "$@" 2> "$stage/err"; then fail "the launcher started with $what"; fi
  [ ! -e "$stage/report" ] || fail "the program ran with $what"
  [ "$(wc -l < "$stage/err")" = 1 ] || fail "$what: expected one line on stderr, got: $(cat "$stage/err")"
  grep -qF -- "$expected" "$stage/err" || fail "$what: the line does not say \"$expected\": $(cat "$stage/err")"
}

# A relative HOME is refused, and nothing is made under the current folder.
(cd "$stage" && refused "a relative HOME" "not an absolute path" rel7 -)
[ ! -e "$stage/rel7" ] || fail "a relative HOME made $stage/rel7"

# A dangling link, or a file, in the folder's place: said what it is.
mkdir -p "$stage/dangling"
ln -s "$stage/gone" "$stage/dangling/isoterra"
refused "a dangling link in the folder's place" "symbolic link to $stage/gone, which does not exist" "$stage/home" "$stage/dangling"
mkdir -p "$stage/blocked"
echo file > "$stage/blocked/isoterra"
refused "a file in the folder's place" "exists and is not a folder" "$stage/home" "$stage/blocked"

# The user's own folder, writable by others: made private again, said once, then used.
chmod 0777 "$folder"
launch "$stage/home" - 2> "$stage/err"
expect_run_in "$folder"
[ "$(stat -c %a "$folder")" = 700 ] || fail "$folder was left with mode $(stat -c %a "$folder")"
grep -q "could be written by others; made it private" "$stage/err" || fail "the launcher did not say it made the folder private: $(cat "$stage/err")"
# Another user's folder is refused whatever its mode.
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$stage/theirs/isoterra"
  chmod 0777 "$stage/theirs/isoterra"
  chown 65534 "$stage/theirs/isoterra"
  refused "another user's folder" "belongs to another user" "$stage/home" "$stage/theirs"
fi

# The folder as a link to a folder elsewhere: judged by that folder, never changed through the
# link. One of the user's own that only they can write is used as it is (mode 755 kept); one
# that others can write (a sticky 1777 one, like /tmp) is refused and keeps its mode.
mv "$folder" "$stage/kept"
mkdir -p "$stage/places/open" "$stage/places/shared"
chmod 0755 "$stage/places/open"
chmod 1777 "$stage/places/shared"
ln -s "$stage/places/open" "$folder"
launch "$stage/home" - 2> "$stage/err"
expect_run_in "$stage/places/open"
[ "$(stat -c %a "$stage/places/open")" = 755 ] || fail "the link's target 0755 became $(stat -c %a "$stage/places/open")"
[ ! -s "$stage/err" ] || fail "a private folder behind a link drew a message: $(cat "$stage/err")"
ln -sfn "$stage/places/shared" "$folder"
refused "a link to a folder others can write" "(a symbolic link to $stage/places/shared) could be written by others; not starting in it" "$stage/home" -
[ "$(stat -c %a "$stage/places/shared")" = 1777 ] || fail "the link's target 1777 became $(stat -c %a "$stage/places/shared")"
[ -z "$(ls -A "$stage/places/shared")" ] || fail "the launcher made links in a folder others can write: $(ls -A "$stage/places/shared")"
rm "$folder"
mv "$stage/kept" "$folder"

# A link of the user's own to other sprites is kept; one into another installed tree, or one
# that leads nowhere, is pointed at this install.
mkdir -p "$stage/custom/Ashvale" "$stage/other/share/isoterra/Thornkin"
cp "$root/share/games/isoterra/Ashvale/"*.png "$stage/custom/Ashvale/"
ln -sfn "$stage/custom/Ashvale" "$folder/Ashvale"
ln -sfn "$stage/other/share/isoterra/Thornkin" "$folder/Thornkin"
launch "$stage/home" -
[ "$(readlink "$folder/Ashvale")" = "$stage/custom/Ashvale" ] || fail "the user's own sprite link was re-pointed"
[ "$(readlink "$folder/Thornkin")" = "$root/share/games/isoterra/Thornkin" ] || fail "a link into another install was kept"
ln -sfn "$stage/custom/nowhere" "$folder/Ashvale"
launch "$stage/home" -
expect_run_in "$folder"

# The real program through the launcher, with no display: it finds every sprite in the
# per-user folder and stops with its one line about the window.
mv "$program.real" "$program"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u XDG_DATA_HOME HOME="$stage/home" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$root/games/isoterra" > /dev/null 2> "$stage/err" < /dev/null
code=$?
set -e
[ "$code" = 1 ] || fail "the real program exited $code without a display, expected 1: $(cat "$stage/err")"
if grep -q "cannot load sprite" "$stage/err"; then fail "the real program misses sprites: $(cat "$stage/err")"; fi

# make install and make uninstall, on this build folder (built already, so nothing is
# compiled): an install staged into an empty folder and removed again leaves the folder empty;
# a folder that was there before stays.
mkdir -p "$stage/staged/usr/share/man/man6"
make -s -C "$source" install RUN_BUILD="$build" DESTDIR="$stage/staged" PREFIX=/usr JOBS=2 > "$stage/install.log" 2>&1 ||
  fail "make install failed: $(cat "$stage/install.log")"
[ -x "$stage/staged/usr/games/isoterra" ] || fail "make install did not install the launcher"
make -s -C "$source" uninstall RUN_BUILD="$build" > "$stage/uninstall.log" 2>&1 ||
  fail "make uninstall failed: $(cat "$stage/uninstall.log")"
left=$(cd "$stage/staged" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./usr ./usr/share ./usr/share/man ./usr/share/man/man6 " ] || fail "the uninstall left or took: $left"

install_into() {  # install_into DESTDIR PREFIX
  make -s -C "$source" install RUN_BUILD="$build" DESTDIR="$1" PREFIX="$2" JOBS=2 > "$stage/install.log" 2>&1 ||
    fail "make install failed: $(cat "$stage/install.log")"
}
uninstall() {
  make -s -C "$source" uninstall RUN_BUILD="$build" > "$stage/uninstall.log" 2> "$stage/uninstall.err" ||
    fail "make uninstall failed: $(cat "$stage/uninstall.log" "$stage/uninstall.err")"
}

# What the user changed after the install is theirs: a manual page rewritten, and the sprite
# folder swapped for a link to a folder of their own holding the same file, stay, each named.
install_into "$stage/changed" /usr
games=$stage/changed/usr/share/games/isoterra
page=$stage/changed/usr/share/man/man6/isoterra.6
echo "my own notes" > "$page"
mkdir "$stage/mine"
cp "$games/Thornkin/Goblin_32x32.png" "$stage/mine/"
rm -r "$games/Thornkin"
ln -s "$stage/mine" "$games/Thornkin"
uninstall
[ "$(cat "$page")" = "my own notes" ] || fail "the uninstall removed the user's own isoterra.6"
[ -f "$stage/mine/Goblin_32x32.png" ] || fail "the uninstall removed a file through the user's link"
[ -L "$games/Thornkin" ] || fail "the uninstall removed the user's link"
for line in "left $page: it was changed after the install" \
            "left $games/Thornkin/Goblin_32x32.png: a folder on its way is now a link or gone" \
            "left $games/Thornkin/: it is now a link"; do
  grep -qxF -- "install-tree: $line" "$stage/uninstall.err" ||
    fail "the uninstall did not name what it left ($line): $(cat "$stage/uninstall.err")"
done
# The folders that hold them are left too, and said; nothing else is.
[ -z "$(grep -v '^install-tree: left ' "$stage/uninstall.err")" ] || fail "the uninstall said: $(cat "$stage/uninstall.err")"
grep -q "Removed: $stage/changed/usr/games/isoterra\$" "$stage/uninstall.log" || fail "the uninstall kept the launcher"

# Two installs into two prefixes: one uninstall removes both, and says nothing is left.
install_into "$stage/twice" /usr
install_into "$stage/twice" /opt/isoterra
uninstall
[ -d "$stage/twice" ] && [ -z "$(ls -A "$stage/twice")" ] || fail "two installs left: $(cd "$stage/twice" && find . | sort | tr '\n' ' ')"
[ ! -s "$stage/uninstall.err" ] || fail "the uninstall of two installs said: $(cat "$stage/uninstall.err")"
echo "ok: install layout, desktop entry, launcher, uninstall"
