#!/usr/bin/env bash
# scripts/format on a small repository of its own: --check lists exactly the
# unformatted sources git knows of (tracked or new, not ignored), exits 1 and
# prints a command that fixes them; a broken .clang-format is an error, not
# a pass.
# Usage: format_check_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

mkdir -p "$work/scripts" "$work/lib"
cp "$source_dir/scripts/format" "$work/scripts/"
cp "$source_dir/.clang-format" "$work/"
cd "$work" || exit 1
git init -q .
printf 'int good() { return 1; }\n' >lib/good.cpp
printf 'int  bad( ) {return 2;}\n' >lib/bad.cpp
printf 'struct  S{int a;};\n' >lib/gone.hpp
printf 'ignored/\n' >.gitignore
git add -A
git -c user.name=t -c user.email=t@t commit -qm fixture
rm lib/gone.hpp                                   # tracked, deleted: not a source any more
printf 'int  fresh ( ) ;\n' >lib/fresh.hpp      # new, not yet added
mkdir ignored && printf 'int  x ;\n' >ignored/skip.cpp

out=$(scripts/format --check 2>&1)
status=$?
echo "$out"
((status == 1)) || fail "--check exited $status, not 1"
listed=$(sed -n '/^Not formatted:/,/^Fix with:/p' <<<"$out" | sed -n 's/^    //p')
[[ "$listed" == $'lib/bad.cpp\nlib/fresh.hpp' ]] || fail "listed: $listed"
fix=$(sed -n '/^Fix with:/{n;s/^    //p}' <<<"$out")
[[ "$fix" == "scripts/format lib/bad.cpp lib/fresh.hpp" ]] || fail "fix command: $fix"

eval "$fix" || fail "the fix command failed"
scripts/format --check >/dev/null || fail "still unformatted after the fix command"
[[ "$(cat ignored/skip.cpp)" == "int  x ;" ]] || fail "an ignored file was touched"

echo 'BasedOnStyle: NoSuchStyle' >.clang-format
scripts/format --check >/dev/null 2>&1
status=$?
((status == 2)) || fail "a broken .clang-format gave $status, not 2"
echo "ok"
