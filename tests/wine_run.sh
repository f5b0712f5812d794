#!/usr/bin/env bash
# Runs a Windows program for a test: wine's command line (env VAR=... wine),
# then the program and its arguments. What it prints passes through as it
# comes, stdout to stdout and stderr to stderr, and its status is the run's.
#
# Now and then, on a loaded machine, wine ends with a failing status before
# the program has run, and says nothing: once with status 1, once after
# 0.05 s, where the suite's programs take 0.4 s to start. With its errors
# shown, wine says why: "failed to map the shared user data: c0000018" (the
# address it needs was taken); WINEDEBUG=-all keeps that quiet. A run that
# fails with nothing printed on either stream is made once more, with a line
# on stderr that says so. The test programs print before they can fail
# (GoogleTest's first line, or the cause), so a failure of their own is
# never run twice; one that failed silently would fail its second run too.
set -u
kept=$(mktemp -d) || exit 125
trap 'rm -rf "$kept"' EXIT
for attempt in 1 2; do
  "$@" > >(tee "$kept/out") 2> >(tee "$kept/err" >&2)
  status=$?
  wait # for both tees, so that all the output is through and kept
  if [ "$status" -eq 0 ] || [ -s "$kept/out" ] || [ -s "$kept/err" ] || [ "$attempt" -eq 2 ]; then
    exit "$status"
  fi
  echo "wine_run.sh: wine ended with status $status before the program printed anything; running it once more" >&2
done
