#!/usr/bin/env bash
# Checks libbytefreq as cmake --install put it in PREFIX: that the shared
# and the static library give nothing to link with but bytefreq_*, and that
# the example of its manual page, as printed, builds with the header and
# pkg-config, dynamically and (pkg-config --static) statically, and counts,
# as the README's example does.
#
#   library_files.sh PREFIX LIBDIR CC NM SOURCE-DIRECTORY [EMULATOR...]
#
# LIBDIR is the library folder under PREFIX; CC and NM are the target's
# compiler and nm, EMULATOR what runs the target's programs here (qemu).
set -uo pipefail
libdir=$1/$2 cc=$3 nm=$4 source=$5
shift 5
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
command -v pkg-config >/dev/null || { echo "skipped: pkg-config is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

want="bytefreq_count bytefreq_count_fd bytefreq_count_file bytefreq_count_files bytefreq_format bytefreq_version"
got=$("$nm" -D --defined-only "$libdir/libbytefreq.so.1" | awk '$3 != "BYTEFREQ_1" { sub(/@.*/, "", $3); print $3 }' | sort | xargs)
[ "$got" == "$want" ] || fail "libbytefreq.so.1 exports: $got"
# Of the static library, the names a C program could meet: those with two
# underscores are the compiler's (i386's shared helpers), and C++ names
# must be of the namespace bytefreq (which is local to it but on MIPS).
got=$("$nm" -g --defined-only "$libdir/libbytefreq.a" |
  awk 'NF == 3 && $3 !~ /^(__|_ZN8bytefreq|_ZNK8bytefreq)/ { print $3 }' | sort | xargs)
[ "$got" == "$want" ] || fail "libbytefreq.a defines: $got"

# The example: the lines between .nf and .fi after EXAMPLES, unescaped.
awk '/^\.SH EXAMPLES/ { examples = 1 } examples && /^\.nf$/ { inside = 1; next }
  inside && /^\.fi$/ { exit } inside { gsub(/\\e/, "\\"); gsub(/\\-/, "-"); print }' \
  "$source/man/bytefreq_count.3" >"$scratch/example.c"
grep -q 'bytefreq_count_files' "$scratch/example.c" || fail "no example in the manual page"
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig
flags=(-std=c11 -Wall -Wextra -Wpedantic -Werror)
# shellcheck disable=SC2046 # pkg-config's output is words, as cc takes them
"$cc" "${flags[@]}" -o "$scratch/dynamic" "$scratch/example.c" $(pkg-config --cflags --libs bytefreq) \
  -Wl,-rpath,"$libdir" ||
  fail "the example does not build with pkg-config --libs"
# shellcheck disable=SC2046
"$cc" "${flags[@]}" -static -o "$scratch/static" "$scratch/example.c" \
  $(pkg-config --static --cflags --libs bytefreq) || fail "the example does not link with pkg-config --static"

printf '%s' 'a header of 20 bytes' >"$scratch/data"
printf '\0\0x\0' >>"$scratch/data"
for linked in dynamic static; do
  out=$("$@" "$scratch/$linked" "$scratch/data" "$scratch/missing" 2>"$scratch/err")
  status=$?
  [ "$status" -eq 1 ] || fail "the $linked example exited $status, not 1"
  [ "$out" == "$scratch/data: 3 bytes of value 0" ] || fail "the $linked example wrote: $out"
  [ "$(cat "$scratch/err")" == "$scratch/missing: No such file or directory" ] ||
    fail "the $linked example complained: $(cat "$scratch/err")"
done
[ "$(grep -c . <<<"$("$nm" -D "$scratch/dynamic" 2>/dev/null | grep bytefreq_)")" -ge 1 ] ||
  fail "the dynamic example does not call the shared library"

# The README's example, which prints the spaces of the GPL-3.
awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' \
  "$source/README.md" >"$scratch/readme.c"
# shellcheck disable=SC2046
"$cc" "${flags[@]}" -o "$scratch/readme" "$scratch/readme.c" $(pkg-config --cflags --libs bytefreq) \
  -Wl,-rpath,"$libdir" || fail "the README's example does not build"
out=$("$@" "$scratch/readme")
[ "$out" == "5815 spaces" ] || fail "the README's example wrote: $out"

[ $failures -eq 0 ] && echo "libbytefreq installed as it should be; the manual's example counts"
[ $failures -eq 0 ]
