/*
 * Reads and writes minisign key and signature files, and signs and verifies files with libsodium.
 * The files are text: ReadSmallFile, Lines and FromBase64 turn them into fixed byte layouts, and
 * each length is checked before bytes are copied out. A secret key is sealed and unsealed by the
 * same XOR, so the order of checksum, copies and password matters in both directions. Checking a
 * signature goes from key ID to file content to trusted comment, and the comment is handed on only
 * when all three agree. Functions that call libsodium for the outside start it first.
 */
#include "trust/signature.h"

#include "zip/archive.h"
#include "base/fileio.h"
#include "base/error.h"
#include "base/platform.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace quorvel {

namespace {

// Key files carry this mark too, whichever form of signature the key goes on to make.
constexpr char kLegacyAlgorithm[2] = {'E', 'd'};
constexpr char kHashedAlgorithm[2] = {'E', 'D'};
constexpr char kScrypt[2] = {'S', 'c'};
constexpr char kBlake2[2] = {'B', '2'};
constexpr const char* kUntrusted = "untrusted comment: ";
constexpr const char* kTrusted = "trusted comment: ";
// minisign's own bounds: a signature file past them is not one of its.
constexpr std::size_t kMaxTrustedComment = 8192;
constexpr std::size_t kMaxKeyOrSignatureFile = 16384;

// The secret key file's layout after base64, as minisign lays it out.
struct SealedKey {
    uint8_t algorithm[2];
    uint8_t kdf[2];
    uint8_t checksumAlgorithm[2];
    uint8_t salt[32];
    uint8_t opsLimit[8];
    uint8_t memLimit[8];
    uint8_t id[8];     // from here on sealed by the password's key stream
    uint8_t key[64];
    uint8_t checksum[32];
};
// The struct is copied to and from the decoded bytes in one piece, so it must have no padding:
// 2+2+2+32+8+8+8+64+32 = 158.
static_assert(sizeof(SealedKey) == 158);
// Covers id, key and checksum, 104 bytes, and must follow any change to those three fields.
constexpr std::size_t kSealedPart = 8 + 64 + 32;

void Initialise()
{
    // sodium_init returns 1 when the library is already running, so repeated calls pass; only a
    // negative result is a failure.
    if (sodium_init() < 0)
        throw PatchError("Cannot start the signature library (libsodium)");
}

uint64_t Little64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void PutLittle64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i, v >>= 8)
        p[i] = uint8_t(v);
}

// Prints the ID as one little-endian number, so the last byte comes first: bytes 01 02 03 04 05 06
// 07 08 read "0807060504030201".
std::string IdTextOf(const uint8_t* id)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(Little64(id)));
    return text;
}

// A small text file whole; `what` names it in refusals ("public key", ...).
std::string ReadSmallFile(const std::string& path, const std::string& what)
{
    // Never blocking: a named pipe at the name would wait for a writer for ever.
    ScopedFd fd(os::OpenForReading(path, os::kNoBlock));
    if (!fd.ok())
        throw PatchError(ErrorKind::Input, "Cannot read " + what + " " + Shown(path) + ": " + ErrnoText(errno));
    // Asks the open descriptor rather than the name, so the answer is about the file that is then
    // read.
    const auto st = os::InfoOf(fd.get());
    if (!st || !st->file())
        throw PatchError(ErrorKind::Input, "Cannot read " + what + " " + Shown(path) + ": not a regular file");
    // One byte more than the limit is asked for, which makes an oversized file show itself: 16384
    // bytes are accepted, and a count of 16385 is refused without reading further.
    std::string text(kMaxKeyOrSignatureFile + 1, '\0');
    std::size_t got = 0;
    if (!ReadFull(fd.get(), text.data(), text.size(), got))
        throw PatchError(ErrorKind::Input, "Cannot read " + what + " " + Shown(path) + ": " + ErrnoText(errno));
    if (got > kMaxKeyOrSignatureFile)
        throw PatchError(ErrorKind::Damaged, Shown(path) + " is not a " + what + ": it is larger than " +
                         std::to_string(kMaxKeyOrSignatureFile) + " bytes");
    text.resize(got);
    return text;
}

// The file's lines without their ends (\n or \r\n).
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    // A newline at the very end adds no empty line, but a blank line does count: "a\n" gives one
    // line, "a\n\n" gives two.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// Exactly `size` bytes from base64, or nothing.
std::optional<std::vector<uint8_t>> FromBase64(const std::string& text, std::size_t size)
{
    // The spare byte lets text that decodes to one byte too many be caught by the length test;
    // anything longer fails in the decoder for lack of room.
    std::vector<uint8_t> out(size + 1);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder stops at the first foreign character without failing, so
    // the end is compared to refuse trailing text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size)
        return std::nullopt;
    out.resize(size);
    return out;
}

std::string ToBase64(const uint8_t* data, std::size_t size)
{
    // The library's length includes a closing NUL, which the resize below removes: 74 bytes become
    // 100 characters in a buffer of 101.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The two lines of a key file: the comment line and the key's base64.
std::string KeyLine(const std::string& path, const std::string& what)
{
    const std::vector<std::string> lines = Lines(ReadSmallFile(path, what));
    // rfind with position 0 tests for a prefix only. Lines after the second are ignored in a key
    // file.
    if (lines.size() < 2 || lines[0].rfind(kUntrusted, 0) != 0)
        throw PatchError(ErrorKind::Damaged, Shown(path) + " is not a minisign " + what + ": it does not begin with \"" + kUntrusted +
                         "\" and the key");
    return lines[1];
}

// Hashes the algorithm, ID and key in their plain state, so it runs before sealing or after
// unsealing. The password settings and salt are not covered, which lets WriteSigningKeys compute
// it before choosing them.
void SealChecksum(const SealedKey& key, uint8_t out[32])
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    crypto_generichash_update(&state, key.algorithm, sizeof key.algorithm);
    crypto_generichash_update(&state, key.id, sizeof key.id);
    crypto_generichash_update(&state, key.key, sizeof key.key);
    crypto_generichash_final(&state, out, 32);
}

// XORs the sealed part with the password's scrypt stream (sealing and unsealing alike).
void ApplyPassword(SealedKey& key, const std::string& password, const std::string& path)
{
    // Both limits come from the file itself and decide the time and memory spent below, so they
    // are bounded before scrypt is called.
    const uint64_t ops = Little64(key.opsLimit), mem = Little64(key.memLimit);
    // A key file asking for more than minisign ever does is refused, not obeyed.
    if (ops > crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE * 4ULL ||
        mem > crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE * 4ULL)
        throw PatchError(Shown(path) + " asks for more password work than a minisign key ever does");
    uint8_t stream[kSealedPart];
    if (crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, password.data(), password.size(), key.salt, ops,
                                           std::size_t(mem)) != 0)
        throw PatchError("Cannot derive the key of " + Shown(path) + " from its password: out of memory");
    // Runs on from id through key and checksum, which lie next to each other in the struct. A
    // second pass with the same password, salt and limits restores the plain bytes.
    uint8_t* sealed = key.id;
    for (std::size_t i = 0; i < kSealedPart; ++i)
        sealed[i] ^= stream[i];
    sodium_memzero(stream, sizeof stream);
}

// Creates `path` anew (never over a file unless `replace`), with `mode`, durable.
// A key file written whole and flushed under a name of its own beside
// `path`; PlaceKeyFile then gives it its name. Nothing at `path` is touched.
std::string WriteKeyBeside(const std::string& path, const std::string& text, uint32_t mode, const std::string& what)
{
    const auto write = [&](int fd) {
        if (!WriteAll(fd, text.data(), text.size()))
            throw PatchError(ErrorKind::Output, "Cannot write " + what + " " + Shown(path) + ": " + ErrnoText(errno));
    };
    // The process ID and attempt number give each try its own name, such as "key.new-123-0" and
    // then "key.new-123-1". When a hundred tries bring no file, the error says that the name
    // exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = path + ".new-" + std::to_string(os::ProcessId()) + "-" + std::to_string(attempt);
        if (WriteNewFile(temp, mode, write))
            return temp;
    }
    throw PatchError(ErrorKind::Output, FormatMessage(kCannotCreateFile, Shown(path)) + ": " + ErrnoText(EEXIST));
}

void PlaceKeyFile(const std::string& temp, const std::string& path, bool replace)
{
    // Without replace, the rename itself refuses an existing target, so a file that appeared after
    // the caller's earlier look is kept.
    if (replace ? os::Rename(temp, path) : os::RenameNoReplace(temp, path))
        return;
    // Saved at once, because removing the temporary file may change errno.
    const int error = errno;
    os::RemoveFile(temp);
    throw PatchError(ErrorKind::Output, error == EEXIST ? Shown(path) + " exists already: a key file is never written over unasked"
                                     : "Cannot write " + Shown(path) + ": " + ErrnoText(error));
}

// BLAKE2b-512 of a whole file, read in pieces at offsets of `fd` (-1,
// errno set, when it could not be opened), named `path` in messages.
std::array<uint8_t, 64> HashOfFile(const std::string& path, int fd)
{
    if (fd < 0)
        throw PatchError(ErrorKind::Input, FormatMessage(kCannotOpenFile, Shown(path)) + ": " + ErrnoText(errno));
    crypto_generichash_state state;
    // No key and a 64-byte result: signer and verifier must hash alike, or no prehashed signature
    // would match.
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<uint8_t> buffer(1 << 20);
    for (uint64_t at = 0;;) {
        std::size_t got = 0;
        if (!ReadFullAt(fd, buffer.data(), buffer.size(), at, got))
            throw PatchError(ErrorKind::Input, "Cannot read " + Shown(path) + ": " + ErrnoText(errno));
        crypto_generichash_update(&state, buffer.data(), got);
        at += got;
        // A short read marks the end. A file of exactly 2 MiB takes three reads, the last of 0
        // bytes, and an empty file hashes as empty input.
        if (got < buffer.size())
            break;
    }
    std::array<uint8_t, 64> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

// The older form signs the file itself: it is mapped, never read into memory.
bool VerifyWholeFile(const std::string& path, const OpenedFile& file, const uint8_t* signature, const PublicKey& key)
{
    // A mapping of zero length is not possible, so an empty file is verified as an empty message.
    if (file.size() == 0)
        return crypto_sign_verify_detached(signature, nullptr, 0, key.key.data()) == 0;
    const FileMapping map(file.fd(), file.size());
    if (!map.ok())
        throw PatchError(ErrorKind::Input, "Cannot read " + Shown(path) + ": " + ErrnoText(errno));
    return crypto_sign_verify_detached(signature, map.data(), std::size_t(map.size()), key.key.data()) == 0;
}

// The decoded signature line holds algorithm, ID and signature; the comment and its signature come
// from the two lines after it.
struct SignatureFile {
    uint8_t algorithm[2];
    uint8_t id[8];
    uint8_t signature[64];
    std::string trustedComment;
    uint8_t commentSignature[64];
};

SignatureFile ReadSignatureFile(const std::string& name)
{
    const std::string text = ReadSmallFile(name, "signature");
    const auto malformed = [&](const std::string& why) {
        return PatchError(Shown(name) + " is not a minisign signature: " + why);
    };
    const std::vector<std::string> lines = Lines(text);
    if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
        throw malformed("it needs four lines, an untrusted comment, the signature, a trusted comment and its "
                        "signature");
    // Blank lines after the fourth are accepted, any other text there is not.
    for (std::size_t i = 4; i < lines.size(); ++i)
        if (!lines[i].empty())
            throw malformed("it has more than four lines");
    SignatureFile file{};
    // 74 bytes are 2 of algorithm, 8 of key ID and 64 of signature, which the copies below take
    // from offsets 0, 2 and 10.
    const auto signature = FromBase64(lines[1], 74);
    if (!signature)
        throw malformed("its second line is not a signature of 74 bytes in base64");
    std::memcpy(file.algorithm, signature->data(), 2);
    std::memcpy(file.id, signature->data() + 2, 8);
    std::memcpy(file.signature, signature->data() + 10, 64);
    if (std::memcmp(file.algorithm, kHashedAlgorithm, 2) != 0 && std::memcmp(file.algorithm, kLegacyAlgorithm, 2) != 0)
        throw malformed("its algorithm is neither Ed25519 nor prehashed Ed25519");
    // Keeps everything after the prefix unchanged, spaces included, since the comment's signature
    // covers these exact bytes.
    file.trustedComment = lines[2].substr(std::strlen(kTrusted));
    if (file.trustedComment.size() > kMaxTrustedComment)
        throw malformed("its trusted comment is longer than " + std::to_string(kMaxTrustedComment) + " bytes");
    const auto commentSignature = FromBase64(lines[3], 64);
    if (!commentSignature)
        throw malformed("its fourth line is not a signature of 64 bytes in base64");
    std::memcpy(file.commentSignature, commentSignature->data(), 64);
    return file;
}

std::string ExpectedKeys(const std::vector<PublicKey>& trusted)
{
    std::string text = trusted.size() == 1 ? "key ID " : "one of the key IDs ";
    for (std::size_t i = 0; i < trusted.size(); ++i)
        text += (i == 0 ? "" : ", ") + trusted[i].IdText();
    return text;
}

} // namespace

std::string PublicKey::IdText() const { return IdTextOf(id.data()); }

std::string SecretKey::IdText() const { return IdTextOf(id.data()); }

// Wipes the key when the object goes; sodium_memzero is used because a plain memset before
// destruction may be optimised away.
SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

PublicKey LoadPublicKey(const std::string& path)
{
    Initialise();
    // A trusted key that others may replace trusts them: refused, not used without a word.
    const auto st = os::InfoFollowing(path);
    // A path that yields no information passes this test, and KeyLine then reports why it cannot
    // be read.
    if (st && st->file() && (st->mode & (os::kGroupWrite | os::kOthersWrite)) != 0)
        throw PatchError(Shown(path) + " may be written by other users, who could put a key of their own there: "
                                       "make it writable by its owner only (chmod go-w " + Shown(path) + ")");
    const std::string line = KeyLine(path, "public key");
    // 42 bytes are 2 of algorithm, 8 of key ID and 32 of key.
    const auto bytes = FromBase64(line, 42);
    // A secret key where a public one belongs: said as such, with the file to name instead.
    if (!bytes && FromBase64(line, sizeof(SealedKey)))
        throw PatchError(ErrorKind::Input, Shown(path) + " is a secret key, not a public one: name the public key "
                                                         "(the .pub file keygen wrote beside it), and keep this "
                                                         "one to yourself");
    if (!bytes || std::memcmp(bytes->data(), kLegacyAlgorithm, 2) != 0)
        throw PatchError(ErrorKind::Damaged, Shown(path) + " is not a minisign public key: its second line is not an Ed25519 key in "
                                       "base64");
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

namespace {

// Returns the key as the file holds it, with id, key and checksum still sealed if a password was
// set. Only the fields outside the sealed part can be checked at this point.
SealedKey ReadSealedKey(const std::string& path)
{
    Initialise();
    const auto bytes = FromBase64(KeyLine(path, "secret key"), sizeof(SealedKey));
    SealedKey sealed{};
    if (bytes)
        std::memcpy(&sealed, bytes->data(), sizeof sealed);
    // The missing bytes are tested first; sealed is then all zeros and matches no algorithm
    // either.
    if (!bytes || std::memcmp(sealed.algorithm, kLegacyAlgorithm, 2) != 0 ||
        std::memcmp(sealed.checksumAlgorithm, kBlake2, 2) != 0)
        throw PatchError(ErrorKind::Damaged, Shown(path) + " is not a minisign secret key: its second line is not an Ed25519 secret "
                                       "key in base64");
    // Two zero bytes mean that no password was used, which is how WriteSigningKeys leaves the
    // field for an empty password.
    const bool none = sealed.kdf[0] == 0 && sealed.kdf[1] == 0;
    if (!none && std::memcmp(sealed.kdf, kScrypt, 2) != 0)
        throw PatchError(ErrorKind::Damaged, Shown(path) + " is sealed in a way minisign does not know (neither scrypt nor none)");
    return sealed;
}

} // namespace

SecretKey LoadSecretKey(const std::string& path, const std::function<std::string()>& password)
{
    SealedKey sealed = ReadSealedKey(path);
    const bool isSealed = std::memcmp(sealed.kdf, kScrypt, 2) == 0;
    if (isSealed) {
        // The callback is asked only for a sealed key, so an unsealed one loads without a prompt.
        std::string words = password();
        ApplyPassword(sealed, words, path);
        sodium_memzero(words.data(), words.size());
        uint8_t checksum[32];
        SealChecksum(sealed, checksum);
        // A wrong password yields a different stream and thus garbage in all three sealed fields,
        // so the recomputed checksum does not match the stored one.
        if (sodium_memcmp(checksum, sealed.checksum, 32) != 0) {
            // SealedKey has no destructor that wipes it, so this and the exits below clear it by
            // hand.
            sodium_memzero(&sealed, sizeof sealed);
            throw PatchError("Wrong password for the secret key " + Shown(path));
        }
    }
    // The key's second half is its public key: a damaged key is found here, not by the receivers.
    uint8_t publicKey[32], secret[64];
    // The first 32 bytes of the key are the seed. The pair is derived from it again and its public
    // half compared with bytes 32 to 63; the derived secret is needed for nothing else and is
    // wiped.
    crypto_sign_seed_keypair(publicKey, secret, sealed.key);
    const bool whole = sodium_memcmp(publicKey, sealed.key + 32, 32) == 0;
    sodium_memzero(secret, sizeof secret);
    if (!whole) {
        sodium_memzero(&sealed, sizeof sealed);
        throw PatchError(ErrorKind::Damaged, Shown(path) + " is damaged: its secret and public halves do not belong together");
    }
    SecretKey key;
    std::memcpy(key.id.data(), sealed.id, 8);
    std::memcpy(key.key.data(), sealed.key, 64);
    sodium_memzero(&sealed, sizeof sealed);
    return key;
}

std::string WriteSigningKeys(const std::string& publicPath, const std::string& secretPath, const std::string& password,
                         bool replace)
{
    Initialise();
    // SameFile also catches two different names that lead to one file, where the second key would
    // replace the first.
    if (publicPath == secretPath || SameFile(publicPath, secretPath))
        throw PatchError("The public and the secret key need two files, not both " + Shown(publicPath));
    // An early look that spares the password work; PlaceKeyFile decides again at the moment of
    // renaming.
    if (!replace)
        for (const std::string& path : {publicPath, secretPath})
            if (os::InfoOf(path))
                throw PatchError(Shown(path) + " exists already: a key file is never written over unasked");
    // Starts all zero, so without a password the kdf, salt and limits stay zero and the file reads
    // back as unsealed.
    SealedKey sealed{};
    std::memcpy(sealed.algorithm, kLegacyAlgorithm, 2);
    std::memcpy(sealed.checksumAlgorithm, kBlake2, 2);
    randombytes_buf(sealed.id, sizeof sealed.id);
    uint8_t publicKey[32];
    crypto_sign_keypair(publicKey, sealed.key);
    // Must come before ApplyPassword, as the checksum is itself part of what gets sealed.
    SealChecksum(sealed, sealed.checksum);
    // The ID's text and the public key's bytes are taken now, while sealed.id is plain; after
    // ApplyPassword it would hold the XORed value and the two files would not name the same key.
    const std::string id = IdTextOf(sealed.id);
    uint8_t publicBytes[42];
    std::memcpy(publicBytes, kLegacyAlgorithm, 2);
    std::memcpy(publicBytes + 2, sealed.id, 8);
    std::memcpy(publicBytes + 10, publicKey, 32);
    if (!password.empty()) {
        std::memcpy(sealed.kdf, kScrypt, 2);
        randombytes_buf(sealed.salt, sizeof sealed.salt);
        // Stored before ApplyPassword, which reads the limits back from the struct; LoadSecretKey
        // later finds the same ones in the file.
        PutLittle64(sealed.opsLimit, crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE);
        PutLittle64(sealed.memLimit, crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE);
        ApplyPassword(sealed, password, secretPath);
    }
    std::string secretText = std::string(kUntrusted) + "minisign encrypted secret key\n" +
                             ToBase64(reinterpret_cast<const uint8_t*>(&sealed), sizeof sealed) + "\n";
    sodium_memzero(&sealed, sizeof sealed);
    const std::string publicText =
        std::string(kUntrusted) + "minisign public key " + id + "\n" + ToBase64(publicBytes, sizeof publicBytes) + "\n";
    // Both written in full before either name is touched: an old pair is
    // replaced only by a whole new one.
    const std::string secretTemp = WriteKeyBeside(secretPath, secretText, 0600, "secret key");
    sodium_memzero(secretText.data(), secretText.size());
    std::string publicTemp;
    try {
        publicTemp = WriteKeyBeside(publicPath, publicText, MaskedMode(0644), "public key");
    } catch (...) {
        os::RemoveFile(secretTemp);
        throw;
    }
    // A failed PlaceKeyFile has already removed its own temporary file, so only the other one is
    // left to clean up here.
    try {
        PlaceKeyFile(secretTemp, secretPath, replace);
    } catch (...) {
        os::RemoveFile(publicTemp);
        throw;
    }
    try {
        PlaceKeyFile(publicTemp, publicPath, replace);
    } catch (...) {
        if (!replace)
            os::RemoveFile(secretPath); // half a new pair is no key
        throw;
    }
    return id;
}

std::string SignatureFileOf(const std::string& file) { return file + ".minisig"; }

void SignFile(const std::string& file, const SecretKey& key, const std::string& trustedComment)
{
    Initialise();
    // A line break inside the comment would upset the four-line layout, and ReadSignatureFile
    // would refuse the result.
    if (trustedComment.size() > kMaxTrustedComment || trustedComment.find_first_of("\r\n") != std::string::npos)
        throw PatchError("A trusted comment is one line of at most " + std::to_string(kMaxTrustedComment) + " bytes");
    // The temporary ScopedFd lives until the whole statement ends, so the descriptor is open while
    // hashing. A failed open passes -1, which HashOfFile reports.
    const std::array<uint8_t, 64> hash = HashOfFile(file, ScopedFd(os::OpenForReading(file)).get());
    uint8_t signature[74];
    std::memcpy(signature, kHashedAlgorithm, 2);
    std::memcpy(signature + 2, key.id.data(), 8);
    // Signs the 64-byte hash instead of the file and writes the result after the 10 bytes of
    // algorithm and ID.
    crypto_sign_detached(signature + 10, nullptr, hash.data(), hash.size(), key.key.data());
    // The second signature covers the first one followed by the comment, so a comment cannot be
    // moved to another file's signature.
    std::vector<uint8_t> covered(signature + 10, signature + 74);
    covered.insert(covered.end(), trustedComment.begin(), trustedComment.end());
    uint8_t commentSignature[64];
    crypto_sign_detached(commentSignature, nullptr, covered.data(), covered.size(), key.key.data());
    const std::string text = std::string(kUntrusted) + "signature from minisign secret key\n" +
                             ToBase64(signature, sizeof signature) + "\n" + kTrusted + trustedComment + "\n" +
                             ToBase64(commentSignature, sizeof commentSignature) + "\n";
    const std::string name = SignatureFileOf(file);
    ReplacingFile out(ResolveTarget(name, FormatMessage(kCannotCreateFile, Shown(name))), name);
    out.Write(text.data(), text.size());
    out.Commit(MaskedMode(0644));
}

// Verifies the content through the descriptor already open in `opened`, not by opening the path
// again. An ID match only picks the key; the two signature checks prove it. Each failure throws,
// so a returned value means that both passed.
SignatureFacts CheckSignature(const OpenedFile& opened, const std::vector<PublicKey>& trusted)
{
    const std::string& file = opened.path();
    Initialise();
    const std::string name = SignatureFileOf(file);
    // Only a missing file is reported as unsigned; other errors are left to ReadSignatureFile,
    // which names them.
    if (!os::InfoFollowing(name) && errno == ENOENT)
        throw PatchError(ErrorKind::Untrusted, Shown(file) + " is not signed: " + Shown(name) + " is missing (a signature by " +
                         ExpectedKeys(trusted) + " is required)");
    const SignatureFile signature = ReadSignatureFile(name);
    // Points into `trusted`. If two keys share the ID, the last one in the list is tried.
    const PublicKey* key = nullptr;
    for (const PublicKey& candidate : trusted)
        if (std::memcmp(candidate.id.data(), signature.id, 8) == 0)
            key = &candidate;
    if (key == nullptr)
        throw PatchError(ErrorKind::Untrusted, Shown(file) + " is signed by key ID " + IdTextOf(signature.id) + ", which is not trusted (" +
                         ExpectedKeys(trusted) + " is required)");
    // ReadSignatureFile lets just two algorithms through, so anything not prehashed is the older
    // form.
    const bool prehashed = std::memcmp(signature.algorithm, kHashedAlgorithm, 2) == 0;
    bool good;
    if (prehashed) {
        const std::array<uint8_t, 64> hash = HashOfFile(file, opened.fd());
        good = crypto_sign_verify_detached(signature.signature, hash.data(), hash.size(), key->key.data()) == 0;
    } else {
        good = VerifyWholeFile(file, opened, signature.signature, *key);
    }
    if (!good)
        throw PatchError(ErrorKind::Untrusted, Shown(file) + " does not match its signature " + Shown(name) + " by key ID " + key->IdText() +
                         ": the file was changed after signing, or the signature is another file's");
    // Put together in the same order as in SignFile: 64 signature bytes, then the comment without
    // its prefix.
    std::vector<uint8_t> covered(signature.signature, signature.signature + 64);
    covered.insert(covered.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.commentSignature, covered.data(), covered.size(), key->key.data()) != 0)
        throw PatchError(ErrorKind::Untrusted, Shown(name) + ": the trusted comment was changed after signing (its signature by key ID " +
                         key->IdText() + " does not match)");
    return {key->IdText(), signature.trustedComment};
}

// Reads the ID that the signature file states and verifies nothing, so the result suits display,
// not a decision to trust. A missing or malformed file gives nothing instead of an error.
std::optional<std::string> SignerKeyIdOf(const std::string& file)
{
    try {
        Initialise();
        return IdTextOf(ReadSignatureFile(SignatureFileOf(file)).id);
    } catch (const PatchError&) {
        return std::nullopt;
    }
}

// Gives the time stated in the comment, likewise unverified.
std::optional<std::string> SignedTimeOf(const std::string& file)
{
    try {
        Initialise();
        const auto stamp = CommentField(ReadSignatureFile(SignatureFileOf(file)).trustedComment, "timestamp");
        // Digits alone and at most 12 of them keep stoll from throwing, which the handler below
        // would not catch, as it takes only PatchError.
        if (!stamp || stamp->empty() || stamp->size() > 12 ||
            stamp->find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const std::time_t when = std::time_t(std::stoll(*stamp));
        std::tm utc{};
        char text[32];
        if (!os::UtcTime(when, utc) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0)
            return std::nullopt;
        return std::string(text);
    } catch (const PatchError&) {
        return std::nullopt;
    }
}

// Returns the first field of that name. In "timestamp:1700\tfile:a" the search for "file" skips to
// position 15, matches "file:" and returns "a". A field without a value gives an empty string,
// which differs from nothing for an absent field.
std::optional<std::string> CommentField(const std::string& comment, const std::string& name)
{
    const std::string key = name + ":";
    std::size_t at = 0;
    while (at <= comment.size()) {
        std::size_t end = comment.find('\t', at);
        if (end == std::string::npos)
            end = comment.size();
        // Compared at a field's start only, so "size" does not match inside "old-size:5".
        if (comment.compare(at, key.size(), key) == 0 && end - at >= key.size())
            return comment.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace quorvel
