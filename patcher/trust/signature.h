// Detached Ed25519 signatures of patch files, in minisign's formats: its key
// files (the secret key optionally sealed with a password through scrypt),
// and its signature file beside the signed file, "NAME.minisig", whose
// signature covers the file's BLAKE2b-512 digest (or, in the older form, the
// file itself) and whose second signature covers the trusted comment. Stock
// minisign checks what this unit writes, and this unit checks what it writes.
#pragma once

#include <quorvel/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class OpenedFile;

struct PublicKey {
    std::array<uint8_t, 8> id{};  // minisign's key number
    std::array<uint8_t, 32> key{};
    std::string IdText() const;   // as minisign shows it: 16 upper-case hex digits
};

struct SecretKey {
    std::array<uint8_t, 8> id{};
    std::array<uint8_t, 64> key{}; // seed and public key, as libsodium keeps them
    std::string IdText() const;
    ~SecretKey();                  // wipes the key
};

// Reads a public key file ("untrusted comment: ..." then the key). Throws PatchError.
PublicKey LoadPublicKey(const std::string& path);

// Reads a secret key file; `password` is asked only when the key is sealed.
// A wrong password is refused, never taken for another key. Throws PatchError.
SecretKey LoadSecretKey(const std::string& path, const std::function<std::string()>& password);

// Writes a new key pair; the secret key sealed by password ("" for none).
// Existing files are kept unless `force`. Returns the key ID in hex.
std::string WriteSigningKeys(const std::string& publicPath, const std::string& secretPath, const std::string& password,
                             bool force);
// The signature file beside `file`.
std::string SignatureFileOf(const std::string& file);
// The key ID of the signature beside `file`, read, not checked; nothing when there is none.
std::optional<std::string> SignerKeyIdOf(const std::string& file);

// Signs the finished `file` (prehashed) with `trustedComment`, one line, and
// puts the signature in place of SignatureFileOf(file) once it is on the disk.
void SignFile(const std::string& file, const SecretKey& key, const std::string& trustedComment);

struct SignatureFacts {
    std::string keyId;          // of the key that signed
    std::string trustedComment; // checked: signed by that key
};

// Checks SignatureFileOf(file) against `file` and the trusted keys (any of
// them). Refuses, naming what is wrong and which key was expected, a
// missing, malformed, foreign or non-matching signature. Throws PatchError.
SignatureFacts CheckSignature(const OpenedFile& file, const std::vector<PublicKey>& trusted);

// A trusted comment's tab-separated field "name:value", if it has one.
// When the signature beside `file` says it was made (its trusted comment's
// timestamp, read, not checked), as "YYYY-MM-DD HH:MM:SS UTC".
std::optional<std::string> SignedTimeOf(const std::string& file);
std::optional<std::string> CommentField(const std::string& comment, const std::string& name);

} // namespace quorvel
