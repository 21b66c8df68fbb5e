# Signatures of the release: the statement beside each build that the
# self-update checks (Ed25519, MORLO_UPDATE_SIGNING_KEY, a PEM file of the
# secret key), and the GnuPG signatures of the release key MORLO_RELEASE_KEY
# (SHA256SUMS.asc; the apt repository's Release files).

# statement_key: prints the ID of the key MORLO_UPDATE_SIGNING_KEY names
# (the first 16 hexadecimal digits of the SHA-256 of its public half in DER,
# as the self-update names keys), or says why there is none.
statement_key() {
  local file=${MORLO_UPDATE_SIGNING_KEY:-} text
  if [[ -z $file ]]; then
    echo "release: MORLO_UPDATE_SIGNING_KEY is not set: no key to sign the builds' statements with" >&2
    return 1
  fi
  if [[ ! -r $file ]]; then
    echo "release: MORLO_UPDATE_SIGNING_KEY=$file: no such readable file" >&2
    return 1
  fi
  # The key's text is never shown: only whether it is an Ed25519 one.
  if ! text=$(openssl pkey -in "$file" -passin pass: -noout -text_pub 2>/dev/null) || [[ $text != ED25519* ]]; then
    echo "release: MORLO_UPDATE_SIGNING_KEY=$file is not an unencrypted Ed25519 secret key in PEM" >&2
    return 1
  fi
  openssl pkey -in "$file" -pubout -outform DER 2>/dev/null | sha256sum | cut -c1-16
}

# statement_public_line: the base64 line of the signing key's public half in
# PEM, as a build that trusts it carries it.
statement_public_line() {
  openssl pkey -in "$MORLO_UPDATE_SIGNING_KEY" -pubout 2>/dev/null | sed -n 2p
}

# sign_statement PLATFORM BUILD VERSION: BUILD.sig, the statement of the
# laid-out BUILD signed with MORLO_UPDATE_SIGNING_KEY. Ed25519 signatures
# are the same on each run.
sign_statement() {
  local platform=$1 build=$2 version=$3 key
  key=$(statement_key) || exit 1
  local text=$pkgtmp/$platform.statement
  {
    echo "morloctl build statement 1"
    echo "name morloctl"
    echo "version $version"
    echo "os ${platform%%-*}"
    echo "arch ${platform#*-}"
    echo "sha256 $(sha256sum "$build" | cut -d' ' -f1)"
    echo "key $key"
  } >"$text"
  local signature
  if ! signature=$(openssl pkeyutl -sign -rawin -inkey "$MORLO_UPDATE_SIGNING_KEY" -in "$text" 2>/dev/null |
    basenc --base64url -w0 | tr -d =) || [[ -z $signature ]]; then
    echo "release: openssl could not sign the $platform statement with MORLO_UPDATE_SIGNING_KEY" >&2
    exit 1
  fi
  { cat "$text"; echo "signature $signature"; } >"$build.sig"
  chmod 0644 "$build.sig"
}

# statement_refuse_test_keys BINARY...: the release's builds must not trust
# the tests' throwaway keys, whose secret halves are public.
statement_refuse_test_keys() {
  local bin pem
  for bin in "$@"; do
    for pem in "$root"/testing/update-keys/trusted/*.pem; do
      if LC_ALL=C grep -qaF -- "$(sed -n 2p "$pem")" "$bin"; then
        echo "release: $bin trusts the tests' update key ${pem#"$root"/}: build it with the release's MORLO_UPDATE_KEYS" >&2
        exit 1
      fi
    done
  done
}

# statement_check_builds BINARY...: a build that does not carry the signing
# key's public half will refuse the next release signed by it: said here.
statement_check_builds() {
  local bin line; line=$(statement_public_line)
  for bin in "$@"; do
    if ! LC_ALL=C grep -qaF -- "$line" "$bin"; then
      release_note "note: $bin does not trust MORLO_UPDATE_SIGNING_KEY: it will refuse updates signed by it (add the key's public half to packaging/update-keys)"
    fi
  done
}

# release_key_fingerprint WHAT: prints the fingerprint of the secret key
# MORLO_RELEASE_KEY names, or says why there is none to sign WHAT with.
release_key_fingerprint() {
  local key=${MORLO_RELEASE_KEY:-} listing
  if [[ -z $key ]]; then
    release_error "MORLO_RELEASE_KEY is not set: no key to sign $1 with"
    return 1
  fi
  if ! listing=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null); then
    release_error "MORLO_RELEASE_KEY=$key: the GnuPG home ${GNUPGHOME:-~/.gnupg} has no secret key of that id"
    return 1
  fi
  local fprs; fprs=$(awk -F: '$1 == "sec" { want = 1 } $1 == "fpr" && want { print $10; want = 0 }' <<<"$listing")
  if (($(wc -l <<<"$fprs") != 1)); then
    release_error "MORLO_RELEASE_KEY=$key names more than one secret key (${fprs//$'\n'/, }): give a fingerprint"
    return 1
  fi
  echo "$fprs"
}

# gpg_signing_time KEY: when to sign with the release key KEY: at the
# commit's time, or when the key is younger, at its birth, as a signature
# older than its key is void. EdDSA and RSA signatures then come out the same
# on each run.
gpg_signing_time() {
  local when; when=$(epoch)
  local born; born=$(gpg --batch --with-colons --list-secret-keys -- "$1" 2>/dev/null |
    awk -F: '$1 == "sec" || $1 == "ssb" { print $6 }' | sort -n | tail -1)
  echo $((born > when ? born : when))
}

# gpg_sign KEY HOW IN OUT: signs IN into OUT with the release key KEY (a
# fingerprint), HOW --clearsign or --detach-sign (armored), at the time
# gpg_signing_time gives.
gpg_sign() {
  local key=$1 how=$2 in=$3 out=$4 at log
  at=$(gpg_signing_time "$key")
  log=$(mktemp)
  if ! gpg --batch --yes --local-user "$key" --digest-algo SHA512 --faked-system-time "$at!" \
    --armor "$how" --output "$out" "$in" 2>"$log"; then
    release_error "gpg could not sign with the key $key:"
    grep -v 'faked system time' "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# sign_sums OUT: OUT/SHA256SUMS.asc, when there is a release key.
sign_sums() {
  local out=$1
  [[ -n ${MORLO_RELEASE_KEY:-} ]] || return 0
  local key; key=$(release_key_fingerprint SHA256SUMS) || exit 1
  step "signing SHA256SUMS with the key $key"
  gpg_sign "$key" --detach-sign "$out/SHA256SUMS" "$out/SHA256SUMS.asc" || exit 1
}
