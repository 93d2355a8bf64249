#!/usr/bin/env bash
# The winget manifest of a built installer, and its check.
#
#   scripts/winget-manifest-windows.sh make INSTALLER VERSION OUT_DIR [URL]
#       fills packaging/winget/*.yaml.in into OUT_DIR: VERSION, the installer's
#       SHA-256 and its download address (URL, default the project's download
#       folder, a placeholder until releases are published there)
#   scripts/winget-manifest-windows.sh check INSTALLER VERSION OUT_DIR
#       fails unless every manifest in OUT_DIR names VERSION and one package,
#       the installer manifest names INSTALLER's SHA-256, a per-user nullsoft
#       installer and /S, and nothing is left unfilled
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
templates=$repo/packaging/winget

usage() {
    echo "usage: $0 make|check INSTALLER VERSION OUT_DIR [URL]" >&2
    exit 2
}
[ $# -ge 4 ] || usage
action=$1 installer=$2 version=$3 out=$4
[ -f "$installer" ] || { echo "winget manifest: no installer at $installer" >&2; exit 1; }
checksum=$(sha256sum "$installer" | cut -d' ' -f1 | tr 'a-f' 'A-F')

case $action in
make)
    url=${5:-https://gamvex.org/download/gamvex-$version-win64.exe}
    mkdir -p "$out"
    rm -f "$out"/*.yaml
    for template in "$templates"/*.yaml.in; do
        sed -e "s|@VERSION@|$version|g" -e "s|@INSTALLER_URL@|$url|g" -e "s|@INSTALLER_SHA256@|$checksum|g" \
            "$template" >"$out/$(basename "$template" .in)"
    done
    ;;
check)
    problems=()
    # field FILE NAME: the value of a top-level or list-item "NAME: value".
    field() { sed -n "s/^[ -]*$2: *//p" "$1" | tr -d '\r'; }
    manifests=("$out"/*.yaml)
    [ -f "${manifests[0]}" ] || problems+=("no manifests in $out")
    installer_manifest=""
    for manifest in "${manifests[@]}"; do
        [ -f "$manifest" ] || continue
        name=$(basename "$manifest")
        [ "$(field "$manifest" PackageVersion)" = "$version" ] ||
            problems+=("$name: PackageVersion '$(field "$manifest" PackageVersion)', the build is $version")
        [ "$(field "$manifest" PackageIdentifier)" = Gamvex.Gamvex ] ||
            problems+=("$name: PackageIdentifier '$(field "$manifest" PackageIdentifier)'")
        ! grep -q '@[A-Z_0-9]*@' "$manifest" || problems+=("$name: left unfilled: $(grep -o '@[A-Z_0-9]*@' "$manifest" | head -1)")
        [ "$(field "$manifest" ManifestType)" = installer ] && installer_manifest=$manifest
    done
    if [ -z "$installer_manifest" ]; then
        problems+=("no installer manifest in $out")
    else
        name=$(basename "$installer_manifest")
        named=$(field "$installer_manifest" InstallerSha256)
        [ "${named^^}" = "$checksum" ] ||
            problems+=("$name: InstallerSha256 $named, the installer's is $checksum")
        [ "$(field "$installer_manifest" InstallerType)" = nullsoft ] || problems+=("$name: not a nullsoft installer")
        [ "$(field "$installer_manifest" Scope)" = user ] || problems+=("$name: not installed per user")
        [ "$(field "$installer_manifest" Silent)" = /S ] || problems+=("$name: the silent switch is not /S")
        [[ "$(field "$installer_manifest" InstallerUrl)" == https://* ]] || problems+=("$name: no https installer URL")
    fi
    if [ ${#problems[@]} -gt 0 ]; then
        printf 'winget manifest: %s\n' "${problems[@]}" >&2
        exit 1
    fi
    ;;
*) usage ;;
esac
