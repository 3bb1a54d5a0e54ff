#!/usr/bin/env bash
# Builds the Debian package with cpack into a scratch directory and checks its contents, its
# declared run-time dependencies (the plotting library and the C and C++ run-times), and that
# lintian finds no error in it (skipped, with a note, where lintian is not installed); the
# warnings that remain are shown.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build_dir" && cpack -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1) || fail "cpack failed: $(cat "$scratch/cpack.log")"
packages=("$scratch"/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "expected one package, found: ${packages[*]}"
package=${packages[0]}

depends=$(dpkg-deb -f "$package" Depends)
for dependency in libcpgplot0 libc6 libstdc++6; do
  [[ ", $depends," == *", $dependency "* ]] || fail "Depends lacks $dependency: $depends"
done
contents=$(dpkg-deb -c "$package")
for file in ./usr/bin/stepfit ./usr/bin/text-to-frame ./usr/bin/text-to-pattern \
            ./usr/share/man/man1/stepfit.1.gz ./usr/share/man/man1/text-to-frame.1.gz \
            ./usr/share/man/man1/text-to-pattern.1.gz \
            ./usr/share/doc/stepfit/copyright ./usr/share/doc/stepfit/changelog.gz; do
  grep -q " $file\$" <<<"$contents" || fail "the package does not hold $file"
done
echo "$(basename "$package"): Depends: $depends"

if ! command -v lintian >/dev/null; then
  echo "lintian is not installed: the package was not checked with it"
  exit 0
fi
# lintian's own status also counts warnings; only its error lines fail the package.
lintian "$package" >"$scratch/lintian.txt" 2>&1 || true
errors=$(grep '^E: ' "$scratch/lintian.txt" || true)
[ -z "$errors" ] || fail "lintian found errors:
$errors"
warnings=$(grep '^W: ' "$scratch/lintian.txt" || true)
echo "lintian: no errors; warnings: ${warnings:-none}"
