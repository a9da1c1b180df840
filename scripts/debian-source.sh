# Sourced by the set-up scripts. fetch_debian_source BINARY SOURCE TARGET MARKER unpacks
# Debian's source package SOURCE, at exactly the version of the installed binary package
# BINARY, into TARGET; it does nothing when TARGET already holds that version (it checks
# for the file MARKER inside it). Needs the deb-src archive and dpkg-dev.
fetch_debian_source() {
  local binary=$1 source=$2 target=$3 marker=$4
  local version stamp work
  version=$(dpkg-query -W -f='${source:Version}' "$binary")
  stamp="$target/.debian-version"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && [ -f "$target/$marker" ]; then
    return
  fi
  work=$(mktemp -d)
  if id _apt >/dev/null 2>&1; then chown _apt "$work"; fi  # apt downloads as _apt when it can
  (cd "$work" && apt-get source -qq "$source=$version" >/dev/null)
  rm -rf "$target"
  mkdir -p "$(dirname "$target")"
  mv "$work"/"$source"-*/ "$target"
  echo "$version" > "$stamp"
  rm -rf "$work"
}
