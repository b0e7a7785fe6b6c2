#!/bin/bash
# Installs the build into a temporary prefix and uses it as a stranger would:
# the layout, a C host program built through pkg-config and through
# find_package(Corax), and the installed coraxctl.
# Usage: install_test.sh BUILD_DIR SANITIZE_FLAGS
set -euo pipefail
build=$1
sanitize=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
found=$(cd "$prefix" && find . -name libdevhub.so -print -quit)
[ -n "$found" ] || fail "no libdevhub.so under $prefix"
libdir=$(dirname "${found#./}")
# A distribution's tree (CORAX_INSTALL_RPATH off, as the o2 preset and the
# packages build it) has no RUNPATHs: its libraries are found through the
# system's search path, which here is LD_LIBRARY_PATH.
relocatable=true
grep -qE '^CORAX_INSTALL_RPATH(:[A-Z]+)?=OFF$' "$build/CMakeCache.txt" && relocatable=false
if ! $relocatable; then
    for f in bin/coraxctl "$libdir/libdevhub.so"; do
        ! readelf -d "$prefix/$f" | grep -qE 'RUNPATH|RPATH' || fail "$f has a RUNPATH in a distribution's tree"
    done
    export LD_LIBRARY_PATH=$prefix/$libdir
fi

# Libraries: real file, SONAME link, development link; SONAME in the file.
for lib in devhub usbbridge netbridge gprs; do
    real=$(readlink -f "$prefix/$libdir/lib$lib.so")
    [[ $real == */lib$lib.so.0.* ]] || fail "lib$lib.so leads to $real"
    [ -L "$prefix/$libdir/lib$lib.so.0" ] || fail "no lib$lib.so.0"
    soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "lib$lib.so.0" ] || fail "lib$lib SONAME is '$soname'"
    [ -f "$prefix/$libdir/pkgconfig/corax-$lib.pc" ] || fail "no corax-$lib.pc"
done
# devhub needs the transports by their SONAMEs, not by build paths.
readelf -d "$prefix/$libdir/libdevhub.so" | grep -q 'NEEDED.*\[libusbbridge.so.0\]' || fail "devhub NEEDED"
for f in include/corax/devhub.h include/corax/corax_transport.h include/corax/usbbridge.h \
         "$libdir/cmake/Corax/CoraxConfig.cmake" "$libdir/cmake/Corax/CoraxConfigVersion.cmake" \
         bin/coraxctl bin/corax-sim bin/livespool-relay share/corax/HEX/README share/corax/Firmware/README \
         share/corax/Templates/README share/corax/J2534/README lib/udev/rules.d/70-corax-logger.rules \
         share/polkit-1/actions/org.corax.drvsetup.policy; do
    [ -e "$prefix/$f" ] || fail "missing $f"
done
grep -q 'TAG+="uaccess"' "$prefix/lib/udev/rules.d/70-corax-logger.rules" || fail "rule text"
[ -x "$prefix/libexec/corax/corax-rules-helper" ] || fail "no rules helper"
if [ -e "$build/packaging/coraxctl.1.gz" ]; then
    for page in coraxctl corax-sim livespool-relay; do
        [ -s "$prefix/share/man/man1/$page.1.gz" ] || fail "no man page $page"
    done
    zcat "$prefix/share/man/man1/coraxctl.1.gz" | grep -q 'doctor' || fail "coraxctl.1 lacks the commands"
fi
if [ -e "$build/drvsetup/drvsetup" ]; then
    for f in bin/drvsetup bin/cardmate "$libdir/libdevhub_window.so" share/applications/drvsetup.desktop share/applications/cardmate.desktop \
             share/icons/hicolor/scalable/apps/drvsetup.svg share/icons/hicolor/scalable/apps/cardmate.svg; do
        [ -e "$prefix/$f" ] || fail "missing $f"
    done
fi

flags=()
[ -n "$sanitize" ] && flags+=("-fsanitize=$sanitize")
src=$(cd "$(dirname "$0")" && pwd)/consumer

# 1. pkg-config
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -r -a pc_flags <<< "$(pkg-config --cflags --libs corax-devhub corax-usbbridge)"
pc_libdir=$(pkg-config --variable=libdir corax-devhub)
[ "$(readlink -f "$pc_libdir")" = "$(readlink -f "$prefix/$libdir")" ] || fail "pkg-config libdir $pc_libdir"
cc "${flags[@]}" -Wall -Werror "$src/consumer.c" "${pc_flags[@]}" -Wl,-rpath,"$pc_libdir" -o "$work/consumer-pc"
"$work/consumer-pc" | tee "$work/pc.out"
grep -q '^record 40224 bytes' "$work/pc.out" || fail "pkg-config consumer output"

# 2. find_package(Corax), with the prefix moved: the package is relocatable.
mv "$prefix" "$work/moved"
prefix=$work/moved
$relocatable || export LD_LIBRARY_PATH=$prefix/$libdir
cmake -S "$src" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" > "$work/cmake.log" \
    || { cat "$work/cmake.log"; fail "find_package(Corax)"; }
cmake --build "$work/cmake-build" > "$work/build.log" || { cat "$work/build.log"; fail "consumer build"; }
"$work/cmake-build/consumer" | grep -q '^record 40224 bytes' || fail "find_package consumer output"

# 3. The installed program finds its libraries from the moved prefix.
"$prefix/bin/coraxctl" --help | grep -q 'doctor' || fail "coraxctl --help"
"$prefix/bin/coraxctl" --version | grep -q '^coraxctl [0-9]' || fail "coraxctl --version"
ldd "$prefix/bin/coraxctl" | grep 'libdevhub' | grep -q "$prefix" || fail "coraxctl does not use the installed devhub"
echo "install test passed"
