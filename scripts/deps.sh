#!/usr/bin/env bash
# Makes sure the Debian packages a job needs are installed: installs the
# missing ones when run as root, otherwise names them and fails.
#
# usage: scripts/deps.sh demo|test
set -euo pipefail

demo_packages=(cmake make gcc g++ python3 python3-dev)
test_packages=("${demo_packages[@]}" googletest libgtest-dev binutils pkg-config valgrind libbenchmark-dev
  libasan8 libubsan1 libtsan2 clang-14 libclang-rt-14-dev)
# Windows DLLs (mingw-w64, run under wine64) and 32-bit Linux (-m32, run under qemu-i386).
# wine gives wine64 its wineserver and wineboot commands, which the test session starts.
test_packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine qemu-user g++-multilib)
# The Python wheel and source package, built offline and installed into virtual environments.
test_packages+=(python3-setuptools python3-wheel python3-pip python3-venv)

case "${1:-}" in
  demo) wanted=("${demo_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 demo|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# One package-list update serves both quick-start commands run back to back.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -mmin -60 2>/dev/null | head -n 1)" ]; then
  apt-get update -q
fi
apt-get install -y -q "${missing[@]}"
