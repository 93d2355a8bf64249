#!/usr/bin/env bash
# The winget manifest check that the Windows build runs: a manifest made for
# an installer passes, and each way a manifest can stop naming that
# installer, that version or a silent per-user install fails with its reason.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
tool=$repo/scripts/winget-manifest-windows.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

installer=$work/gamvex-1.2-win64.exe
head -c 4096 /dev/urandom >"$installer"
"$tool" make "$installer" 1.2 "$work/made"
if "$tool" check "$installer" 1.2 "$work/made" 2>"$work/err"; then
    echo "ok   a manifest made for the installer passes"
else
    echo "FAIL a manifest made for the installer: $(cat "$work/err")"
    failed=1
fi

# expect_refused WHAT EXPECTED-WORDS EDIT...: the made manifests, edited by the
# sed expression EDIT in the file it names (FILE=EXPR), must fail with WORDS.
expect_refused() {
    local what=$1 words=$2 edit file expression
    shift 2
    rm -rf "$work/edited"
    cp -r "$work/made" "$work/edited"
    for edit in "$@"; do
        file=${edit%%=*} expression=${edit#*=}
        if [ "$expression" = DELETE ]; then rm "$work/edited/$file"; else sed -i "$expression" "$work/edited/$file"; fi
    done
    if "$tool" check "$installer" 1.2 "$work/edited" 2>"$work/err"; then
        echo "FAIL $what: passed"
        failed=1
    elif grep -q -- "$words" "$work/err"; then
        echo "ok   $what: refused ($(head -1 "$work/err"))"
    else
        echo "FAIL $what: refused for another reason: $(cat "$work/err")"
        failed=1
    fi
}
I=Gamvex.Gamvex.installer.yaml
expect_refused "an older version in the locale manifest" "PackageVersion '1.1'" \
    "Gamvex.Gamvex.locale.en-US.yaml=s/^PackageVersion: .*/PackageVersion: 1.1/"
expect_refused "another installer's checksum" "InstallerSha256" "$I=s/InstallerSha256: .*/InstallerSha256: $(printf "%064d" 0)/"
expect_refused "a machine-wide install" "not installed per user" "$I=s/^Scope: user/Scope: machine/"
expect_refused "another installer type" "not a nullsoft installer" "$I=s/nullsoft/inno/"
expect_refused "another silent switch" "silent switch" "$I=s|  Silent: /S|  Silent: /quiet|"
expect_refused "a placeholder left" "left unfilled" "$I=s|InstallerUrl: .*|InstallerUrl: @INSTALLER_URL@|"
expect_refused "another package" "PackageIdentifier" "Gamvex.Gamvex.yaml=s/^PackageIdentifier: .*/PackageIdentifier: Other.Gamvex/"
expect_refused "no installer manifest" "no installer manifest" "$I=DELETE"

# A different installer of the same version is not the one the manifest names.
head -c 4096 /dev/urandom >"$work/other.exe"
if "$tool" check "$work/other.exe" 1.2 "$work/made" 2>/dev/null; then
    echo "FAIL a manifest passes for an installer it was not made for"
    failed=1
else
    echo "ok   a manifest made for one installer fails for another"
fi
[ "$failed" = 0 ] && echo "wingetmanifest.sh: PASSED" || { echo "wingetmanifest.sh: FAILED"; exit 1; }
