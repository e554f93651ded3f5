#!/bin/bash
# Puts the three plug-ins in the shared Adobe plug-in folders. Run as root by the installer's root
# script, from the verified copy of the installer:
#   install-plugins.sh PLUGINS [ROOT]
# PLUGINS holds Glasswing.bundle, GlasswingAE.plugin and GlasswingCtrl.bundle; ROOT (default /)
# is the system root they go under. Each bundle is copied next to its place first and then moved
# in, so a host never loads half a bundle. Prints what it did; exits non-zero on any failure
# (nothing is replaced unless all three are there).
set -eu

plugins="${1:?usage: install-plugins.sh PLUGINS [ROOT]}"
root="${2:-/}"
root="${root%/}"
common="$root/Library/Application Support/Adobe/Common/Plug-ins"

names=(Glasswing.bundle GlasswingAE.plugin GlasswingCtrl.bundle)
places=("$common/7.0/MediaCore" "$common/7.0/MediaCore" "$common/ControlSurface")

for name in "${names[@]}"; do
  if [ ! -d "$plugins/$name" ] || [ -L "$plugins/$name" ]; then
    echo "The installer has no $name; nothing was changed." >&2
    exit 4
  fi
done

for i in "${!names[@]}"; do
  name="${names[$i]}" place="${places[$i]}"
  mkdir -p "$place"
  work="$(mktemp -d "$place/.$name.XXXXXX")"
  cp -R -- "$plugins/$name" "$work/$name"
  chmod -R u+rwX,go+rX,go-w "$work/$name"
  if [ -e "$place/$name" ] || [ -L "$place/$name" ]; then
    mv -- "$place/$name" "$work/previous"
  fi
  mv -- "$work/$name" "$place/$name"
  rm -rf -- "$work"
  echo "installed $name in $place"
done
