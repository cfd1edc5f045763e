#!/bin/sh
# tests/netns.sh for the Windows build: runs a command in a private network (and host-name)
# namespace in which only loopback is up, with Wine set up to run Windows programs there.
#   tests/wine-netns.sh WINEPREFIX --wine PROGRAM.exe ARG...   a Windows program under Wine
#   tests/wine-netns.sh WINEPREFIX COMMAND ARG...              a Linux program (the test runner)
#                                                              that starts Windows programs
# WINEPREFIX is made on first use, once: the first start of Wine takes some 15 s or more;
# later runs find it ready. Every run gets a copy of its own (hard links, made in a few
# milliseconds, but real copies of the registry files, which Wine writes into), and with it a
# Wine server of its own: Wine's server creates the sockets of its programs, in its own network
# namespace, so one server shared by two runs would put one test's sockets into the network of
# another. The copy, and Wine's temporary files (TMPDIR), go when the run ends.
set -eu
# Absolute: the runner starts programs from folders of their own.
prefix=$(realpath -m "$1")
shift
wine=${TAVIK_WINE64:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver64
[ -x "$wineserver" ] || wineserver=$(dirname "$wine")/wineserver
export WINEDEBUG=-all WINE64="$wine" WINESERVER="$wineserver"
# No Mono or Gecko installer prompts (nothing here uses .NET or the HTML engine).
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$prefix/.tavik-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  # Tests start at once; the first makes the prefix, the others wait for it.
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.tavik-ready" ]; then
    rm -rf "$prefix"
    WINEPREFIX=$prefix unshare -rnu sh -c 'setarch "$(uname -m)" -R "$WINE64" wineboot --init >/dev/null 2>&1; "$WINESERVER" -w'
    [ -f "$prefix/system.reg" ] || { echo "wine-netns.sh: Wine could not make $prefix" >&2; exit 1; }
    # The server's rendezvous file belongs to the run that made the prefix.
    rm -f "$prefix/wineserver"
    touch "$prefix/.tavik-ready"
  fi
  exec 9>&-
fi

runs="$prefix.runs"
mkdir -p "$runs"
run=$(mktemp -d "$runs/run-XXXXXX")
cleanup() { rm -rf "$run"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
cp -al "$prefix" "$run/prefix"
# Wine's server rewrites the registry files in place: each run gets copies of its own, so no
# run writes into the prefix or another run's registry.
for reg in "$prefix"/*.reg; do
  cp --remove-destination "$reg" "$run/prefix/${reg##*/}"
done
mkdir "$run/tmp"
export WINEPREFIX="$run/prefix" TMPDIR="$run/tmp"

# Debian's Wine has no preloader, the part that elsewhere reserves the addresses Wine needs
# (its shared user data at 0x7ffe0000 among them) before anything else is mapped. With
# address-space randomisation a library now and then lands there first, and the program ends
# at once with status 1 and, under WINEDEBUG=-all, without a word ("failed to map the shared
# user data" with err+all): about one start in a thousand here. Without randomisation
# every start gets the same layout. setarch execs Wine, so the process keeps its PID.
launcher="$run/wine"
printf '#!/bin/sh\nexec setarch "%s" -R "%s" "$@"\n' "$(uname -m)" "$wine" >"$launcher"
chmod +x "$launcher"

if [ "${1:-}" = "--wine" ]; then
  shift
  set -- "$launcher" "$@"
else
  # The Linux runner starts the Windows programs through Wine.
  export TAVIK_SERVER_LAUNCHER="${TAVIK_SERVER_LAUNCHER:-$launcher}"
fi
status=0
unshare -rnu sh -c 'ip link set lo up && "$@"; rc=$?; "$WINESERVER" -k 2>/dev/null; exit $rc' \
  wine-netns "$@" || status=$?
exit $status
