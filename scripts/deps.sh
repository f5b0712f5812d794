#!/usr/bin/env bash
# Makes sure the Debian packages a job needs are installed: installs the
# missing ones when run as root, otherwise names them and fails.
#
# Never removes a package: a package that conflicts with an installed one
# makes the install fail, naming both, instead of taking the installed one
# away.
#
# usage: scripts/deps.sh demo|package|test|bench
set -euo pipefail

demo_packages=(cmake make gcc g++ python3 python3-dev)
# scripts/package.sh: the Release build and its Debian packages (CPack runs
# file, readelf and dpkg-shlibdeps), the Windows DLLs with mingw-w64 and the
# import library for Microsoft's linker (llvm-dlltool), the zips, and the
# Python wheel and source package (pip, setuptools and wheel, offline).
package_packages=("${demo_packages[@]}" binutils file dpkg-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 llvm zip
  python3-setuptools python3-wheel python3-pip)
# The arm64 packages, cross-built with clang (cmake/linux-aarch64.cmake) and Debian's arm64
# cross packages; Debian's g++-aarch64-linux-gnu would conflict with g++-multilib.
package_packages+=(clang-14 libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross binutils-aarch64-linux-gnu)
test_packages=("${package_packages[@]}" googletest libgtest-dev binutils pkg-config valgrind libbenchmark-dev
  libasan8 libubsan1 libtsan2 clang-14 libclang-rt-14-dev)
# The biased lock's model check (tests/lock_model.sh).
test_packages+=(spin)
# Windows DLLs (mingw-w64, run under wine64) and 32-bit Linux (-m32, run under qemu-i386).
# wine gives wine64 its wineserver and wineboot commands, which the test session starts.
test_packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine qemu-user g++-multilib)
# 64-bit ARM Linux runs under qemu-aarch64 (qemu-user, above); its cross build needs
# what the arm64 packages need.
# 32-bit wine, whose i386 loader runs the i686 DLL's tests (scripts/run_i386.sh),
# from the i386 architecture.
test_packages+=(wine32:i386)
# The hosts of examples/hosts: C# on Mono, Java with JNA, LuaJIT, Node (whose
# koffi comes from the npm registry). A Node.js that brings its own npm
# (NodeSource's) conflicts with Debian's npm package: ask for both only when
# the commands are missing.
test_packages+=(mono-mcs mono-runtime default-jdk-headless libjna-java luajit)
# The Free Pascal host (examples/hosts/pascal): the compiler and its run-time units.
test_packages+=(fp-compiler)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  test_packages+=(nodejs npm)
fi
# The hosts of examples/hosts in Fortran (gfortran), Go (cgo), Rust (rustc alone, no
# crates), Ruby (Fiddle), PHP (its FFI extension) and Perl (FFI::Platypus).
test_packages+=(gfortran golang-go rustc ruby php-cli libffi-platypus-perl)
# The Octave host (examples/hosts/octave, through Octave's Java interface and JNA) and the
# recipe of docs/without-zorveka.md that reads the files with Octave's fread. Octave is the
# largest package here: about 200 packages and 600 MB with R and NumPy below, two minutes.
test_packages+=(octave)
# The recipes of docs/without-zorveka.md for R (readBin, writeBin) and NumPy (fromfile, tofile).
test_packages+=(r-base-core python3-numpy)
# The manual pages, rendered with groff and looked up with man; the tests of scripts/package.sh's
# packages: lintian, the zips unpacked, consumers linked with lld-link, the wheel installed into
# virtual environments.
test_packages+=(groff-base man-db lintian unzip lld python3-venv)
# A debug CPython, whose reference counts the binding's tests check (test_refcounts).
test_packages+=(python3-dbg)
# NumPy, against whose numpy.fromfile zorveka.read_records and zorveka-dump --npy are
# checked; pandas, whose to_csv bench/dump_bench.py measures zorveka-dump against.
test_packages+=(python3-numpy python3-pandas)

case "${1:-}" in
  demo) wanted=("${demo_packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  # scripts/bench.sh draws its pictures with matplotlib.
  # bench/dump_bench.py takes peak memory from GNU time.
  bench) wanted=("${test_packages[@]}" python3-matplotlib time) ;;
  *) echo "usage: $0 demo|package|test|bench" >&2; exit 2 ;;
esac

# The i386 architecture, added once, before the package lists are read.
add_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "the i386 architecture is missing (run as root: dpkg --add-architecture i386)" >&2
    exit 1
  fi
  dpkg --add-architecture i386
  # The lists must be read again to know the i386 packages.
  apt-get update -q
}

# Only the tests run i386 programs (32-bit wine).
needs_i386() {
  [ "$1" = test ] || [ "$1" = bench ]
}

missing=()
if needs_i386 "$1"; then add_i386; fi
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "scripts/deps.sh $1: installing ${missing[*]} (nothing is removed)"
  export DEBIAN_FRONTEND=noninteractive
  # One package-list update serves both quick-start commands run back to back.
  if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -mmin -60 2>/dev/null | head -n 1)" ]; then
    apt-get update -q
  fi
  apt-get install -y -q --no-remove "${missing[@]}"
fi
# The static qemu-i386 that runs 32-bit wine is fetched, not installed.
if needs_i386 "$1"; then "$(dirname "$0")/fetch_qemu_i386.sh"; fi
# So is the arm64 root: CPython's arm64 headers and libc6's symbols file for
# the arm64 packages, and the CPython that runs their tests.
if [ "$1" != demo ]; then "$(dirname "$0")/fetch_arm64_root.sh"; fi
