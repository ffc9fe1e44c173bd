#!/usr/bin/env bash
# Builds lumaset's sample CD and sample machine:
#   <sample>/cd/DATA/*.zip               the nine screen-saver archives (drive D:)
#   <sample>/lumaset/c/WINDOWS/quillow.ini  the settings file (drive C:)
#   <sample>/lumaset/c/SAVERS/           the extract folder
#   <sample>/run-lumaset                 starts lumaset on them
# Usage: make-sample-cd.sh <sample-dir> <lumaset-program> <password>
set -euo pipefail
sample=$1
program=$2
password=$3
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$sample/cd" "$sample/lumaset"
mkdir -p "$sample/cd/DATA" "$sample/lumaset/c/WINDOWS" "$sample/lumaset/c/SAVERS"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# archive  setup program  title
while read -r archive setup title; do
  dir="$work/$archive"
  mkdir -p "$dir"
  sed -e "s/@TITLE@/$title/g" -e "s/@SETUP@/$setup/g" "$here/setup-template.sh" > "$dir/$setup"
  printf '%s screen saver\r\n\r\nRun %s to install it.\r\n' "$title" "$setup" > "$dir/readme.txt"
  # The saver's picture data: a repetitive block that compresses well.
  for i in $(seq 1 200); do printf '%s frame %04d\n' "$title" "$i"; done > "$dir/${setup%set.exe}.scr"
  touch -d "2004-05-06 07:08:10" "$dir"/*
  (cd "$dir" && zip -q -X "$sample/cd/DATA/$archive" "$setup" readme.txt "${setup%set.exe}.scr")
  # Encrypted with seeded headers: the same CD every time.
  python3 "$here/../zip-encrypt.py" "$sample/cd/DATA/$archive" "$password"
done <<'LIST'
fireplc.zip fireset.exe Cosy Fireplace
starry.zip starset.exe Starry Night
aquarium.zip aquaset.exe Aquarium
snowfall.zip snowset.exe Falling Snow
leaves.zip leafset.exe Autumn Leaves
kittens.zip kitset.exe Kitten Parade
rainwin.zip rainset.exe Rainy Window
lighthse.zip lightset.exe Lighthouse
birds.zip birdset.exe Garden Birds
LIST

printf '[Z]\r\nCDpath=D:\\DATA\r\nExtractPath=C:\\SAVERS\\\r\n' > "$sample/lumaset/c/WINDOWS/quillow.ini"
printf '; Platform settings of the lumaset sample.\n[lumaset]\n; Password=the archive password (this is the default)\n' \
  > "$sample/lumaset/winhost.ini"

cat > "$sample/run-lumaset" <<RUN
#!/usr/bin/env bash
# Starts lumaset on the sample CD (D:) and the sample machine (C:); what the
# environment already sets wins.
export WINHOST_DRIVE_C="\${WINHOST_DRIVE_C:-$sample/lumaset/c}"
export WINHOST_DRIVE_D="\${WINHOST_DRIVE_D:-$sample/cd}"
export WINHOST_WINDOWS_DIR="\${WINHOST_WINDOWS_DIR:-C:\\\\WINDOWS}"
export WINHOST_CONFIG="\${WINHOST_CONFIG:-$sample/lumaset/winhost.ini}"
exec "$program" "\$@"
RUN
chmod +x "$sample/run-lumaset"
