#!/usr/bin/env bash
# A host built against the installed SDK as an outside developer builds one: the SDK installed into a
# scratch prefix (all headers under include/fotavia/), then the consumer built with g++ and each clang
# found (clang 14 and 16 on Debian), with -Wall -Wextra -Wshadow -Wconversion -Werror, once through
# pkg-config and once through find_package, and run; so is a host of the UI stand-in (ui_host.cpp,
# through fotavia-uikit.pc and Fotavia::UIKit). The internals that only the framework may call must not
# compile from a host. The SDK leaves the language level to the host (at least C++20, said
# plainly to an older one) and leaves the host's own global names alone (host_names.cpp); the consumer
# is also built with the newest standard each compiler knows.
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
case "$cflags" in *-std=*) fail "pkg-config imposes a language level: $cflags" ;; esac
uicflags="$(pkg-config --cflags fotavia-uikit)" uilibs="$(pkg-config --libs fotavia-uikit)"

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
    # The C++23 spelling, or the draft's name for it in compilers that predate the standard (clang 16).
    newest=""
    for std in c++23 c++2b; do
        if echo | "$cxx" -std="$std" -x c++ -fsyntax-only - 2>/dev/null; then
            newest="$std"
            break
        fi
    done
    # Each host (and the consumer again with the newest standard), built through pkg-config and run.
    builds=("consumer c++20" "host_names c++20")
    if [ -n "$newest" ]; then
        builds+=("consumer $newest")
    else
        echo "note: $cxx knows no C++23, its build is skipped"
    fi
    for build in "${builds[@]}"; do
        read -r host std <<<"$build"
        # shellcheck disable=SC2086
        if $links; then
            "$cxx" -std="$std" "${flags[@]}" $cflags "${strict[@]}" "$source/$host.cpp" $libs -Wl,-rpath,"$prefix/lib" \
                -o "$work/$host-$std-$cxx" 2>"$work/err" \
                || fail "$cxx -std=$std $host.cpp via pkg-config: $(head -c 3000 "$work/err")"
            run_host "$work/$host-$std-$cxx" "$cxx -std=$std $host.cpp via pkg-config"
        else
            "$cxx" -std="$std" $cflags "${strict[@]}" -fsyntax-only "$source/$host.cpp" 2>"$work/err" \
                || fail "$cxx -std=$std $host.cpp: $(head -c 3000 "$work/err")"
        fi
    done
    # A host of the UI stand-in, through its own pkg-config package.
    # shellcheck disable=SC2086
    if $links; then
        "$cxx" -std=c++20 "${flags[@]}" $uicflags "${strict[@]}" "$source/ui_host.cpp" $uilibs -Wl,-rpath,"$prefix/lib" \
            -o "$work/ui_host-$cxx" 2>"$work/err" || fail "$cxx ui_host.cpp via pkg-config: $(head -c 3000 "$work/err")"
        run_host "$work/ui_host-$cxx" "$cxx ui_host.cpp via pkg-config"
    else
        "$cxx" -std=c++20 $uicflags "${strict[@]}" -fsyntax-only "$source/ui_host.cpp" 2>"$work/err" \
            || fail "$cxx ui_host.cpp: $(head -c 3000 "$work/err")"
    fi
    # An older language level is refused with a message that says what to do.
    # shellcheck disable=SC2086
    if "$cxx" -std=c++17 $cflags -fsyntax-only "$source/consumer.cpp" 2>"$work/err"; then
        fail "$cxx: the headers compiled as C++17"
    fi
    grep -q "need C++20 or later" "$work/err" || fail "$cxx -std=c++17: no clear message: $(head -c 2000 "$work/err")"
    # find_package with g++ and the oldest clang (each compile of the whole interface takes a while).
    if $links && { [ "$cxx" = g++ ] || [ "$cxx" = "${compilers[1]}" ]; }; then
        cmake -S "$source" -B "$work/cmake-$cxx" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" >"$work/err" 2>&1 \
            || fail "$cxx: find_package: $(tail -c 3000 "$work/err")"
        cmake --build "$work/cmake-$cxx" >"$work/err" 2>&1 || fail "$cxx via find_package: $(tail -c 3000 "$work/err")"
        run_host "$work/cmake-$cxx/consumer" "$cxx via find_package"
        run_host "$work/cmake-$cxx/ui_host" "$cxx ui_host via find_package"
    fi
    for internal in model_access change_passes; do
        if "$cxx" -std=c++20 $cflags -fsyntax-only "$source/$internal.cpp" 2>"$work/err"; then
            fail "$cxx: a host could call $internal.cpp's internals"
        fi
        grep -q "private" "$work/err" || fail "$cxx: $internal.cpp refused for another reason: $(head -c 2000 "$work/err")"
    done
done
echo "ok: ${compilers[*]}"
