#!/bin/sh
# Runs a command where i386 Linux programs run: in a new user and mount
# namespace whose own binfmt_misc hands i386 ELF programs to the static
# qemu-i386 of scripts/fetch_qemu_i386.sh. 32-bit wine's loader is such a
# program, so the i686 DLL's tests run under it there. Nothing is registered
# outside the namespace, which ends with the command.
#
# usage: run_i386.sh COMMAND [ARG...]   exit status of COMMAND
#        run_i386.sh --check            0 if commands can run so, else 77
# Exit status 77 with the reason on stderr: this machine cannot do it (no
# static qemu-i386, no user namespaces, or a kernel older than Linux 6.7,
# which gives a user namespace no binfmt_misc of its own).
# The qemu-i386 used: $ZORVEKA_QEMU_I386, else $ZORVEKA_CACHE/qemu-i386
# (default /var/cache/zorveka/qemu-i386).
set -eu

cannot() {
  echo "run_i386.sh: $*" >&2
  exit 77
}

if [ "${1:-}" = --inside ]; then
  # In the namespace: $2 is the outer user namespace, $3 an empty folder.
  outer=$2 mount_point=$3
  shift 3
  # Registering in the outer namespace's binfmt_misc would be machine-wide.
  [ "$(readlink /proc/self/ns/user)" != "$outer" ] || cannot "not in a new user namespace"
  # A mount on a folder of our own: should it fail, no register file of
  # another binfmt_misc is there to write to.
  mount -t binfmt_misc binfmt_misc "$mount_point" 2>/dev/null ||
    cannot "this kernel ($(uname -r)) gives a user namespace no binfmt_misc of its own (Linux 6.7 or later does)"
  # Magic and mask of an i386 ELF executable or shared object (e_ident and
  # e_machine 3); F opens qemu now, so the mount namespace need not see it
  # later; P passes the program's argv[0] on.
  printf '%s' ':zorveka-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$ZORVEKA_QEMU_I386"':FP' \
    >"$mount_point/register"
  [ "$1" = --check ] && exit 0
  exec "$@"
fi

[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...] | --check" >&2; exit 2; }
qemu=${ZORVEKA_QEMU_I386:-${ZORVEKA_CACHE:-/var/cache/zorveka}/qemu-i386}
[ -x "$qemu" ] || cannot "no static qemu-i386 at $qemu (scripts/deps.sh test fetches it)"
unshare --user --map-root-user --mount true 2>/dev/null ||
  cannot "this machine lets no process make a user and mount namespace"

mount_point=$(mktemp -d)
trap 'rmdir "$mount_point"' EXIT
trap 'exit 130' INT TERM
status=0
ZORVEKA_QEMU_I386=$(realpath "$qemu") unshare --user --map-root-user --mount \
  sh "$0" --inside "$(readlink /proc/self/ns/user)" "$mount_point" "$@" || status=$?
exit "$status"
