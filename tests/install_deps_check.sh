#!/usr/bin/env bash
# scripts/install-deps as a user without sudo would run it: with everything installed it says
# nothing and succeeds; with the packages missing (dpkg's real database swapped for an empty one)
# it names each missing package once in one line for root to install, and fails without trying.
# usage: install_deps_check.sh
set -euo pipefail

source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/isoterra-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Readable by the user the check runs as, with a PATH that has no sudo.
cp "$source/scripts/install-deps" "$work/install-deps"
mkdir -p "$work/bin" "$work/dpkg/info" "$work/dpkg/updates"
touch "$work/dpkg/status"
for tool in dpkg-query id; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
chmod -R a+rX "$work"
as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$work/bin" "$@"
  else
    env -i PATH="$work/bin" "$@"
  fi
}
run_list=$(sed -n '/^run_packages=(/,/^)/p' "$source/scripts/install-deps" | sed '1d;$d' | xargs)
[ -n "$run_list" ] || fail "no run list in scripts/install-deps"

if dpkg-query -W $run_list > /dev/null 2>&1; then
  as_user "$BASH" "$work/install-deps" run > "$work/out" 2> "$work/err" || fail "exit $? with every package installed"
  [ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "said something with every package installed: $(cat "$work/out" "$work/err")"
fi

code=0
as_user DPKG_ADMINDIR="$work/dpkg" "$BASH" "$work/install-deps" test > "$work/out" 2> "$work/err" || code=$?
[ "$code" -eq 1 ] || fail "exit $code without sudo, expected 1: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "stdout: $(cat "$work/out")"
[ "$(wc -l < "$work/err")" -eq 1 ] || fail "expected one line, got: $(cat "$work/err")"
line=$(cat "$work/err")
start="install-deps: not root and no sudo here; as root, run: apt-get install "
[[ $line == "$start"* ]] || fail "unexpected line: $line"
named=${line#"$start"}
for p in $run_list libgtest-dev debhelper chromium; do
  [ "$(tr ' ' '\n' <<< "$named" | grep -cxF -- "$p")" -eq 1 ] || fail "$p not named exactly once: $line"
done
echo "ok: $line"
