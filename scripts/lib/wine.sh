# shellcheck shell=bash
# One Wine session for the benchmarks: a private prefix, a persistent wineserver pinned to one
# CPU, warmed up before anything is timed and ended on exit. Sourced, not run:
#
#   wine_start PREFIX CPU     makes PREFIX once (wineboot), starts the pinned server and warms
#                             it up; CPU "none" pins nothing. The server ends when the shell does.
#   wine_run PROGRAM ARGS...  runs a Windows program (or a Wine command such as cmd) pinned to
#                             the session's CPU, standard input from /dev/null
#   wine_stop                 ends the session's server and everything it still runs
#
# Pinned, each call into wineserver is a cheap round trip on the same CPU, as the timings need.
# WINE64 and WINESERVER name the loader and the server when Debian's wine64 is not where its
# file list says; BENCH_SETTLE is the seconds given to Wine's services after the warm-up
# (default 5; nothing needs it when nothing is timed). Runs on one prefix take turns: a second
# session waits for the first to end.

if [ -z "${BASH_VERSION:-}" ] || [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "wine.sh: source it from a bash script" >&2
  exit 2
fi

wine_cpu=none
wine_lock=

# Debian keeps the loader and the server off PATH; the package's own file list says where.
wine_find() {
  local listed
  listed=$(dpkg -L wine64 2>/dev/null || true)
  wine64=${WINE64:-$(grep -m 1 '/wine64$' <<<"$listed" || true)}
  if [ -z "$wine64" ] || [ ! -x "$wine64" ]; then
    echo "wine: the loader wine64 was not found (Debian package wine64, or set WINE64)" >&2
    return 1
  fi
  wineserver=${WINESERVER:-$(grep -m 1 '/wineserver64$' <<<"$listed" || true)}
  [ -n "$wineserver" ] || wineserver=$(dirname "$wine64")/wineserver
  if [ ! -x "$wineserver" ]; then
    echo "wine: the server was not found beside $wine64 (set WINESERVER)" >&2
    return 1
  fi
}

# Wine's processes never get the lock: a server that outlived its shell would hold it for ever.
wine_pinned() {
  if [ "$wine_cpu" = none ]; then
    "$@" {wine_lock}>&-
  else
    taskset -c "$wine_cpu" "$@" {wine_lock}>&-
  fi
}

wine_run() {
  wine_pinned "$wine64" "$@" </dev/null
}

wine_stop() {
  "$wineserver" -k {wine_lock}>&- 2>/dev/null || true
}

wine_start() {
  local prefix=$1
  wine_cpu=$2
  wine_find
  if [ "$wine_cpu" != none ] && ! command -v taskset >/dev/null; then
    echo "wine: taskset was not found (Debian package util-linux)" >&2
    return 1
  fi
  mkdir -p "$(dirname "$prefix")"
  prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
  export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

  # Held until the shell ends: the server below is this session's alone.
  exec {wine_lock}>"$prefix.lock"
  flock "$wine_lock"
  # A server left by an interrupted run would serve the old state of the prefix.
  wine_stop
  if [ ! -f "$prefix/.bench-prefix-ready" ]; then
    echo "wine: creating the Wine prefix $prefix (about half a minute, once)" >&2
    rm -rf "$prefix"
    "$wine64" wineboot -i </dev/null >/dev/null 2>&1 {wine_lock}>&- || true
    # The registry reaches the disk when the boot's own server ends.
    "$wineserver" -w {wine_lock}>&-
    if [ ! -f "$prefix/system.reg" ]; then
      echo "wine: wineboot -i did not create the prefix $prefix" >&2
      return 1
    fi
    : >"$prefix/.bench-prefix-ready"
  fi

  trap wine_stop EXIT
  wine_pinned "$wineserver" -p
  # The first process of a new server starts Wine's services, which slow whatever runs beside
  # them: start one and let them settle.
  wine_run cmd /c exit >/dev/null 2>&1 || true
  sleep "${BENCH_SETTLE:-5}"
}
