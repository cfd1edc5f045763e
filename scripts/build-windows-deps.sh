#!/usr/bin/env bash
# Builds the libraries the Windows program links, from Debian's own source packages (the same
# versions as the Linux build uses), as static libraries for x86_64-w64-mingw32:
#   ICU (common library and a data library trimmed to what the program opens), expat, libzip,
#   zlib, simdjson.
# and, from the same sources, static libzip, zlib and simdjson for Linux (in linux/), so that
# the program handed out on Linux needs neither libzip4 nor libsimdjson14 on the other computer.
#
# Debian ships none of these built for mingw, but ships their sources. The result goes to a
# cache outside the work tree, keyed by the source versions, the compiler and RECIPE below, so
# only the first build on a machine pays; `git clean` and fresh clones reuse it.
#
#   scripts/build-windows-deps.sh                 build if needed, then print the prefix
#   scripts/build-windows-deps.sh --print-prefix  print the prefix only (nothing is built)
#
# Needs `scripts/install-deps.sh --windows` first (toolchain, deb-src entries, icupkg).
# TAVIK_WINDOWS_DEPS overrides the prefix; JOBS sets the parallel jobs (default 2).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
JOBS=${JOBS:-2}
TRIPLET=x86_64-w64-mingw32
CC_WIN=$TRIPLET-gcc-posix
CXX_WIN=$TRIPLET-g++-posix

# Source package -> upstream version it must carry. The Debian revision may be any the
# archive offers (security updates included); the upstream version is the one the Linux
# build uses, so both programs behave alike.
declare -A UPSTREAM=(
  [icu]=72.1 [expat]=2.5.0 [libzip]=1.7.3 [zlib]=1.2.13 [simdjson]=3.0.1
)
PACKAGES=(zlib expat libzip simdjson icu)
# Part of the cache key with the source versions and the compiler: raise it with any change
# here or in cmake/mingw-w64-x86_64.cmake that changes what is built, so every machine
# builds anew into a folder of its own instead of using libraries built the old way.
RECIPE=1

# The Debian versions the archive offers for a source package, newest first.
source_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' |
    sort -u | sort -rV
}

cache_key() {
  {
    for p in "${PACKAGES[@]}"; do echo "$p ${UPSTREAM[$p]} $(source_versions "$p" | tr '\n' ' ')"; done
    echo "recipe $RECIPE"
    "$CXX_WIN" --version 2>/dev/null | head -n1 || true
  } | sha256sum | cut -c1-12
}

prefix_path() {
  if [ -n "${TAVIK_WINDOWS_DEPS:-}" ]; then
    echo "$TAVIK_WINDOWS_DEPS"
  else
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/tavik-lan-control/windows-deps-$(cache_key)"
  fi
}

PREFIX=$(prefix_path)
if [ "${1:-}" = "--print-prefix" ]; then
  echo "$PREFIX"
  exit 0
fi
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

for tool in "$CC_WIN" "$CXX_WIN" icupkg genccode dpkg-source cmake flock; do
  command -v "$tool" >/dev/null || {
    echo "build-windows-deps: $tool missing; run scripts/install-deps.sh --windows" >&2
    exit 1
  }
done

log() { echo "build-windows-deps: $*" >&2; }
mkdir -p "$PREFIX"
# One build at a time in a prefix (say `make windows-deps` and a CMake configure at once):
# the second waits, then finds the prefix complete.
exec 9>"$PREFIX/.lock"
if ! flock -n 9; then
  log "waiting for another build of $PREFIX"
  flock 9
fi
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi
log "building into $PREFIX (only once; about 1.5 minutes with JOBS=6)"
WORK="$PREFIX/.work"
mkdir -p "$WORK/src" "$PREFIX/lib" "$PREFIX/include" "$PREFIX/linux"
LINUX="$PREFIX/linux"
TOOLCHAIN="$root/cmake/mingw-w64-x86_64.cmake"

# Fetches and unpacks (Debian's patches applied) the newest version of a source package that
# the archive both lists and serves: a mirror may list a security update whose files it does
# not carry, and then the version before it is taken. Prints the unpacked directory.
fetch() {
  local pkg=$1 dir="$WORK/src/$1"
  if [ -f "$dir/.unpacked" ]; then cat "$dir/.unpacked"; return; fi
  rm -rf "$dir" && mkdir -p "$dir"
  local versions
  versions=$(source_versions "$pkg")
  [ -n "$versions" ] || {
    log "apt knows no source package $pkg: run scripts/install-deps.sh --windows"
    exit 1
  }
  local v ok=""
  for v in $versions; do
    case "${v#*:}" in "${UPSTREAM[$pkg]}"*) ;; *) continue ;; esac
    # apt's download user cannot write to a root-owned cache folder; downloading as root is
    # what apt then falls back to anyway, without the warning.
    if (cd "$dir" && apt-get source --download-only -qq \
          -o APT::Sandbox::User=root "$pkg=$v" >"$dir/fetch.log" 2>&1); then
      ok=$v
      break
    fi
    log "$pkg $v is listed but not served here; trying an older one"
    rm -f "$dir"/*.dsc "$dir"/*.tar.* "$dir"/*.diff.gz
  done
  [ -n "$ok" ] || { log "no source of $pkg ${UPSTREAM[$pkg]} could be fetched"; cat "$dir/fetch.log" >&2; exit 1; }
  (cd "$dir" && dpkg-source --no-check -x ./*.dsc tree >/dev/null)
  echo "$pkg $ok" >>"$WORK/versions"
  echo "$dir/tree" >"$dir/.unpacked"
  echo "$dir/tree"
}

# One library per stamp, so a build that failed half way goes on where it stopped.
done_step() { [ -f "$WORK/$1.done" ]; }
mark_step() { touch "$WORK/$1.done"; }

cmake_win() { # source dir, build dir, options...
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DTAVIK_WINDOWS_DEPS="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$bld.configure.log" 2>&1 || { cat "$bld.configure.log" >&2; exit 1; }
  cmake --build "$bld" -j"$JOBS" >"$bld.build.log" 2>&1 || { tail -n 40 "$bld.build.log" >&2; exit 1; }
  cmake --install "$bld" >/dev/null
}

cmake_linux() { # source dir, build dir, options...
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$LINUX" -DCMAKE_INSTALL_PREFIX="$LINUX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    "$@" >"$bld.configure.log" 2>&1 || { cat "$bld.configure.log" >&2; exit 1; }
  cmake --build "$bld" -j"$JOBS" >"$bld.build.log" 2>&1 || { tail -n 40 "$bld.build.log" >&2; exit 1; }
  cmake --install "$bld" >/dev/null
}

# ---- zlib --------------------------------------------------------------------------------
if ! done_step zlib; then
  src=$(fetch zlib)
  log "zlib"
  # Debian's zlib source leaves out upstream's Windows makefiles; the library is a plain list of
  # C files, compiled here directly for both targets (position independent for the Linux PIE).
  zlib_lib() { # compiler, ar, flags, output dir
    local out=$4/zlib-objs
    rm -rf "$out" && mkdir -p "$out"
    local f
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
             inflate inftrees trees uncompr zutil; do
      # shellcheck disable=SC2086
      "$1" $3 -c "$src/$f.c" -o "$out/$f.o" &
      [ "$(jobs -rp | wc -l)" -lt "$JOBS" ] || wait -n
    done
    wait
    mkdir -p "$4/lib" "$4/include"
    rm -f "$4/lib/libz.a"
    "$2" rcs "$4/lib/libz.a" "$out"/*.o
    install -m644 "$src/zlib.h" "$src/zconf.h" "$4/include/"
    rm -rf "$out"
  }
  # What zlib's configure does where unistd.h exists (both targets): zconf.h then says so
  # itself, the library and its users see the same declarations.
  sed -i 's/^#ifdef HAVE_UNISTD_H.* may be set to #if 1 by .*$/#if 1    \/* was set to #if 1 as zlib'"'"'s configure does *\//' "$src/zconf.h"
  grep -q '^#if 1    /\* was set' "$src/zconf.h" || { log "zlib: zconf.h differs from what is expected"; exit 1; }
  zlib_lib "$CC_WIN" "$TRIPLET-ar" "-O2" "$PREFIX"
  zlib_lib gcc ar "-O2 -fPIC" "$LINUX"
  mark_step zlib
fi

# ---- expat -------------------------------------------------------------------------------
if ! done_step expat; then
  src=$(fetch expat)
  log "expat"
  # Its CMake template defines XML_DTD and XML_NS empty, but Debian's security patches test
  # `#if XML_DTD == 1` (Debian builds with autotools, which define them as 1).
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/; s/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' \
    "$src/expat/expat_config.h.cmake"
  cmake_win "$src/expat" "$WORK/expat-win" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=ON
  # The CMake package says XML_STATIC; the pkg-config file should as well.
  sed -i 's/^Cflags: -I\${includedir}$/Cflags: -I${includedir} -DXML_STATIC/' "$PREFIX/lib/pkgconfig/expat.pc"
  mark_step expat
fi

# ---- libzip ------------------------------------------------------------------------------
# Reading and writing deflated archives only: no bzip2, xz or encryption, so nothing beyond
# zlib is linked (the program neither reads nor writes those).
LIBZIP_OPTS=(-DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF
  -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF)
if ! done_step libzip; then
  src=$(fetch libzip)
  log "libzip"
  cmake_win "$src" "$WORK/libzip-win" "${LIBZIP_OPTS[@]}" \
    -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include"
  cmake_linux "$src" "$WORK/libzip-linux" "${LIBZIP_OPTS[@]}" \
    -DZLIB_LIBRARY="$LINUX/lib/libz.a" -DZLIB_INCLUDE_DIR="$LINUX/include"
  mark_step libzip
fi

# ---- simdjson ----------------------------------------------------------------------------
if ! done_step simdjson; then
  src=$(fetch simdjson)
  log "simdjson"
  cmake_win "$src" "$WORK/simdjson-win" -DSIMDJSON_DEVELOPER_MODE=OFF
  cmake_linux "$src" "$WORK/simdjson-linux" -DSIMDJSON_DEVELOPER_MODE=OFF
  mark_step simdjson
fi

# ---- ICU ---------------------------------------------------------------------------------
# The program uses ICU's common library only (UnicodeString case mapping and folding with the
# root locale, character properties, converters); all of that but the converters is compiled
# into the library. The data library carries just what the converters open: the GB18030 table
# (UTF-8 and UTF-16 are algorithmic) and the alias table, without which only the exact
# canonical name opens a converter ("GB18030" fails with U_FILE_ACCESS_ERROR where
# "gb18030" works). ICU_DATA_ITEMS adds items.
ICU_DATA_ITEMS=${ICU_DATA_ITEMS:-"cnvalias.icu gb18030.cnv"}
if ! done_step icu; then
  src=$(fetch icu)
  log "ICU"
  ver=${UPSTREAM[icu]}
  major=${ver%%.*}
  bld="$WORK/icu-win"
  # A configured build folder is kept, so an interrupted build goes on where it was.
  if [ ! -f "$WORK/icu-configured" ]; then
    rm -rf "$bld" "$WORK/icu-cross" && mkdir -p "$bld" "$WORK/icu-cross/config"
    # ICU's configure wants a native ICU build for its tools when it cross-compiles. Only the
    # common library is built here, which needs none of them; the data library below is made
    # with Debian's icu-devtools of the same version. So a stand-in build root that points the
    # tools at /usr/bin is enough.
    printf 'CROSS_ICU_VERSION=%s\nTOOLEXEEXT=\nTOOLBINDIR=/usr/bin\nTOOLLIBDIR=/usr/lib\nINVOKE=\nPKGDATA_INVOKE=\n' \
      "$ver" >"$WORK/icu-cross/config/icucross.mk"
    : >"$WORK/icu-cross/config/icucross.inc"
    (cd "$bld" && CC="$CC_WIN" CXX="$CXX_WIN" CFLAGS="-O2" CXXFLAGS="-O2" \
      "$src/source/configure" --host="$TRIPLET" --build="$(gcc -dumpmachine)" \
      --with-cross-build="$WORK/icu-cross" --prefix="$PREFIX" \
      --enable-static --disable-shared --with-data-packaging=static \
      --disable-tools --disable-tests --disable-samples --disable-extras --disable-icuio \
      --disable-layoutex >"$WORK/icu-configure.log" 2>&1) ||
      { tail -n 40 "$WORK/icu-configure.log" >&2; exit 1; }
    touch "$WORK/icu-configured"
  fi
  # The top-level Makefile, which is not run, would make these.
  mkdir -p "$bld/lib" "$bld/bin"
  make -C "$bld/common" -j"$JOBS" >"$WORK/icu-build.log" 2>&1 || { tail -n 40 "$WORK/icu-build.log" >&2; exit 1; }
  make -C "$bld/common" install >>"$WORK/icu-build.log" 2>&1 || { tail -n 40 "$WORK/icu-build.log" >&2; exit 1; }
  # ICU names its static archives on Windows libs*.a (s for static); there is no other kind
  # here, and the usual name is what pkg-config files and find_library look for.
  mv -f "$PREFIX/lib/libsicuuc.a" "$PREFIX/lib/libicuuc.a"

  # The data: the chosen items out of the archive Debian's source package carries, packed
  # anew and turned into an object file that defines the entry point the library looks for.
  dat="$src/source/data/in/icudt${major}l.dat"
  trim="$WORK/icu-data"
  rm -rf "$trim" && mkdir -p "$trim/items"
  printf '%s\n' $ICU_DATA_ITEMS >"$trim/items.txt"
  icupkg -tl -x "$trim/items.txt" -d "$trim/items" "$dat"
  icupkg -tl -s "$trim/items" -a "$trim/items.txt" new "$trim/icudt${major}l.dat"
  genccode -a gcc-mingw64 -e "icudt${major}" -d "$trim" "$trim/icudt${major}l.dat" >/dev/null
  "$CC_WIN" -c -o "$trim/icudt${major}l_dat.o" "$trim/icudt${major}l_dat.S"
  rm -f "$PREFIX/lib/libicudt.a"
  $TRIPLET-ar rcs "$PREFIX/lib/libicudt.a" "$trim/icudt${major}l_dat.o"
  # The trimmed archive itself, to look into with `icupkg -l`.
  mkdir -p "$PREFIX/share"
  install -m644 "$trim/icudt${major}l.dat" "$PREFIX/share/icudt${major}l-trimmed.dat"
  # Static ICU on Windows: without U_STATIC_IMPLEMENTATION its headers declare every function
  # as imported from a DLL. The common library alone is built (the program needs no i18n).
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/icu-uc.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: icu-uc
Description: ICU common library with data trimmed to: $ICU_DATA_ITEMS
Version: $ver
Cflags: -I\${includedir} -DU_STATIC_IMPLEMENTATION
Libs: -L\${libdir} -licuuc -licudt
Libs.private: -ladvapi32
PC
  mark_step icu
fi

# ---- the record of what is here ----------------------------------------------------------
{
  echo "# Built by scripts/build-windows-deps.sh from Debian source packages:"
  sort -u "$WORK/versions"
} >"$PREFIX/VERSIONS"
rm -rf "$WORK"
touch "$PREFIX/.complete"
log "done: $PREFIX ($(du -sh "$PREFIX" | cut -f1))"
echo "$PREFIX"
