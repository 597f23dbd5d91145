#!/usr/bin/env bash
# Runs a checker and fails when it fails or says anything at all (the desktop
# validators print warnings and still exit 0).
out=$("$@" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "FAIL: $* (status $status)"
  exit 1
fi
