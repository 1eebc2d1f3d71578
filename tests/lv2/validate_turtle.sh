#!/usr/bin/env bash
# Validates the bundle's Turtle against the LV2 schemas with sord_validate.
# Findings in what our configuration decides (URI, names, ports, the parameter) fail the test;
# known findings in what the framework's Turtle generator writes on its own are printed only.
# Usage: validate_turtle.sh <bundle dir> <plug-in URI>
set -uo pipefail

bundle=$1
uri=$2

command -v sord_validate >/dev/null || { echo "sord_validate not found (package sordi)"; exit 1; }
mapfile -t schemas < <(dpkg -L lv2-dev 2>/dev/null | grep '\.ttl$')
[ ${#schemas[@]} -gt 0 ] || { echo "no LV2 schemas found (package lv2-dev)"; exit 1; }
shopt -s nullglob
turtle=("$bundle"/*.ttl)
[ ${#turtle[@]} -ge 2 ] || { echo "no Turtle files in $bundle"; exit 1; }

output=$(sord_validate "${schemas[@]}" "${turtle[@]}" 2>&1)
status=$?

# One finding per record: the message and the triple's subject, predicate and object.
findings=$(printf '%s\n' "$output" | awk '
    /^(error|warning):/ { if (msg != "") print msg "\t" s "\t" p "\t" o; msg = $0; s = p = o = ""; n = 0; next }
    /^[ \t]+[^ \t]/    { if (msg == "") next; sub(/^[ \t]+/, ""); n++; if (n == 1) s = $0; else if (n == 2) p = $0; else if (n == 3) o = $0; next }
    END                { if (msg != "") print msg "\t" s "\t" p "\t" o }')

if [ $status -ne 0 ] && [ -z "$findings" ]; then
    printf '%s\n' "$output"
    echo "sord_validate failed without findings"
    exit 1
fi

# Findings that come from what the framework's generator writes whatever we configure.
from_framework() {
    local subject=$1 predicate=$2
    # It gives the plug-in a maintainer and a release without typing it doap:Project.
    [ "$subject" = "$uri" ] && [[ $predicate == http://usefulinc.com/ns/doap#maintainer || $predicate == http://usefulinc.com/ns/doap#release ]] && return 0
    # Its UI description lists ui:noUserResize as extension data and opts:interface as a feature.
    [ "$subject" = "$uri:UI" ] && [[ $predicate == http://lv2plug.in/ns/lv2core#extensionData || $predicate == http://lv2plug.in/ns/lv2core#optionalFeature ]] && return 0
    # Its preset stores the program number under a property it never declares.
    [ "$predicate" = "$uri:Program" ] && return 0
    return 1
}

ours=0
framework=0
while IFS=$'\t' read -r message subject predicate object; do
    [ -n "$message" ] || continue
    if from_framework "$subject" "$predicate"; then
        framework=$((framework + 1))
        echo "framework: $message [$subject | $predicate | $object]"
    else
        ours=$((ours + 1))
        echo "OURS: $message [$subject | $predicate | $object]"
    fi
done <<< "$findings"

echo "$(printf '%s\n' "$output" | tail -n 1)"
echo "findings in our configuration: $ours; in the framework's generated Turtle: $framework"
[ $ours -eq 0 ]
