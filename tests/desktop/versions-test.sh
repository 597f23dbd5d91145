#!/usr/bin/env bash
# One version everywhere: the project's (CMake), the Debian changelog's
# newest entry and AppStream's newest release.
set -uo pipefail
version=$1 source=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

debian=$(sed -n '1s/^lumivo (\([^)]*\)).*/\1/p' "$source/debian/changelog")
# The upstream part: no epoch, no Debian revision.
upstream=${debian#*:}
upstream=${upstream%-*}
[ "$upstream" = "$version" ] || fail "debian/changelog says $debian, the project $version"

release=$(grep -o '<release version="[^"]*"' "$source/app/desktop/io.github.lumivo.Lumivo.metainfo.xml" |
  head -n1 | sed 's/.*version="//; s/"$//')
[ "$release" = "$version" ] || fail "the AppStream file's newest release is $release, the project $version"

[ $failures -eq 0 ] && echo "version $version everywhere"
exit $((failures > 0))
