#!/bin/bash
# Lists the Adobe hosts that are installed and turns the Tidescope plug-ins on in their
# preferences. Run by the installer as the user:
#   enable-in-premiere.sh --list
#       one line per host: "id|name|state", id "pr:MM.m" or "ae:MM.m", name the folder under the
#       applications folder that holds name.app, state "ready" when the host has been opened once
#       (its preference folder exists) and "not-opened" otherwise.
#   enable-in-premiere.sh --targets ID[,ID...] --bundle-path PATH
#       turns the plug-ins on in those hosts. Prints a summary for the user; lines that begin with
#       two spaces are details for the log. Exit 0 when at least one host was turned on, 1 when
#       none could be, 2 when a preference file could not be written.
# The applications folder is $GW_SETUP_ROOT/Applications (GW_SETUP_ROOT defaults to /); the
# preferences are the user's, under $HOME/Library/Preferences/Adobe.
set -u

root="${GW_SETUP_ROOT:-/}"
root="${root%/}"
apps="$root/Applications"
prefs="$HOME/Library/Preferences/Adobe"
surface_id="com.glasswing.controlsurface"

# plist_string FILE KEY: the string value of KEY in an Info.plist.
plist_string() {
  KEY="$2" perl -0777 -ne 'print $1 if /<key>\Q$ENV{KEY}\E<\/key>\s*<string>([^<]*)<\/string>/' "$1" 2>/dev/null
}

# scan: "id|name|state|prefs-folder" for each installed host.
scan() {
  local app name plist identifier version kind major minor folder state
  shopt -s nullglob
  for app in "$apps"/*/*.app; do
    name="$(basename "$(dirname "$app")")"
    [ "$app" = "$apps/$name/$name.app" ] || continue
    case "$name" in *'|'* | *$'\n'*) continue ;; esac
    plist="$app/Contents/Info.plist"
    identifier="$(plist_string "$plist" CFBundleIdentifier)"
    version="$(plist_string "$plist" CFBundleShortVersionString)"
    case "$identifier" in
      com.adobe.PremierePro*) kind=pr folder="Premiere Pro" ;;
      com.adobe.AfterEffects) kind=ae folder="After Effects" ;;
      *) continue ;;
    esac
    [[ "$version" =~ ^([0-9]{2})\.([0-9]{1,2}) ]] || continue
    major="${BASH_REMATCH[1]}" minor="${BASH_REMATCH[2]}"
    folder="$prefs/$folder/$major.$minor"
    state=not-opened
    [ -d "$folder" ] && state=ready
    printf '%s|%s|%s|%s\n' "$kind:$major.$minor" "$name" "$state" "$folder"
  done
}

# replace FILE: moves FILE.new over FILE (written next to it first, so a reader never sees half).
write_file() {
  local file="$1" text="$2" tmp
  tmp="$(mktemp "$file.XXXXXX")" || return 1
  if ! printf '%s' "$text" > "$tmp" || ! mv -f "$tmp" "$file"; then
    rm -f "$tmp"
    return 1
  fi
}

enable_premiere() {
  local folder="$1" file text
  file="$folder/ControlSurface/ControlSurfaceSettings.xml"
  mkdir -p "$folder/ControlSurface" || return 1
  if [ -f "$file" ]; then
    text="$(ID="$surface_id" perl -0777 -pe '
      my $entry = "<ustring>$ENV{ID}</ustring>";
      if (/<key>ActivePluginIDs<\/key>\s*<prop\.list>(.*?)<\/prop\.list>/s) {
        s/(<key>ActivePluginIDs<\/key>\s*<prop\.list>)(.*?)(<\/prop\.list>)/$1$2\t$entry\n$3/s
          unless index($1, $entry) >= 0;
      } elsif (/<key>ActivePluginIDs<\/key>\s*<prop\.list\s*\/>/) {
        s/(<key>ActivePluginIDs<\/key>\s*)<prop\.list\s*\/>/$1<prop.list>\n\t$entry\n<\/prop.list>/;
      } elsif (!s/(<\/PremiereData>)/<key>ActivePluginIDs<\/key>\n<prop.list>\n\t$entry\n<\/prop.list>\n$1/) {
        $_ .= "<key>ActivePluginIDs</key>\n<prop.list>\n\t$entry\n</prop.list>\n";
      }' "$file"; printf x)" || return 1
    text="${text%x}"
  else
    text="<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<PremiereData Version=\"3\">
<key>ActivePluginIDs</key>
<prop.list>
	<ustring>$surface_id</ustring>
</prop.list>
</PremiereData>
"
  fi
  write_file "$file" "$text" && echo "  turned on the control surface in $file"
}

enable_after_effects() {
  local folder="$1" version="$2" bundle="$3" file key text
  file="$folder/Adobe After Effects $version MC Prefs"
  key="$(P="$bundle" perl -e 'my $p = $ENV{P}; utf8::decode($p);
    print join "", map { /[A-Za-z0-9.]/ ? $_ : "_" . ord($_) . "_" } split //, $p')"
  key="TransmitSerializedData${key}0EnabledVideo"
  [ -f "$file" ] || : > "$file" || return 1
  text="$(KEY="$key" perl -0777 -pe '
    s/<TransmitEnabledKey>[^<]*<\/TransmitEnabledKey>/<TransmitEnabledKey>true<\/TransmitEnabledKey>/g
      or $_ .= "<TransmitEnabledKey>true</TransmitEnabledKey>\n";
    s/<\Q$ENV{KEY}\E>[^<]*<\/\Q$ENV{KEY}\E>/<$ENV{KEY}>true<\/$ENV{KEY}>/g
      or $_ .= "<$ENV{KEY}>true</$ENV{KEY}>\n";' "$file"; printf x)" || return 1
  write_file "$file" "${text%x}" && echo "  turned on the transmit plug-in in $file"
}

join_names() {
  local IFS=,
  local text="$*"
  printf '%s' "${text//,/, }"
}

if [ "${1:-}" = "--list" ]; then
  scan | cut -d'|' -f1-3
  exit 0
fi

targets="" bundle=""
while [ $# -gt 0 ]; do
  case "$1" in
    --targets) targets="${2:-}"; shift 2 || break ;;
    --bundle-path) bundle="${2:-}"; shift 2 || break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$targets" ] || [ -z "$bundle" ]; then
  echo "usage: enable-in-premiere.sh --list | --targets IDS --bundle-path PATH" >&2
  exit 2
fi

hosts="$(scan)"
on=() later=() failed=()
IFS=, read -r -a ids <<< "$targets"
for id in "${ids[@]}"; do
  line="$(printf '%s\n' "$hosts" | grep -F -m1 "$id|" || true)"
  if [ -z "$line" ] || [ "${line%%|*}" != "$id" ]; then
    echo "  $id is not installed"
    failed+=("$id")
    continue
  fi
  IFS='|' read -r _ name state folder <<< "$line"
  if [ "$state" != ready ]; then
    later+=("$name")
    continue
  fi
  if [ "${id%%:*}" = pr ]; then
    enable_premiere "$folder" && on+=("$name") || failed+=("$name")
  else
    enable_after_effects "$folder" "${id#*:}" "$bundle" && on+=("$name") || failed+=("$name")
  fi
done

summary=()
[ ${#on[@]} -gt 0 ] && summary+=("Tidescope is turned on in: $(join_names "${on[@]}").")
[ ${#later[@]} -gt 0 ] && summary+=("Not opened yet, so nothing to change: $(join_names "${later[@]}"). Open it once, quit, then open the Tidescope installer again.")
[ ${#failed[@]} -gt 0 ] && summary+=("Could not turn Tidescope on in: $(join_names "${failed[@]}").")
first=1
for line in "${summary[@]}"; do
  [ $first -eq 1 ] || echo
  echo "$line"
  first=0
done
[ ${#failed[@]} -gt 0 ] && [ ${#on[@]} -eq 0 ] && [ ${#later[@]} -eq 0 ] && exit 2
[ ${#on[@]} -gt 0 ] && exit 0
exit 1
