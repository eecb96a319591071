#!/bin/sh
# Runs a Windows program under Wine for the test runner; its output reaches the
# runner through a file, once the program has ended. A program that Wine starts
# on the test's behalf and that outlives it (the desktop's explorer.exe, a copy
# the program left running) keeps the Unix error stream it was given: were that
# the runner's pipe, the runner would wait on it until the test timed out.
out=$(mktemp) || exit 1
"$@" >"$out" 2>&1
code=$?
cat "$out"
rm -f "$out"
exit $code
