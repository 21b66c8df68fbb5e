/*
 * Decides whether a signed text describing a build may be accepted by the running program.
 * VerifyStatement checks the fixed layout, finds the named key in a Keyring and verifies the
 * signature before it hands out a Statement. CheckStatement then compares that Statement with the
 * running program's name, platform and version; it looks at no signature, so it must come second.
 * Both rely on CompareVersions.
 */
#include "updater/statement.h"

#include <optional>

#include "base/strings.h"

namespace morlo::updater {

// The PEM texts of the keys this build trusts, written by CMake.
extern const std::vector<std::string_view> kBuiltInUpdateKeys;

namespace {

constexpr std::string_view kHeader = "morloctl build statement 1";
// The fields in the order they stand, each on a line "<field> <value>".
constexpr std::string_view kFields[] = {"name", "version", "os", "arch", "sha256", "key", "signature"};

Error malformed(const std::string& why) { return Error("its signed statement is malformed: " + why); }

bool isHex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A value is printable ASCII without spaces: it is shown in messages as it stands.
bool isPlain(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

struct Parsed {
  std::vector<uint64_t> core;
  std::string pre;  // empty: a release
};

// "v1.4.0-rc.1+7" gives core {1, 4, 0} and pre "rc.1". The part after '+' is cut first, so a dash
// inside it does not start a pre-release.
std::optional<Parsed> parseVersion(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  Parsed p;
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    p.pre = v.substr(dash + 1);
    // An empty pre means a release, so "1.4-" is refused rather than read as one.
    if (p.pre.empty()) return std::nullopt;
    v = v.substr(0, dash);
  }
  for (const auto& part : Split(v, ".")) {
    // At most nine digits a part, so the sum below cannot overflow.
    if (part.empty() || part.size() > 9) return std::nullopt;
    uint64_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    p.core.push_back(n);
  }
  return p;
}

}  // namespace

// Gives -1, 0 or 1, or no value if either text is no version. Missing parts count as 0: "1.2"
// equals "1.2.0".
std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
  auto x = parseVersion(a), y = parseVersion(b);
  if (!x || !y) return std::nullopt;
  size_t n = std::max(x->core.size(), y->core.size());
  for (size_t i = 0; i < n; ++i) {
    uint64_t p = i < x->core.size() ? x->core[i] : 0, q = i < y->core.size() ? y->core[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  if (x->pre == y->pre) return 0;
  // With equal numbers a release ranks above its pre-releases: 1.4.0-rc.1 comes before 1.4.0.
  if (x->pre.empty()) return 1;
  if (y->pre.empty()) return -1;
  return x->pre < y->pre ? -1 : 1;
}

// One unreadable key fails the whole ring; the message counts keys from 1.
Result<Keyring> Keyring::FromPEM(const std::vector<std::string_view>& pems) {
  Keyring ring;
  for (size_t i = 0; i < pems.size(); ++i) {
    auto key = Ed25519PublicKey::FromPEM(pems[i]);
    if (!key) return Fail("update key " + std::to_string(i + 1) + " of this build: ", key.error());
    ring.keys_.push_back(std::move(*key));
  }
  return ring;
}

// Parsed once, at the first call, and an error is kept just like a ring.
const Result<Keyring>& Keyring::BuiltIn() {
  static const Result<Keyring> ring = FromPEM(kBuiltInUpdateKeys);
  return ring;
}

// The pointer refers into this ring and must not outlive it.
const Ed25519PublicKey* Keyring::Find(std::string_view id) const {
  for (const auto& k : keys_)
    if (k.ID() == id) return &k;
  return nullptr;
}

Result<Statement> VerifyStatement(std::string_view text, const Keyring& keys) {
  // This line feed is cut before splitting, so it adds no empty last line to the count below.
  if (!text.ends_with('\n')) return Fail(malformed("it does not end with a line feed"));
  auto lines = Split(text.substr(0, text.size() - 1), "\n");
  if (lines.empty() || lines[0] != kHeader) return Fail(malformed("its first line is not " + Quote(kHeader)));
  if (lines.size() != 1 + std::size(kFields)) {
    return Fail(malformed("it has " + std::to_string(lines.size()) + " lines, not " +
                          std::to_string(1 + std::size(kFields))));
  }
  std::string values[std::size(kFields)];
  for (size_t i = 0; i < std::size(kFields); ++i) {
    std::string_view line = lines[i + 1];
    std::string want = std::string(kFields[i]) + " ";
    if (!line.starts_with(want) || !isPlain(line.substr(want.size()))) {
      return Fail(malformed("line " + std::to_string(i + 2) + " is not \"" + want + "<value>\""));
    }
    values[i] = line.substr(want.size());
  }
  // Filled by position: the order of kFields and of Statement's members must agree. The seventh
  // value, the signature, stays out.
  Statement s{values[0], values[1], values[2], values[3], values[4], values[5]};
  if (!isHex(s.sha256, 64)) return Fail(malformed("its sha256 is not 64 lower-case hexadecimal digits"));
  // Comparing the version with itself yields a value exactly when it parses.
  if (!CompareVersions(s.version, s.version)) return Fail(malformed("its version " + Quote(s.version) + " is no version"));
  const Ed25519PublicKey* key = keys.Find(s.key);
  if (!key) return Fail("its statement is signed by the key " + s.key + ", which this build does not trust");
  auto signature = Base64URLDecode(values[6]);
  // Everything up to the signature's line is signed.
  std::string_view signedPart = text.substr(0, text.rfind("\nsignature ") + 1);
  // The +1 keeps the line feed before "signature" in the signed part. The search cannot miss, as
  // the loop above has matched that line.
  if (!signature || !key->Verify(signedPart, *signature)) {
    return Fail("the signature of its statement does not verify with the key " + s.key);
  }
  return s;
}

Result<> CheckStatement(const Statement& s, const Platform& self) {
  const auto& [name, os, arch, running] = self;
  if (s.name != name) return Fail("its statement is for the program " + Quote(s.name) + ", not " + Quote(name));
  if (s.os != os || s.arch != arch) {
    return Fail("its statement is for " + s.os + "/" + s.arch + ", not " + os + "/" + arch);
  }
  auto order = CompareVersions(s.version, running);
  // An equal version passes. If the running version does not parse, there is no order and this
  // test does not apply.
  if (order && *order < 0) {
    return Fail("it is version " + s.version + ", older than this one (" + running + ")");
  }
  return {};
}

}  // namespace morlo::updater
