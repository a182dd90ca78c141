#!/usr/bin/env bash
# Runs a command in a clone of this checkout inside a fresh Debian 12 root:
#   scripts/fresh-debian.sh [--worktree] [--keep] [--rebuild-cache] [--] COMMAND [ARG...]
# e.g. scripts/fresh-debian.sh scripts/test.sh
#
# The root is a minbase bookworm system with git and ca-certificates, made by
# debootstrap from the Debian archive this machine's apt uses, with the same
# apt sources as this machine (main suite, updates, security). The clone is
# of the committed HEAD (what a CI checkout holds); --worktree (or
# TEXSHIFT_FRESH_WORKTREE=1) also copies the uncommitted and untracked files
# git does not ignore. COMMAND runs as root inside the clone in a clean
# login environment; its exit status is this script's. The root is removed
# afterwards unless --keep (or TEXSHIFT_FRESH_KEEP=1) is given.
#
# The minbase root is cached as a tarball in
# ${XDG_CACHE_HOME:-$HOME/.cache}/texshift/, rebuilt when it is older than 7
# days or the apt sources change (--rebuild-cache forces it), and extracted
# anew for every run, so no run sees packages another one installed.
# The roots are made under ${TMPDIR:-/var/tmp}. Needs root on the host.
set -euo pipefail

usage() {
  echo "usage: scripts/fresh-debian.sh [--worktree] [--keep] [--rebuild-cache] [--] COMMAND [ARG...]" >&2
  exit 2
}

worktree=${TEXSHIFT_FRESH_WORKTREE:-0}
keep=${TEXSHIFT_FRESH_KEEP:-0}
rebuild=0
while [ $# -gt 0 ]; do
  case "$1" in
    --worktree) worktree=1 ;;
    --keep) keep=1 ;;
    --rebuild-cache) rebuild=1 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || usage

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-debian: needs root (debootstrap, chroot and mounts): run it as root, e.g. sudo scripts/fresh-debian.sh $*" >&2
  exit 1
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
suite=bookworm
start_all=$(date +%s)
stage_start=$start_all

say() { echo "fresh-debian: $*" >&2; }
# Ends a stage: its message with the seconds it took.
done_stage() {
  local now
  now=$(date +%s)
  say "$1 ($((now - stage_start)) s)"
  stage_start=$now
}

# --- the host's Debian sources ------------------------------------------------

# Prints "URI SUITE COMPONENT..." for every enabled deb entry of the host's
# apt sources: one-line entries of sources.list and *.list files, deb822
# stanzas of *.sources files.
host_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # "deb [options] URI SUITE COMPONENT..."; options in brackets are skipped.
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 3 {
      line = $2 " " $3; for (i = 4; i <= NF; i++) line = line " " $i; print line }'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush(   n, u, s, i, j, uris, suites) {
        if (types ~ /(^| )deb( |$)/ && enabled != "no") {
          n = split(uri_list, uris, " "); s = split(suite_list, suites, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= s; j++) print uris[i] " " suites[j] " " comps
        }
        types = ""; uri_list = ""; suite_list = ""; comps = ""; enabled = ""; field = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { next }   # continuation lines (an inline key) carry nothing used here
      {
        field = tolower($0); sub(/:.*/, "", field)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value); gsub(/[ \t]+/, " ", value); sub(/ $/, "", value)
        if (field == "types") types = value
        else if (field == "uris") uri_list = value
        else if (field == "suites") suite_list = value
        else if (field == "components") comps = value
        else if (field == "enabled") enabled = tolower(value)
      }
      END { flush() }' "$f"
  done
}

# Only the Debian release's own suites; other vendors' repositories stay out.
sources=$(host_sources | awk -v s="$suite" '$2 == s || $2 == s "-updates" || $2 == s "-security"' | sort -u)
mirror=$(awk -v s="$suite" '$2 == s { print $1; exit }' <<<"$sources")
if [ -z "$mirror" ]; then
  echo "fresh-debian: no '$suite' suite in this machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d/)" >&2
  exit 1
fi
components=$(awk -v s="$suite" '$2 == s { $1 = ""; $2 = ""; print; exit }' <<<"$sources" | xargs | tr ' ' ',')

# --- cleanup: mounts first, then the files -----------------------------------

work=""
child=""
# Every mount point at or below $1, deepest first.
mounts_below() {
  awk -v d="$1" '{ p = $5; gsub(/\\040/, " ", p); if (p == d || index(p, d "/") == 1) print p }' \
    /proc/self/mountinfo | sort -r
}
# Ends every process whose root is inside the work folder (what COMMAND left
# running, e.g. a server it started), so that the mounts can go.
kill_inside() {
  local sig=$1 p found=1
  for p in $(find /proc -mindepth 2 -maxdepth 2 -name root \( -lname "$work" -o -lname "$work/*" \) \
      2>/dev/null | cut -d/ -f3); do
    # A zombie holds no mount; it only waits to be reaped.
    [ "$(awk '{ print $3 }' "/proc/$p/stat" 2>/dev/null)" != Z ] || continue
    kill "-$sig" "$p" 2>/dev/null && found=0
  done
  return $found
}
cleanup() {
  local status=$? m i
  trap - EXIT INT TERM HUP
  [ -z "${tarball:-}" ] || rm -f "$tarball.part.$$"
  [ -n "$work" ] || exit "$status"
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    kill -TERM -- "-$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    done_stage "command stopped"
  fi
  for i in 1 2 3 4 5 6 7 8 9 10; do
    kill_inside TERM || break
    [ "$i" -gt 1 ] || say "stopping what still runs inside the root"
    sleep 1
  done
  kill_inside KILL || true
  for m in $(mounts_below "$work"); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  if [ -n "$(mounts_below "$work")" ]; then
    say "still mounted below $work, left in place: $(mounts_below "$work" | xargs)"
  elif [ "$keep" = 1 ] && [ -d "$work/root" ]; then
    say "root kept: $work/root"
  else
    rm -rf --one-file-system "$work"
    done_stage "root removed"
  fi
  say "total $(( $(date +%s) - start_all )) s, status $status"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# --- the cached minbase root --------------------------------------------------

cache=${XDG_CACHE_HOME:-$HOME/.cache}/texshift
mkdir -p "$cache"
key=$(printf '%s\n%s\n' "$suite" "$sources" | sha256sum | cut -c1-16)
tarball=$cache/debian-$suite-minbase-$key.tar
# One run at a time checks and makes the tarball; the others wait for it.
exec 9>"$cache/.lock"
flock 9
if [ "$rebuild" = 1 ] || [ ! -f "$tarball" ] || [ -n "$(find "$tarball" -mtime +6)" ]; then
  say "making the $suite minbase root from $mirror ($components)"
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/texshift-fresh.XXXXXX")
  if ! /usr/sbin/debootstrap --variant=minbase --include=git,ca-certificates \
      --components="$components" "$suite" "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log" >&2
    say "debootstrap failed (log above)"
    exit 1
  fi
  # debootstrap unmounts what it mounted, unless it stopped half way.
  [ -z "$(mounts_below "$work")" ] || { say "debootstrap left mounts behind"; exit 1; }
  rm -rf "$work/root/var/cache/apt/archives/"*.deb "$work/root/var/lib/apt/lists/"*
  tar -C "$work/root" --numeric-owner -cpf "$tarball.part.$$" .
  mv "$tarball.part.$$" "$tarball"
  find "$cache" -maxdepth 1 -name "debian-$suite-minbase-*.tar" ! -name "${tarball##*/}" -delete
  rm -rf --one-file-system "$work"
  work=""
  done_stage "minbase root cached as $tarball"
else
  say "using the cached minbase root $tarball"
fi

# --- this run's root ------------------------------------------------------------

work=$(mktemp -d "${TMPDIR:-/var/tmp}/texshift-fresh.XXXXXX")
root=$work/root
mkdir "$root"
tar -C "$root" --numeric-owner -xpf "$tarball"
exec 9>&-

# The host's Debian sources, so that packages match the host's.
rm -f "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d/"*
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
while read -r uri src comps; do
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\n' "$uri" "$src" "$comps"
  [ -f "$root$keyring" ] && printf 'Signed-By: %s\n' "$keyring"
  printf '\n'
done <<<"$sources" >"$root/etc/apt/sources.list.d/debian.sources"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service starts inside the root when a package is installed.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
done_stage "root extracted in $root"

# --- the clone --------------------------------------------------------------------

clone=/root/texshift
git -c safe.directory='*' clone --quiet --no-hardlinks --no-checkout "$repo" "$root$clone"
git -c safe.directory='*' -C "$root$clone" checkout --quiet --detach \
  "$(git -c safe.directory='*' -C "$repo" rev-parse HEAD)"
what="committed HEAD $(git -c safe.directory='*' -C "$repo" rev-parse --short HEAD)"
if [ "$worktree" = 1 ]; then
  # Uncommitted and untracked files (not ignored ones) over the clone; files
  # deleted in the checkout are deleted in the clone too.
  (cd "$repo" && git -c safe.directory='*' ls-files -z -co --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$root$clone" -xf -
  (cd "$repo" && git -c safe.directory='*' ls-files -z -d) |
    while IFS= read -r -d '' f; do rm -f "$root$clone/$f"; done
  what="$what with the checkout's uncommitted changes"
fi
done_stage "clone of $what in $clone"

# --- mounts and the command ---------------------------------------------------------

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --make-slave "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --make-slave "$root/dev/pts"
# POSIX semaphores and shared memory (Python's multiprocessing) live here.
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
say "running: $* ($(nproc) cores)"
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# Its own process group, so that a stop of this script reaches every process.
rc=0
setsid chroot "$root" /usr/bin/env -i HOME=/root PATH="$path" LANG=C.UTF-8 TERM=dumb \
  bash -lc "cd $clone && exec \"\$@\"" fresh-debian "$@" &
child=$!
wait "$child" || rc=$?
child=""
done_stage "command ended with status $rc"
exit "$rc"
