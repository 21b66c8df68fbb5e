# Authenticode signatures of the Windows builds (SHA-256, osslsigncode), made
# when a code-signing certificate is given:
#
#   MORLO_WINDOWS_SIGNING_CERT           a PKCS#12 file (.p12, .pfx): the
#                                        certificate, its private key and the
#                                        certificates of the authorities
#                                        between it and a root, which the
#                                        signature carries
#   MORLO_WINDOWS_SIGNING_PASSWORD_FILE  a file holding the PKCS#12 file's
#                                        passphrase, if it has one (all of it
#                                        but a line break at its end;
#                                        osslsigncode reads it itself, so that
#                                        it is never on a command line)
#   MORLO_WINDOWS_TIMESTAMP_URL          an RFC 3161 timestamp server, if
#                                        any: Windows then accepts the
#                                        signature after the certificate has
#                                        expired
#
# The signed program is the one that ships: laid out for the self-update,
# in its checksum and in the zip. Without a certificate the builds ship as
# they were built. Without a timestamp server the signature gives the
# commit's date as its signing time, and an RSA key signs the same bytes on
# each run, so the release stays reproducible (for one version of
# osslsigncode: 2.5 and 2.9 encode a field of the signature apart). An ECDSA
# signature and a timestamp differ on each run.

# authenticode_url: the timestamp server as it may be shown, without a user
# or password in it.
authenticode_url() {
  authenticode_shown <<<"$MORLO_WINDOWS_TIMESTAMP_URL"
}

# authenticode_shown: its input without the user or password of an address
# in it, osslsigncode's last line, or its advice on its own options.
authenticode_shown() {
  sed -E -e 's|([a-zA-Z][a-zA-Z0-9+.-]*://)[^/@[:space:]]*@|\1|g' -e '/^Failed$/d' -e '/^Use the "-t" option/d'
}

# authenticode_run IN OUT LOG: signs the program IN into OUT with the
# certificate, at the commit's time, timestamped where a server is given;
# what osslsigncode says goes to LOG.
authenticode_run() {
  local in=$1 out=$2 log=$3
  local homepage; homepage=$(sed -n 's/^Homepage: //p' "$root/packaging/control")
  local sign=(osslsigncode sign -pkcs12 "$MORLO_WINDOWS_SIGNING_CERT" -h sha256 -n morloctl -i "$homepage"
    -time "$(epoch)")
  # An empty passphrase is no file: osslsigncode refuses to read one.
  [[ ! -s ${MORLO_WINDOWS_SIGNING_PASSWORD_FILE:-} ]] || sign+=(-readpass "$MORLO_WINDOWS_SIGNING_PASSWORD_FILE")
  [[ -z ${MORLO_WINDOWS_TIMESTAMP_URL:-} ]] || sign+=(-ts "$MORLO_WINDOWS_TIMESTAMP_URL")
  "${sign[@]}" -in "$in" -out "$out" >"$log" 2>&1
}

# authenticode_stub FILE: a program of headers only, which osslsigncode
# signs as it signs the builds: the MS-DOS header pointing at the PE
# signature, a file header for x86-64 and an empty PE32+ optional header with
# its 16 data directories.
authenticode_stub() {
  {
    printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0'
    printf 'PE\0\0\x64\x86'; head -c 14 /dev/zero; printf '\xf0\0\x22\0'
    printf '\x0b\x02'; head -c 106 /dev/zero; printf '\x10\0\0\0'; head -c 128 /dev/zero
  } >"$1"
}

# authenticode_check PLATFORM...: when a Windows platform is among them,
# says that its builds go unsigned, or makes sure that the certificate signs
# (readable, opened by its passphrase, for code signing, the timestamp
# server answering) before the release writes anything. Once per run.
authenticode_check() {
  [[ " $* " == *" windows-"* && -z ${authenticode_checked:-} ]] || return 0
  authenticode_checked=1
  local cert=${MORLO_WINDOWS_SIGNING_CERT:-} pass=${MORLO_WINDOWS_SIGNING_PASSWORD_FILE:-}
  local url=${MORLO_WINDOWS_TIMESTAMP_URL:-}
  if [[ -z $cert ]]; then
    release_note "the Windows builds are not signed (MORLO_WINDOWS_SIGNING_CERT is not set: it names the code-signing certificate, a PKCS#12 file)"
    return 0
  fi
  if ! command -v osslsigncode >/dev/null; then
    release_error "osslsigncode is not installed, which signs the Windows builds (scripts/setup installs it)"
    return 1
  fi
  if [[ ! -f $cert || ! -r $cert ]]; then
    release_error "MORLO_WINDOWS_SIGNING_CERT=$cert: no such readable file"
    return 1
  fi
  if [[ -n $pass && (! -f $pass || ! -r $pass) ]]; then
    release_error "MORLO_WINDOWS_SIGNING_PASSWORD_FILE=$pass: no such readable file"
    return 1
  fi
  if [[ -n $url && ! $url =~ ^https?://[^/] ]]; then
    release_error "MORLO_WINDOWS_TIMESTAMP_URL=$(authenticode_url) is no http:// or https:// address"
    return 1
  fi
  step "checking the code-signing certificate in $cert${url:+ and the timestamp server $(authenticode_url)}"
  local dir status=0; dir=$(mktemp -d)
  authenticode_try "$dir" || status=1
  rm -rf "$dir"
  return $status
}

# authenticode_try DIR: signs a stub program in DIR, and looks at the
# certificate it was signed with.
authenticode_try() {
  local dir=$1 cert=$MORLO_WINDOWS_SIGNING_CERT pass=${MORLO_WINDOWS_SIGNING_PASSWORD_FILE:-}
  authenticode_stub "$dir/stub.exe"
  if ! authenticode_run "$dir/stub.exe" "$dir/signed.exe" "$dir/log"; then
    # osslsigncode's words for a PKCS#12 file its passphrase does not open.
    if grep -q 'timestamping failed' "$dir/log"; then
      release_error "the timestamp server $(authenticode_url) gave no timestamp:"
      authenticode_shown <"$dir/log" >&2
    elif grep -q 'Wrong password?' "$dir/log" && [[ -s $pass ]]; then
      release_error "MORLO_WINDOWS_SIGNING_CERT=$cert: the passphrase in MORLO_WINDOWS_SIGNING_PASSWORD_FILE=$pass does not open it"
    elif grep -q 'Wrong password?' "$dir/log"; then
      release_error "MORLO_WINDOWS_SIGNING_CERT=$cert needs a passphrase: name a file holding it in MORLO_WINDOWS_SIGNING_PASSWORD_FILE"
    else
      release_error "osslsigncode cannot sign with MORLO_WINDOWS_SIGNING_CERT=$cert:"
      authenticode_shown <"$dir/log" >&2
    fi
    return 1
  fi
  # The certificate of the signer, whichever place the signature gives it
  # among the authorities'.
  if ! osslsigncode extract-signature -pem -in "$dir/signed.exe" -out "$dir/signature.pem" >"$dir/log" 2>&1 ||
    ! openssl smime -verify -noverify -nosigs -inform PEM -in "$dir/signature.pem" -signer "$dir/signer.pem" \
      -out /dev/null >>"$dir/log" 2>&1; then
    release_error "cannot read back the signature made with MORLO_WINDOWS_SIGNING_CERT=$cert:"
    authenticode_shown <"$dir/log" >&2
    return 1
  fi
  # Without the extension a certificate is for any use.
  local usage; usage=$(openssl x509 -in "$dir/signer.pem" -noout -ext extendedKeyUsage 2>/dev/null | sed -e 1d -e 's/^ *//')
  if [[ -n $usage && ", $usage, " != *", Code Signing, "* ]]; then
    local subject; subject=$(openssl x509 -in "$dir/signer.pem" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
    release_error "MORLO_WINDOWS_SIGNING_CERT=$cert: the certificate of $subject is not for code signing (its extended key usage: $usage)"
    return 1
  fi
}

# authenticode_sign PLATFORM VARIABLE: when there is a certificate, signs the
# PLATFORM build the VARIABLE names into $pkgtmp, and points the VARIABLE at
# the signed copy.
authenticode_sign() {
  local platform=$1
  local -n authenticode_build=$2
  [[ -n ${MORLO_WINDOWS_SIGNING_CERT:-} ]] || return 0
  local signed=$pkgtmp/$platform.signed.exe
  step "signing the $platform build (Authenticode, SHA-256${MORLO_WINDOWS_TIMESTAMP_URL:+, timestamped by $(authenticode_url)})"
  if ! authenticode_run "$authenticode_build" "$signed" "$pkgtmp/$platform.osslsigncode.log"; then
    release_error "osslsigncode could not sign $authenticode_build:"
    authenticode_shown <"$pkgtmp/$platform.osslsigncode.log" >&2
    exit 1
  fi
  authenticode_build=$signed
}
