#!/usr/bin/env bash
# repro-check.sh [--fresh-deps] [--working-tree]: makes the unsigned release
# of the current commit twice (scripts/release.sh --unsigned), each from its
# own export of the commit in a folder of a different name and length, so
# that the source and build folders differ, and compares the two release
# folders byte for byte. The libraries come from the usual cache, or with
# --fresh-deps are built again into a fresh cache for each side (about 8
# minutes of CPU each). Uncommitted changes are not part of the check, unless
# --working-tree exports the working tree's files as they are instead (a
# check before committing). ccache is off, so that each side compiles every
# file itself.
#
# The broker settings are TOVC_BROKER_URL and TOVC_BROKER_KEYS when set (a
# shipped build's), else fixed stand-ins: any fixed settings show whether
# the build is reproducible.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fresh_deps=false
working_tree=false
for option in "$@"; do
  case $option in
    --fresh-deps) fresh_deps=true ;;
    --working-tree) working_tree=true ;;
    *) echo "usage: repro-check.sh [--fresh-deps] [--working-tree]" >&2; exit 2 ;;
  esac
done

commit=$(git -C "$root" rev-parse HEAD)
what=$commit
if $working_tree; then
  what="the working tree on $commit"
elif [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "repro-check: the working tree has uncommitted changes; the check builds $commit without them."
fi
# export_to <folder>: the commit's files, or the working tree's (tracked and
# untracked, not ignored).
export_to() {
  if ! $working_tree; then
    git -C "$root" archive "$commit" | tar -x -C "$1"
    return
  fi
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -x -C "$1"
}
work=$(mktemp -d "${TMPDIR:-/tmp}/tovc-repro-XXXXXX")
trap 'rm -rf "$work"' EXIT

# What both sides share: the commit's time for whatever records a time, the
# library archives, the broker settings; nothing from ccache.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct "$commit")}
TOVC_DEPS_DIR=$(cd "${TOVC_DEPS_DIR:-$root/../shared/deps}" && pwd)
key=$("$root/scripts/dev-broker-key.sh" "$work/key" | cut -d: -f2)
export TOVC_DEPS_DIR
export TOVC_BROKER_URL=${TOVC_BROKER_URL:-wss://broker.repro-check.invalid/v1/agent}
export TOVC_BROKER_KEYS=${TOVC_BROKER_KEYS:-repro-1:$key}
export CCACHE_DISABLE=1
unset TOVC_SIGN_PKCS12 TOVC_SIGN_CERT TOVC_SIGN_KEY TOVC_SIGN_PASS_FILE TOVC_TIMESTAMP_URL

files=(Mirra-Connect.exe THIRD-PARTY-NOTICES.txt tov-connect.spdx.json SHA256SUMS)
sides=(first second-build)
for side in "${sides[@]}"; do
  src=$work/$side/src
  mkdir -p "$src"
  export_to "$src"
  if $fresh_deps; then
    export TOVC_DEPS_CACHE=$work/$side/deps
  fi
  echo "repro-check: building $what in $src ($(uptime | sed 's/.*load/load/'))"
  started=$SECONDS
  if ! (cd "$src" && scripts/release.sh --unsigned) >"$work/$side.log" 2>&1; then
    tail -40 "$work/$side.log"
    echo "repro-check: the build in $src failed." >&2
    exit 1
  fi
  echo "repro-check: built in $((SECONDS - started)) s"
done

same=true
for file in "${files[@]}"; do
  a=$work/${sides[0]}/src/build/release/$file
  b=$work/${sides[1]}/src/build/release/$file
  if cmp -s "$a" "$b"; then
    echo "same      $(sha256sum <"$a" | cut -c1-64)  $file"
  else
    same=false
    echo "DIFFERENT $(sha256sum <"$a" | cut -c1-64) / $(sha256sum <"$b" | cut -c1-64)  $file" \
      "($(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes differ)"
  fi
done
if $same; then
  echo "repro-check: reproducible: two builds of $what gave identical release folders."
  exit 0
fi
# Kept for a look at what differs.
kept=$root/build/repro-check
rm -rf "$kept"
mkdir -p "$kept"
for side in "${sides[@]}"; do
  cp -r "$work/$side/src/build/release" "$kept/$side"
done
echo "repro-check: NOT reproducible: the two release folders are kept in $kept." >&2
exit 1
