# The bill of materials: an SPDX 2.3 document per build, beside it as
# morloctl.spdx.json, that names the build (its version, license and digest)
# and each Debian source package linked into it, from the same table as
# Static-Built-Using and the notices ($pkgtmp/<platform>.sources).

# SPDX ids of the DEP-5 license names the copyright files of those packages
# use, each checked against its text there: "<source>/<name>" (lower case)
# for one package's text, "*/<name>" for the names whose text is the
# standard one wherever it occurs. A name not here becomes
# LicenseRef-<source>-<name>, with its text from the copyright file.
declare -A sbom_spdx_ids=(
  ['*/apache-2.0']=Apache-2.0 ['*/artistic']=Artistic-1.0-Perl ['*/bsl-1.0']=BSL-1.0 ['*/expat']=MIT
  ['*/gpl-1+']=GPL-1.0-or-later ['*/gpl-2+']=GPL-2.0-or-later ['*/gpl-3']=GPL-3.0-only ['*/gpl-3+']=GPL-3.0-or-later
  ['*/isc']=ISC ['*/lgpl-2+']=LGPL-2.0-or-later ['*/lgpl-2.1+']=LGPL-2.1-or-later ['*/mit']=MIT ['*/zlib']=Zlib
  ['*/zpl-2.1']=ZPL-2.1
  ['boost1.74/bsd2']=BSD-2-Clause ['boost1.74/bsd3_deshaw']=BSD-3-Clause ['boost1.74/bsd3_google']=BSD-3-Clause
  ['grpc/bsd-3-clause']=BSD-3-Clause
  ['jemalloc/bsd-2-clause']=BSD-2-Clause ['jemalloc/bsd-3-clause']=BSD-3-Clause
  ['jemalloc/bsd-3-clause-google']=BSD-3-Clause ['jemalloc/bsd-3-clause-hiroshima-university']=BSD-3-Clause
  ['mingw-w64/bsd-2-clause-netbsd']=BSD-2-Clause ['mingw-w64/bsd-3-clause']=BSD-3-Clause
  ['mingw-w64/bsd-3-clause-mingw-w64']=BSD-3-Clause
  ['nlohmann-json3/u-of-i-bsd-like']=NCSA
  ['protobuf/bsd-3-clause']=BSD-3-Clause ['protobuf/bsd-3-clause~google']=BSD-3-Clause
  ['re2/apache-2.0 with llvm exception']='Apache-2.0 WITH LLVM-exception' ['re2/bsd-3-google']=BSD-3-Clause
)
# The copyright files that are not machine-readable, read by hand: the
# licenses of the parts of each package that the builds link, for the file
# of that SHA-256 digest (a changed file is to be read again: until then it
# stands as a LicenseRef with its whole text), and why.
declare -A sbom_checked=(
  [c-ares/a7bb031e8e32d65f76e35ba7a8801a5eae1369b5fd2eded44abe67ef13359a6d]='ISC AND MIT'
  [gcc-12/da8191658b3452ce9caf31638ba61dab31a38c619fa39df119812e050f592fd3]='GPL-3.0-or-later WITH GCC-exception-3.1'
  [gcc-12-cross/da8191658b3452ce9caf31638ba61dab31a38c619fa39df119812e050f592fd3]='GPL-3.0-or-later WITH GCC-exception-3.1'
  [gcc-mingw-w64/a481f772f7a53335f13b32c6c54eb1c8577ce97704edd3757ab7ed4287a8e96a]='GPL-3.0-or-later WITH GCC-exception-3.1'
  [glibc/40c7e1f2118531f038ca22999bd976901254e1bc5cd1b0f0211bdd064c599987]='LGPL-2.1-or-later AND LicenseRef-glibc-copyright-file'
)
declare -A sbom_checked_why=(
  [c-ares]='the library is MIT-licensed, the files it took from BIND are under the ISC license; the build scripts and the packaging, which the file also names, are not linked in'
  [gcc-12]='the runtime libraries linked in (libgcc, libstdc++, libatomic) are GPL-3.0-or-later with version 3.1 of the GCC Runtime Library Exception'
  [gcc-12-cross]='the runtime libraries linked in (libgcc, libstdc++, libatomic) are GPL-3.0-or-later with version 3.1 of the GCC Runtime Library Exception'
  [gcc-mingw-w64]='the runtime libraries linked in (libgcc, libstdc++) are GPL-3.0-or-later with version 3.1 of the GCC Runtime Library Exception'
  [glibc]='most of the library is LGPL-2.1-or-later; the licenses of its portions from 4.4BSD, BIND, Sun RPC, libidn, fdlibm and others are those of the whole copyright file, LicenseRef-glibc-copyright-file'
)
# The cross compilers' targets, as the notes on the cross-built sources name them.
declare -A sbom_target=([windows-amd64]=x86_64-w64-mingw32 [windows-386]=i686-w64-mingw32)

# sbom_ref_id SOURCE NAME: the LicenseRef of a license no SPDX id stands for.
sbom_ref_id() {
  local id="$1-$2"
  echo "LicenseRef-${id//[^A-Za-z0-9.-]/-}"
}

# sbom_dep5_licenses FILE: the License of each Files paragraph of a
# machine-readable copyright file, but those of Debian's packaging alone
# (debian/*), which no build links.
sbom_dep5_licenses() {
  awk '
    BEGIN { RS = ""; FS = "\n" }
    {
      files = ""; license = ""; field = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^[ \t]/) { if (field == "files") files = files " " $i; continue }
        field = tolower(substr($i, 1, index($i, ":") - 1))
        value = substr($i, index($i, ":") + 1)
        sub(/^[ \t]+/, "", value); sub(/[ \t]+$/, "", value)
        if (field == "files") files = value
        if (field == "license") license = value
      }
      if (files == "" || license == "") next
      n = split(files, patterns, /[ \t]+/); packaging = 1
      for (i = 1; i <= n; i++) if (patterns[i] != "" && patterns[i] !~ /^debian\//) packaging = 0
      if (!packaging) print license
    }' "$1" | LC_ALL=C sort -u
}

# sbom_license_text NAME FILE...: the text of the DEP-5 license NAME, from
# the first of the copyright files that has it (a License paragraph of its
# own, or a Files paragraph's), without the indentation.
sbom_license_text() {
  local name=$1; shift
  local file
  for file in "$@"; do
    local text
    text=$(awk -v name="$name" '
      BEGIN { RS = ""; FS = "\n" }
      {
        for (i = 1; i <= NF; i++) {
          if (tolower($i) !~ /^license:/) continue
          value = substr($i, 9); sub(/^[ \t]+/, "", value); sub(/[ \t]+$/, "", value)
          if (tolower(value) != tolower(name)) continue
          body = ""
          for (j = i + 1; j <= NF && $j ~ /^[ \t]/; j++) {
            line = $j; sub(/^[ \t]/, "", line)
            if (line ~ /^[ \t]*\.[ \t]*$/) line = ""
            body = body line "\n"
          }
          if (body != "") { printf "%s", body; exit }
        }
      }' "$file")
    if [[ -n $text ]]; then printf '%s\n' "$text"; return; fi
  done
}

# sbom_licenses SOURCE FILE...: the license expression of a source package
# from its copyright files, on the first line, then "<LicenseRef><TAB><name>"
# for each LicenseRef it holds, the name being the DEP-5 one, or "" for the
# whole text of the copyright file.
sbom_licenses() {
  local source=$1; shift
  local file terms=() refs=()
  for file in "$@"; do
    if head -1 "$file" | grep -q '^Format:'; then
      local license
      while IFS= read -r license; do
        local lower=${license,,} atoms=() op=AND
        if [[ -n ${sbom_spdx_ids[$source/$lower]:-} || -n ${sbom_spdx_ids[*/$lower]:-} ]]; then
          atoms=("$license")
        elif [[ $lower == *' or '* && $lower != *' and '* ]]; then
          op=OR
          mapfile -t atoms < <(sed 's/ [oO][rR] /\n/g' <<<"$license")
        elif [[ $lower == *' and '* && $lower != *' or '* ]]; then
          mapfile -t atoms < <(sed 's/ [aA][nN][dD] /\n/g' <<<"$license")
        else
          atoms=("$license")
        fi
        local atom ids=()
        for atom in "${atoms[@]}"; do
          local id=${sbom_spdx_ids[$source/${atom,,}]:-${sbom_spdx_ids[*/${atom,,}]:-}}
          if [[ -z $id ]]; then
            id=$(sbom_ref_id "$source" "$atom")
            refs+=("$id"$'\t'"$atom")
          fi
          ids+=("$id")
        done
        if [[ $op == OR ]]; then
          local alternatives; alternatives=$(printf '%s\n' "${ids[@]}" | LC_ALL=C sort -u | sed ':a;N;s/\n/ OR /;ta')
          terms+=("($alternatives)")
        else
          terms+=("${ids[@]}")
        fi
      done < <(sbom_dep5_licenses "$file")
    else
      local digest; digest=$(sha256sum "$file" | cut -d' ' -f1)
      local checked=${sbom_checked[$source/$digest]:-}
      if [[ -z $checked ]]; then
        echo "release: the copyright file of $source ($file) is not the one whose licenses were read by hand (SHA-256 $digest): it stands as a whole in the bill of materials; read it and update sbom_checked in scripts/release.d/sbom.bash" >&2
        checked=$(sbom_ref_id "$source" copyright-file)
      fi
      mapfile -t -O "${#terms[@]}" terms < <(sed 's/ AND /\n/g' <<<"$checked")
    fi
  done
  local term
  for term in "${terms[@]}"; do
    [[ $term != "$(sbom_ref_id "$source" copyright-file)" ]] || refs+=("$term"$'\t')
  done
  printf '%s\n' "${terms[@]}" | LC_ALL=C sort -u | sed ':a;N;s/\n/ AND /;ta'
  ((${#refs[@]} == 0)) || printf '%s\n' "${refs[@]}" | LC_ALL=C sort -u
}

# write_sbom PLATFORM OUT VERSION: OUT/morloctl/PLATFORM/morloctl.spdx.json
# for the build laid out there.
write_sbom() {
  local platform=$1 out=$2 version=$3
  step "writing the $platform build's bill of materials (SPDX)"
  local dir=$out/morloctl/$platform work=$pkgtmp/$platform.sbom
  mkdir -p "$work"
  local digest; digest=$(sha256sum "$dir/morloctl" | cut -d' ' -f1)
  local head=$root/packaging/copyright
  [[ $platform != windows-* ]] || head=$root/packaging/windows/copyright
  local distro; distro=$(. /etc/os-release && echo "$ID-$VERSION_ID")

  # The program's license is the first of its copyright file, whose first
  # paragraph is the license itself; the rest says where the libraries'
  # notices are.
  local own; own=$(awk '/^License:/ { print $2; exit }' "$head")
  sbom_license_text "$own" "$head" | awk '/^$/ { exit } { print }' >"$work/own.txt"
  local homepage; homepage=$(sed -n 's/^Homepage: //p' "$root/packaging/control")
  local maintainer; maintainer=$(sed -n 's/^Maintainer: .*<\(.*\)>$/\1/p' "$root/packaging/control")

  # One jq for the whole document (each start of jq costs more than all
  # the rest): a record of 8 fields per library and per LicenseRef, each
  # LicenseRef's text in a file of its own.
  local records=() texts_of=() n=0 source
  # shellcheck disable=SC2013 # source package names have no spaces
  for source in $(cut -f1 "$pkgtmp/$platform.sources" | LC_ALL=C sort -u); do
    local version_of packages=() texts=()
    version_of=$(awk -F'\t' -v s="$source" '$1 == s { print $2; exit }' "$pkgtmp/$platform.sources")
    mapfile -t packages < <(awk -F'\t' -v s="$source" '$1 == s && $3 != "" { print $3 }' "$pkgtmp/$platform.sources")
    mapfile -t texts < <(awk -F'\t' -v s="$source" '$1 == s { print $4 }' "$pkgtmp/$platform.sources" | LC_ALL=C sort -u)
    local licenses expression
    licenses=$(sbom_licenses "$source" "${texts[@]}") || return 1
    expression=$(head -1 <<<"$licenses")
    local ref name
    while IFS=$'\t' read -r ref name; do
      [[ -n $ref ]] || continue
      n=$((n + 1))
      if [[ -n $name ]]; then
        sbom_license_text "$name" "${texts[@]}" >"$work/text$n"
        [[ -s $work/text$n ]] || echo "The Debian copyright file of $source names this license without its text." >"$work/text$n"
      else
        cat "${texts[0]}" >"$work/text$n"
        name="the copyright file of $source"
      fi
      texts_of+=(--rawfile "text$n" "$work/text$n")
      records+=(ref "$ref" "$name" "From the Debian copyright file of the source package $source." "text$n" '' '' '')
    done < <(tail -n +2 <<<"$licenses")
    local where why info
    if ((${#packages[@]})); then
      where="${texts[*]}"
      local s=''; ((${#packages[@]} == 1)) || s=s
      info="Linked in from the Debian package$s ${packages[*]}, version $version_of of the source package $source."
    else
      where="the source package's debian/copyright"
      info="Cross-built for ${sbom_target[$platform]} from version $version_of of the Debian source package $source."
    fi
    if head -1 "${texts[0]}" | grep -q '^Format:'; then
      why="The licenses that $where names for the files of the source package, but for those of Debian's packaging (debian/*)."
    elif [[ -n ${sbom_checked_why[$source]:-} && $expression != "$(sbom_ref_id "$source" copyright-file)" ]]; then
      why="Read by hand from $where, which is not machine-readable: ${sbom_checked_why[$source]}."
    else
      why="The whole text of $where, which is not machine-readable."
    fi
    records+=(package "SPDXRef-Package-${source//[^A-Za-z0-9.-]/-}" "$source" "$version_of" "$expression" "$why" "$info" '')
  done

  local when=$SOURCE_DATE_EPOCH
  jq -n --arg platform "$platform" --arg version "$version" --arg digest "$digest" --arg distro "$distro" \
    --arg created "$(date -u -d "@$when" +%Y-%m-%dT%H:%M:%SZ)" --arg year "$(date -u -d "@$when" +%Y)" \
    --arg own "$own" --rawfile owntext "$work/own.txt" --arg homepage "$homepage" --arg maintainer "$maintainer" \
    "${texts_of[@]}" '
    # A name or version in a package URL: percent-encoded, but for the epoch'"'"'s ":".
    def purl: @uri | gsub("%3A"; ":");
    ($ARGS.positional | [range(0; length; 8) as $i | .[$i:$i + 8]]) as $records
    | [$records[] | select(.[0] == "package") | {
        SPDXID: .[1], name: .[2], versionInfo: .[3], supplier: "Organization: Debian",
        downloadLocation: "NOASSERTION", filesAnalyzed: false, sourceInfo: .[6],
        licenseConcluded: .[4], licenseDeclared: .[4], licenseComments: .[5], copyrightText: "NOASSERTION",
        externalRefs: [{referenceCategory: "PACKAGE-MANAGER", referenceType: "purl",
                        referenceLocator: "pkg:deb/debian/\(.[2] | purl)@\(.[3] | purl)?arch=source&distro=\($distro)"}],
        primaryPackagePurpose: "LIBRARY"}] as $packages
    | ($platform | split("-")) as [$os, $arch]
    | {
      spdxVersion: "SPDX-2.3", dataLicense: "CC0-1.0", SPDXID: "SPDXRef-DOCUMENT", name: "morloctl-\($version)-\($platform)",
      documentNamespace: "\($homepage)/spdx/morloctl/\($version)/\($platform)/\($digest)",
      creationInfo: {created: $created, creators: ["Organization: Norvek", "Tool: morloctl-release-\($version)"]},
      packages: ([{
        SPDXID: "SPDXRef-Package-morloctl", name: "morloctl", versionInfo: $version, packageFileName: "morloctl",
        supplier: "Organization: Norvek (\($maintainer))", originator: "Organization: Norvek",
        downloadLocation: "NOASSERTION", homepage: $homepage, filesAnalyzed: false,
        checksums: [{algorithm: "SHA256", checksumValue: $digest}],
        licenseConcluded: "LicenseRef-\($own)", licenseDeclared: "LicenseRef-\($own)", copyrightText: "\($year) Norvek",
        externalRefs: [{referenceCategory: "PACKAGE-MANAGER", referenceType: "purl",
                        referenceLocator: "pkg:generic/norvek/morloctl@\($version | purl)?arch=\($arch)&os=\($os)"}],
        primaryPackagePurpose: "APPLICATION"
      }] + $packages),
      relationships: ([{spdxElementId: "SPDXRef-DOCUMENT", relationshipType: "DESCRIBES",
                        relatedSpdxElement: "SPDXRef-Package-morloctl"}]
                      + [$packages[] | {spdxElementId: "SPDXRef-Package-morloctl", relationshipType: "STATIC_LINK",
                                        relatedSpdxElement: .SPDXID}]),
      hasExtractedLicensingInfos: ([{licenseId: "LicenseRef-\($own)", name: $own, extractedText: $owntext,
                                     comment: "The license of morloctl, from its copyright file."}]
                                   + [$records[] | select(.[0] == "ref")
                                      | {licenseId: .[1], name: .[2], extractedText: $ARGS.named[.[4]], comment: .[3]}]
                                   | unique_by(.licenseId))
    }' --args "${records[@]}" >"$dir/morloctl.spdx.json"
  chmod 0644 "$dir/morloctl.spdx.json"
}
