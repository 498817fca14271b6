#!/usr/bin/env bash
# A host built against the installed SDK as an outside developer builds one: the SDK installed into a
# scratch prefix (all headers under include/fotavia/), then the consumer built with g++ and each clang
# found (clang 14 and 16 on Debian), with -Wall -Wextra -Wshadow -Wconversion -Werror, once through
# pkg-config and once through find_package, and run. The internals that only the framework may call
# must not compile from a host.
# Usage: consumer_test.sh BUILD-DIR SOURCE-DIR BUILD-CXX "BUILD-CXX-FLAGS"
set -euo pipefail
build="$1" source="$2" build_cxx="$3" build_flags="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
strict=(-Wall -Wextra -Wshadow -Wconversion -Werror)
export PHOTO_LIBRARY="$work/library" PHOTO_LIBRARY_TTY=/dev/null HOME="$work"

prefix="$work/prefix"
cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_MESSAGE=NEVER -P "$build/Fotavia/cmake_install.cmake" >/dev/null
[ "$(ls "$prefix/include")" = "fotavia" ] || fail "headers outside include/fotavia: $(ls "$prefix/include")"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cflags="$(pkg-config --cflags fotavia)" libs="$(pkg-config --libs fotavia)"
case "$cflags" in *"$prefix/"*"include/fotavia"*|*"/include/fotavia"*) ;; *) fail "pkg-config points elsewhere: $cflags" ;; esac

compilers=(g++)
for c in clang++-14 clang++-16; do
    if command -v "$c" >/dev/null; then compilers+=("$c"); fi
done
[ "${#compilers[@]}" -ge 2 ] || fail "no clang found"

# A sanitized SDK links only with the compiler (and runtime) it was built with; the others compile.
sanitized=false
case "$build_flags" in *-fsanitize*) sanitized=true ;; esac

run_host() {
    local out
    out="$("$1")" || fail "$2: the host failed"
    [ "${out%% *}" = "ok" ] || fail "$2: $out"
}

for cxx in "${compilers[@]}"; do
    links=true
    flags=()
    if $sanitized; then
        if [ "$(readlink -f "$(command -v "$cxx")")" = "$(readlink -f "$(command -v "$build_cxx")")" ]; then
            read -r -a flags <<<"$build_flags"
        else
            links=false
        fi
    fi
    # shellcheck disable=SC2086
    if $links; then
        "$cxx" "${flags[@]}" $cflags "${strict[@]}" "$source/consumer.cpp" $libs -Wl,-rpath,"$prefix/lib" \
            -o "$work/host-$cxx" 2>"$work/err" || fail "$cxx via pkg-config: $(head -c 3000 "$work/err")"
        run_host "$work/host-$cxx" "$cxx via pkg-config"
    fi
    # find_package with g++ and the oldest clang (each compile of the whole interface takes a while).
    if $links && { [ "$cxx" = g++ ] || [ "$cxx" = "${compilers[1]}" ]; }; then
        cmake -S "$source" -B "$work/cmake-$cxx" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" >"$work/err" 2>&1 \
            || fail "$cxx: find_package: $(tail -c 3000 "$work/err")"
        cmake --build "$work/cmake-$cxx" >"$work/err" 2>&1 || fail "$cxx via find_package: $(tail -c 3000 "$work/err")"
        run_host "$work/cmake-$cxx/consumer" "$cxx via find_package"
    fi
    if ! $links; then
        "$cxx" $cflags "${strict[@]}" -fsyntax-only "$source/consumer.cpp" 2>"$work/err" \
            || fail "$cxx: $(head -c 3000 "$work/err")"
    fi
    for internal in model_access change_passes; do
        if "$cxx" $cflags -fsyntax-only "$source/$internal.cpp" 2>"$work/err"; then
            fail "$cxx: a host could call $internal.cpp's internals"
        fi
        grep -q "private" "$work/err" || fail "$cxx: $internal.cpp refused for another reason: $(head -c 2000 "$work/err")"
    done
done
echo "ok: ${compilers[*]}"
