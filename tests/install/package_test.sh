#!/usr/bin/env bash
# Builds the Debian package with cpack into a scratch directory and checks its contents and its
# declared run-time dependencies (the plotting library and the C and C++ run-times).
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
for file in ./usr/bin/stepfit ./usr/bin/text-to-frame ./usr/bin/text-to-pattern ./usr/share/man/man1/stepfit.1; do
  grep -q " $file\$" <<<"$contents" || fail "the package does not hold $file"
done
echo "$(basename "$package"): Depends: $depends"
