# The rpm packages, made from the Debian package's tree, and the dnf
# repository of them, both signed with MORLO_RELEASE_KEY.

# rpm's names of the Debian architectures.
declare -A rpm_arch=([amd64]=x86_64 [arm64]=aarch64)
rpm_key_file=RPM-GPG-KEY-morloctl
# The payload compression of each of MORLO_DEB_COMPRESSOR's names: the same
# setting packs both packages. The rpm of every system the README names
# reads xz, the default (Amazon Linux 2's has no zstd).
declare -A rpm_payload=([xz]=w6.xzdio [gzip]=w6.gzdio [zstd]=w12.zstdio [none]=w0.ufdio)

# rpm_tools DIR COMMAND...: runs one of rpm's tools with a home of its own
# in DIR, so that no ~/.rpmmacros of whoever makes the release changes the
# package; gpg keeps the GnuPG home it had.
rpm_tools() {
  local dir=$1 gnupg=${GNUPGHOME:-$HOME/.gnupg}; shift
  mkdir -p "$dir"
  HOME=$dir GNUPGHOME=$gnupg "$@"
}

# rpm_package PLATFORM TREE VERSION OUT WHEN: writes
# morloctl-VERSION-1.ARCH.rpm into OUT from TREE, the Debian package's tree
# of the build, and signs it with MORLO_RELEASE_KEY when that is set.
rpm_package() {
  local platform=$1 tree=$2 version=$3 out=$4 when=$5
  local arch=${rpm_arch[${platform#*-}]}
  local name=morloctl-$version-1.$arch.rpm
  local compressor=${MORLO_DEB_COMPRESSOR:-xz}
  local payload=${rpm_payload[$compressor]:-}
  [[ -n $payload ]] || { release_error "MORLO_DEB_COMPRESSOR=$compressor: rpm packs ${!rpm_payload[*]}"; exit 1; }
  if [[ ! $version =~ ^[0-9A-Za-z._+~^]+$ ]]; then
    release_error "the version $version is no rpm version (a hyphen or another sign rpm does not allow)"
    exit 1
  fi
  step "packing $name ($compressor)"
  local dir=$pkgtmp/$platform.rpm
  mkdir -p "$dir"
  sed -e "s/@VERSION@/$version/g" -e "s/@DAY@/$(LC_ALL=C date -u -d "@$when" '+%a %b %d %Y')/" \
    "$root/packaging/morloctl.spec.in" >"$dir/morloctl.spec"
  if ! rpm_tools "$dir/home" rpmbuild -bb --quiet --target "$arch-linux" \
    --define "_topdir $dir/top" --define "_rpmdir $dir/rpms" --define '_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm' \
    --define "_binary_payload $payload" --define "deb_tree $tree" "$dir/morloctl.spec" >"$dir/rpmbuild.log" 2>&1; then
    release_error "rpmbuild could not pack $name:"
    cat "$dir/rpmbuild.log" >&2
    exit 1
  fi
  if [[ -n ${MORLO_RELEASE_KEY:-} ]]; then
    local key; key=$(release_key_fingerprint "the rpm packages") || exit 1
    rpm_sign "$key" "$dir/rpms/$name" "$dir/home"
  fi
  mv "$dir/rpms/$name" "$out/$name"
}

# rpm_sign KEY RPM HOME: signs the package's header with the release key
# KEY, at the time gpg_signing_time gives (scripts/release.d/signing.bash):
# the same signature on each run.
rpm_sign() {
  local key=$1 rpm=$2 home=$3
  local at; at=$(gpg_signing_time "$key")
  step "signing ${rpm##*/} with the key $key"
  if ! rpm_tools "$home" rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_name $key" \
    --define "_gpg_digest_algo sha512" --define "_gpg_sign_cmd_extra_args --batch --faked-system-time $at!" \
    "$rpm" >"$home/rpmsign.log" 2>&1; then
    release_error "rpmsign could not sign with the key $key:"
    grep -v 'faked system time' "$home/rpmsign.log" >&2
    exit 1
  fi
}

# rpm_signed_by KEYFILE RPM DB: whether RPM carries a signature that the
# public key in KEYFILE verifies (DB, a scratch rpm database, holds it).
rpm_signed_by() {
  local keyfile=$1 rpm=$2 db=$3
  if [[ ! -d $db ]]; then
    mkdir -p "$db"
    rpm_tools "$db/home" rpmkeys --dbpath "$db" --import "$keyfile" >/dev/null 2>&1 || return 1
  fi
  rpm_tools "$db/home" rpmkeys --dbpath "$db" --checksig -- "$rpm" 2>/dev/null | grep -q ' signatures OK$'
}

# rpm_repository REPO RPM...: copies the packages into REPO, writes the
# metadata of all the packages it holds (createrepo_c), signs it with
# MORLO_RELEASE_KEY and puts the public key and a .repo file for dnf beside
# it. A package in REPO is never replaced by other contents: dnf would
# refuse the version users may have installed already.
rpm_repository() {
  local repo=$1; shift
  local key; key=$(release_key_fingerprint "the dnf repository") || exit 1
  # Checked before anything is written, against the key itself.
  rpmcheck=$(mktemp -d)
  trap 'rm -rf "$rpmcheck"' EXIT
  gpg --batch --armor --export --export-options export-minimal "$key" >"$rpmcheck/$rpm_key_file" 2>/dev/null
  local rpm name names=()
  for rpm in "$@"; do
    if ! name=$(rpm_tools "$rpmcheck/home" rpm -qp --nosignature --qf '%{NAME}' -- "$rpm" 2>/dev/null) ||
      [[ -z $name ]]; then
      release_error "$rpm is no rpm package"
      exit 1
    fi
    if ! rpm_signed_by "$rpmcheck/$rpm_key_file" "$rpm" "$rpmcheck/db"; then
      release_error "$rpm is not signed by the key $key; dnf would refuse it"
      exit 1
    fi
    if [[ -e $repo/${rpm##*/} ]] && ! cmp -s "$rpm" "$repo/${rpm##*/}"; then
      release_error "$repo/${rpm##*/} is in the dnf repository already, with other contents; a new build needs a new version"
      exit 1
    fi
    names+=("${rpm##*/}")
  done
  umask 022
  local fresh=; [[ -e $repo ]] || fresh=1
  mkdir -p "$repo"
  repo=$(cd "$repo" && pwd)
  rpmtmp=$(mktemp -d "$repo/.release.XXXXXX")
  # What an exit before the end takes back: a repository made for nothing,
  # or the packages added to one.
  rpm_undo=("$rpmcheck" "$rpmtmp")
  if [[ -n $fresh ]]; then rpm_undo+=("$repo"); fi
  trap 'rm -rf "${rpm_undo[@]}"' EXIT

  step "adding ${names[*]} to the dnf repository $repo"
  for rpm in "$@"; do
    name=${rpm##*/}
    [[ ! -e $repo/$name ]] || continue
    rpm_undo+=("$repo/$name")
    # Through a temporary name: a package in the repository is whole or
    # absent. Dated by its build: createrepo_c lists the file's time.
    cp "$rpm" "$rpmtmp/package"
    touch -d "@$(rpm_tools "$rpmcheck/home" rpm -qp --nosignature --qf '%{BUILDTIME}' -- "$rpm")" "$rpmtmp/package"
    mv "$rpmtmp/package" "$repo/$name"
  done

  step "indexing the packages (createrepo_c)"
  local when; when=$(epoch)
  # The commit's time as the revision and every file's time, one worker,
  # and no sqlite databases (dnf reads the XML files; the databases' bytes
  # vary).
  if ! createrepo_c --quiet --workers 1 --no-database --revision "$when" --set-timestamp-to-revision \
    --outputdir "$rpmtmp" "$repo" >"$rpmcheck/createrepo.log" 2>&1; then
    release_error "createrepo_c could not index $repo:"
    cat "$rpmcheck/createrepo.log" >&2
    exit 1
  fi

  step "signing repomd.xml with the key $key"
  gpg_sign "$key" --detach-sign "$rpmtmp/repodata/repomd.xml" "$rpmtmp/repodata/repomd.xml.asc" || exit 1
  cp "$rpmcheck/$rpm_key_file" "$root/packaging/morloctl.repo" "$rpmtmp/"

  # The new metadata takes the old one's place only when all is written.
  rm -rf "$repo/repodata"
  mv "$rpmtmp/repodata" "$repo/repodata"
  mv "$rpmtmp/$rpm_key_file" "$rpmtmp/morloctl.repo" "$repo/"
  rm -rf "$rpmtmp" "$rpmcheck"
  rpm_undo=()
  step ""
}

# rpm_dist OUT: the dnf repository OUT/rpm of the release's packages in OUT,
# when there is a key to sign it with.
rpm_dist() {
  local out=$1
  if [[ -z ${MORLO_RELEASE_KEY:-} ]]; then
    echo "release: no dnf repository made (MORLO_RELEASE_KEY is not set: it names the GnuPG key that signs one and its packages)" >&2
    return
  fi
  rpm_repository "$out/rpm" "$out"/morloctl-*.rpm
}
