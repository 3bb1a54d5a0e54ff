#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a user gets there: the three programs,
# the installed stepfit answering --help and --version, the copyright and changelog, and a manual
# page for each program that man renders without a warning and with every section.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build_dir=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$scratch/prefix" >"$scratch/install.log" || fail "cmake --install failed: $(cat "$scratch/install.log")"
for file in bin/stepfit bin/text-to-frame bin/text-to-pattern share/man/man1/stepfit.1.gz \
            share/man/man1/text-to-pattern.1.gz share/man/man1/text-to-frame.1.gz \
            share/doc/stepfit/copyright share/doc/stepfit/changelog.gz; do
  [ -f "$scratch/prefix/$file" ] || fail "$file is not installed"
done
for program in stepfit text-to-frame text-to-pattern; do
  [ -x "$scratch/prefix/bin/$program" ] || fail "bin/$program is not executable"
done

# Run from elsewhere, so that nothing of the build tree is found by accident.
cd "$scratch"
help=$("$scratch/prefix/bin/stepfit" --help) || fail "installed stepfit --help exited with $?"
[[ $help == "usage: stepfit "* ]] || fail "installed stepfit --help printed: $help"
installed_version=$("$scratch/prefix/bin/stepfit" --version) || fail "installed stepfit --version exited with $?"
[ "$installed_version" = "stepfit $version" ] || fail "installed stepfit --version printed: $installed_version"
"$scratch/prefix/bin/text-to-pattern" --help >/dev/null || fail "installed text-to-pattern --help exited with $?"

# Every manual page renders without a warning and has the sections a user looks for.
for program in stepfit text-to-pattern text-to-frame; do
  page=$scratch/prefix/share/man/man1/$program.1.gz
  man --warnings -l "$page" >"$scratch/man.txt" 2>"$scratch/man.err" || fail "man -l $program exited with $?: $(cat "$scratch/man.err")"
  [ ! -s "$scratch/man.err" ] || fail "man -l $program warned: $(cat "$scratch/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" "$scratch/man.txt" || fail "the manual page of $program has no section $section"
  done
  grep -q "stepfit $version" "$scratch/man.txt" || fail "the manual page of $program does not name version $version"
done
grep -q "^FILES\$" <(man -l "$scratch/prefix/share/man/man1/stepfit.1.gz" 2>/dev/null) || fail "the manual page of stepfit has no section FILES"
echo "installed into a scratch prefix and checked: stepfit $version"
