#!/usr/bin/env bash
# The file types, as the desktop's MIME database sees them: the XML compiles
# without a warning, projects and banks are recognised by their names'
# endings as XML documents, each type has its icon, and the desktop
# entry and the AppStream description name exactly these types.
set -uo pipefail
desktop=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/mime/packages"
cp "$desktop/io.github.lumivo.Lumivo.mime.xml" "$work/mime/packages/io.github.lumivo.Lumivo.xml"
# The database is looked for in the data folders: name the private one.
out=$(XDG_DATA_HOME="$work" XDG_DATA_DIRS="$work" update-mime-database "$work/mime" 2>&1)
status=$?
[ $status -ne 0 ] || [ -n "$out" ] && fail "update-mime-database ($status): $out"

types=(application/x-lumivo-project application/x-lumivo-bank)
globs=("*.lmv" "*.lmvb")
for i in 0 1; do
  t=${types[$i]}
  grep -qxF "50:$t:${globs[$i]}" "$work/mime/globs2" || fail "no glob ${globs[$i]} for $t"
  icon=${t/\//-}
  grep -qxF "$t:$icon" "$work/mime/icons" || fail "no icon named for $t"
  [ -s "$desktop/icons/$icon.svg" ] || fail "no icon file $icon.svg"
  grep -q "<sub-class-of type=\"application/xml\"/>" "$work/mime/$t.xml" || fail "$t is not XML"
done

# The names the desktop entry and AppStream give must be the database's.
entry=$(sed -n 's/^MimeType=//p' "$desktop/io.github.lumivo.Lumivo.desktop" | tr ';' '\n' | sed '/^$/d' | sort)
[ "$entry" = "$(printf '%s\n' "${types[@]}" | sort)" ] || fail "desktop entry MimeType: $entry"
provided=$(grep -o '<mediatype>[^<]*' "$desktop/io.github.lumivo.Lumivo.metainfo.xml" | sed 's/<mediatype>//' | sort)
[ "$provided" = "$(printf '%s\n' "${types[@]}" | sort)" ] || fail "AppStream mediatypes: $provided"

# The desktop entry opens what it is given and names installed icons.
grep -qx 'Exec=lumivo %f' "$desktop/io.github.lumivo.Lumivo.desktop" || fail "Exec is not 'lumivo %f'"
[ -s "$desktop/icons/io.github.lumivo.Lumivo.svg" ] || fail "no application icon"

[ $failures -eq 0 ] && echo "project and bank types registered with their icons"
exit $((failures > 0))
