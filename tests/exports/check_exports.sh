#!/usr/bin/env bash
# Reads a built plug-in library's dynamic symbol table: it must define exactly the entry points a
# host looks up, and nothing of ours (or of the framework's, or of the standard library's).
# Usage: check_exports.sh <library> <entry point>...
set -uo pipefail

library=$1
shift
expected=$(printf '%s\n' "$@" | sort)
found=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort) || { echo "FAIL: cannot read $library"; exit 1; }

if [ "$found" != "$expected" ]; then
    echo "FAIL: $library exports"
    printf '%s\n' "$found" | c++filt | sed 's/^/  /'
    echo "instead of"
    printf '%s\n' "$expected" | sed 's/^/  /'
    exit 1
fi
echo "$library exports only: $(printf '%s ' "$@")"
