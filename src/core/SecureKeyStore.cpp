/*
 * Reads and writes the provider-key vault. loadKeys reads the file, splits off the salt, derives a
 * 32-byte key with HKDF-SHA256 from machine entropy plus pepper, opens the AES-256-GCM box and
 * decodes a JSON object of strings. Writes first go through lockFolder, which creates the folder
 * and takes its lock. writeKeys then reuses the file's salt, seals the map under a fresh nonce and
 * replaces the file atomically. updateKeys holds that one lock across load, change and write, and
 * derived keys and plaintexts are held in SecretBytes so they are wiped when they leave scope.
 */
#include "core/SecureKeyStore.h"

#include "core/PersistenceService.h"
#include "core/json/Json.h"
#include "core/text/Concat.h"
#include "core/text/UTF8.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace velmo::core {

namespace fs = std::filesystem;

namespace {

using VaultError = SecureKeyStore::VaultError;
using Kind = VaultError::Kind;

// The HKDF output length: AES-256 takes a 32-byte key.
constexpr std::size_t kKeyLength = 32;

// The pepper is never stored as one constant: it is this table XOR-ed with the mask at run time.
constexpr std::array<unsigned char, 30> kPepperTable = {
    0x2E, 0x8A, 0x3D, 0x0A, 0x9E, 0x85, 0x86, 0x63, 0x70, 0x90, 0xF4, 0xA1, 0xFD, 0xC1, 0x00,
    0xD0, 0x41, 0x29, 0x86, 0x04, 0x1E, 0xFA, 0xD9, 0x07, 0x57, 0x4A, 0x88, 0xAF, 0xA4, 0x3E,
};
constexpr unsigned char kPepperMask = 0xA7;
constexpr std::string_view kInfo = "VelmoRouter.vault.v1";  // exactly 20 ASCII characters
static_assert(kInfo.size() == 20);

// Wipes key material when it goes out of scope.
struct SecretBytes {
    std::string bytes;
    // Cleansing before the string releases its buffer keeps the secret out of freed memory; an
    // empty string is skipped.
    ~SecretBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// Short files, boxes that do not open, bad JSON, HKDF failures, random-number failures and cipher
// failures all map to this one kind, so callers cannot tell them apart.
VaultError corrupted() {
    return VaultError{Kind::corrupted, {}, {}};
}

// An unset variable and one set to the empty string both count as absent, so an empty override
// never replaces a built-in value.
std::optional<std::string> envValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Strips spaces, tabs and line breaks at both ends; a missing, unreadable or all-whitespace file
// gives nothing, so the caller can try another file.
std::optional<std::string> readMachineID(const fs::path& file) {
    auto data = PersistenceService::readFile(file);
    if (!data) return std::nullopt;
    std::string_view s = *data;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

bool randomFill(std::string& out, std::size_t n) {
    // The buffer is sized to exactly n bytes before filling; RAND_bytes returns 1 only on success.
    out.assign(n, '\0');
    return RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) == 1;
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const unsigned char* u8(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// OpenSSL 3 looks an algorithm up by name at every implicit use; the gateway opens the vault at
// every upstream attempt, so both algorithms are looked up once for the process. These are
// algorithm descriptions only: no key, derived key or plaintext is kept between calls.
const EVP_CIPHER* aes256GCM() {
    // A function-local static is initialised once, even with concurrent first callers; if the
    // fetch fails, the built-in cipher object is used instead.
    static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched ? fetched : EVP_aes_256_gcm();
}

EVP_KDF* hkdfAlgorithm() {
    // Unlike the cipher there is no fallback: a null result makes hkdfSHA256 fail, which masterKey
    // reports as corrupted.
    static EVP_KDF* const fetched = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return fetched;
}

// AES-256-GCM in the combined form: nonce, ciphertext, tag. No additional authenticated data.
std::optional<std::string> seal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    std::string out(nonce);
    // The nonce is copied first, then the buffer grows to hold the ciphertext and the tag after
    // it, e.g. 12 + 40 + 16 = 68 bytes for a 40-byte plaintext.
    out.resize(nonce.size() + plaintext.size() + SecureKeyStore::kTagLength);
    auto* ct = reinterpret_cast<unsigned char*>(out.data()) + nonce.size();
    int len = 0, fin = 0;
    // The cipher is chosen in one init call and the key and nonce are supplied in a second,
    // because the nonce length must be set in between. GCM does not pad, so len + fin must equal
    // the plaintext size, and the tag is written right after the ciphertext.
    if (EVP_EncryptInit_ex(ctx.get(), aes256GCM(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
            1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), ct, &len, u8(plaintext), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), ct + len, &fin) != 1 ||
        static_cast<std::size_t>(len + fin) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(SecureKeyStore::kTagLength),
                            ct + plaintext.size()) != 1)
        return std::nullopt;
    return out;
}

// Opens a combined box; nothing when it is too short or the tag does not verify.
std::optional<std::string> open(std::string_view key, std::string_view box) {
    constexpr std::size_t kN = SecureKeyStore::kNonceLength, kT = SecureKeyStore::kTagLength;
    // A box of exactly 28 bytes holds an empty ciphertext; anything shorter cannot contain a nonce
    // and a tag.
    if (box.size() < kN + kT) return std::nullopt;
    const std::string_view nonce = box.substr(0, kN);
    const std::string_view ct = box.substr(kN, box.size() - kN - kT);
    // The tag is copied into a mutable string because the tag control call takes a non-const
    // pointer.
    std::string tag(box.substr(box.size() - kT));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    std::string plain(ct.size(), '\0');
    auto* pt = reinterpret_cast<unsigned char*>(plain.data());
    int len = 0, fin = 0;
    // The tag is set after the update and checked by the final call, so a wrong key, a wrong salt
    // or any altered byte fails only there.
    if (EVP_DecryptInit_ex(ctx.get(), aes256GCM(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kN), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), pt, &len, u8(ct), static_cast<int>(ct.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kT), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), pt + len, &fin) != 1) {
        // The update has already written unauthenticated plaintext into the buffer, so it is wiped
        // before being dropped.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    plain.resize(static_cast<std::size_t>(len + fin));
    return plain;
}

std::optional<std::string> hkdfSHA256(std::string_view ikm, std::string_view salt, std::string_view info) {
    EVP_KDF* kdf = hkdfAlgorithm();
    if (!kdf) return std::nullopt;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    if (!ctx) return std::nullopt;
    // This is a writable array because the UTF-8 parameter constructor takes a non-const char
    // pointer; a size of 0 lets OpenSSL measure the string up to its terminating null.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string out(kKeyLength, '\0');
    const int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params);
    // The context is freed before the result is checked, so it is released on both the success
    // path and the failure path.
    EVP_KDF_CTX_free(ctx);
    if (ok != 1) return std::nullopt;
    return out;
}

}  // namespace

std::string SecureKeyStore::VaultError::description() const {
    switch (kind) {
        case Kind::corrupted:
            return "The key vault is damaged or belongs to another machine.";
        case Kind::machineIdentityUnavailable:
            return "Could not read this machine's hardware identity.";
        case Kind::fileSystem:
            // writeKeys fills detail only for a symbolic link in the vault's place; without that
            // path, the generic error message is used.
            if (fileError == std::errc::too_many_symbolic_link_levels && !detail.empty())
                return "Could not write the key vault: " + detail +
                       " is a symbolic link, which is never replaced. Remove it, or put the vault file "
                       "itself "
                       "in its place.";
            return "Could not write the key vault: " + fileError.message();
        case Kind::unreadable:
            return "Could not read the key vault (" + detail + ").";
        case Kind::keyNotUTF8:
            return "The key is not valid UTF-8 text.";
        case Kind::keyHasControlCharacter:
            return "The key contains a line break, tab or other control character.";
        case Kind::busy:
        case Kind::lockUnusable:
            return "Could not change the key vault: " + detail + ".";
    }
    // Reached only if kind holds a value outside the enumeration; the corrupted wording is used
    // then.
    return "The key vault is damaged or belongs to another machine.";
}

// An absent path selects the shared data folder's vault file, and an empty entropy function
// selects defaultMachineEntropy.
SecureKeyStore::SecureKeyStore(std::optional<fs::path> vaultURL, MachineEntropy machineEntropy)
    : m_vaultURL(vaultURL ? std::move(*vaultURL)
                          : PersistenceService::shared().fileURL(PersistenceService::kVaultFile)),
      m_machineEntropy(machineEntropy ? std::move(machineEntropy) : MachineEntropy(&defaultMachineEntropy)),
      m_usesDefaultEntropy(!machineEntropy) {}

// UTF-8 is checked first, so a key that is both invalid UTF-8 and holds control bytes reports
// keyNotUTF8. Bytes 0x00 to 0x1F and 0x7F are rejected, while bytes from 0x80 up pass as parts of
// multi-byte sequences; for example, "sk-ab" followed by a tab gives keyHasControlCharacter.
std::optional<VaultError> SecureKeyStore::checkProviderKey(std::string_view key) {
    if (!text::isValidUTF8(key)) return VaultError{Kind::keyNotUTF8, {}, {}};
    for (const char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return VaultError{Kind::keyHasControlCharacter, {}, {}};
    }
    return std::nullopt;
}

std::optional<std::string> SecureKeyStore::platformUUID() {
    // While the variable is set, only that file is read: a missing or empty file gives nothing
    // instead of falling back to the system files.
    if (auto override = envValue("VELMO_MACHINE_ID_FILE")) return readMachineID(*override);
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (auto id = readMachineID(file)) return id;
    return std::nullopt;
}

Result<std::string, VaultError> SecureKeyStore::defaultMachineEntropy() {
    auto uuid = platformUUID();
    if (!uuid) return VaultError{Kind::machineIdentityUnavailable, {}, {}};
    // A missing home directory adds nothing, so the entropy is then the machine id alone.
    return *uuid + PersistenceService::homeDirectory().value_or(std::string());
}

std::optional<std::string> SecureKeyStore::rawHomeMachineEntropy() {
    const auto raw = PersistenceService::rawHomeDirectory();
    // Nothing is returned when the raw path is absent or equals the normalised one, because the
    // second key would then match the first. For example, a raw "/home/u/" against a normalised
    // "/home/u" yields the id followed by "/home/u/".
    if (!raw || *raw == PersistenceService::homeDirectory()) return std::nullopt;
    auto uuid = platformUUID();
    if (!uuid) return std::nullopt;
    return *uuid + *raw;
}

std::string SecureKeyStore::pepper() {
    if (auto v = envValue("VELMO_VAULT_PEPPER")) return *v;
    std::string p(kPepperTable.size(), '\0');
    for (std::size_t i = 0; i < kPepperTable.size(); ++i)
        p[i] = static_cast<char>(kPepperTable[i] ^ kPepperMask);
    return p;
}

std::string SecureKeyStore::info() {
    if (auto v = envValue("VELMO_VAULT_INFO")) return *v;
    return std::string(kInfo);
}

Result<std::string, VaultError> SecureKeyStore::masterKey(std::string_view salt) const {
    return masterKey(salt, m_machineEntropy);
}

Result<std::string, VaultError> SecureKeyStore::masterKey(std::string_view salt,
                                                          const MachineEntropy& machineEntropy) const {
    // The entropy function runs once per derivation, and its error is passed on unchanged.
    auto entropy = machineEntropy();
    if (!entropy) return entropy.error();
    SecretBytes ikm{std::move(*entropy)};
    SecretBytes pep{pepper()};
    // The input key material is entropy followed by pepper; with a 32-character machine id and
    // "/home/u" as home, it is 32 + 7 + 30 = 69 bytes.
    ikm.bytes += pep.bytes;
    auto key = hkdfSHA256(ikm.bytes, salt, info());
    if (!key) return corrupted();
    return std::move(*key);
}

Result<SecureKeyStore::KeyMap, VaultError> SecureKeyStore::loadKeys() const {
    auto file = PersistenceService::readFile(m_vaultURL);
    if (!file) {
        // Only a vault that is not there is empty; one we failed to read holds keys we cannot see.
        if (file.error().kind == FileLoadError::Kind::missing) return KeyMap{};
        // Any other read failure is reported with its message in detail.
        return VaultError{Kind::unreadable, {}, file.error().message};
    }
    const std::string_view data = *file;
    // 61 bytes is the least that can hold salt, nonce, tag and one byte of plaintext.
    if (data.size() < kMinimumFileLength) return corrupted();
    // The first 32 bytes are the salt; the rest is the combined box passed to open.
    const std::string_view salt = data.substr(0, kSaltLength), box = data.substr(kSaltLength);
    auto key = masterKey(salt);
    if (!key) return key.error();
    SecretBytes k{std::move(*key)};
    auto plain = open(k.bytes, box);
    // The second attempt runs only after the current key has failed, and only when
    // m_usesDefaultEntropy is set.
    if (!plain && m_usesDefaultEntropy) {
        // Sealed by a build that took the home folder's path unnormalised ("/home/u/").
        if (auto raw = rawHomeMachineEntropy()) {
            // The lambda passes the raw-home entropy to the same derivation, so the home text is
            // the only input that differs from the first attempt.
            auto legacyKey = masterKey(salt, [&raw] { return Result<std::string, VaultError>(*raw); });
            if (legacyKey) {
                SecretBytes lk{std::move(*legacyKey)};
                plain = open(lk.bytes, box);
            }
        }
    }
    // Whether neither key opened the box or the second key could not be derived, the result is
    // corrupted.
    if (!plain) return corrupted();
    SecretBytes text{std::move(*plain)};
    auto v = json::parse(text.bytes);
    if (!v || !v->is_object()) return corrupted();
    KeyMap keys;
    // Every member value must be a JSON string; one number, null or nested object makes the whole
    // vault corrupted instead of dropping that entry.
    for (const auto& kv : v->get_object()) {
        const auto* s = kv.value().if_string();
        if (!s) return corrupted();
        keys[std::string(kv.key())] = std::string(s->data(), s->size());
    }
    return keys;
}

Result<DataFolderLock, VaultError> SecureKeyStore::lockFolder(std::chrono::milliseconds wait) const {
    const fs::path folder = m_vaultURL.parent_path();
    // A bare file name has an empty parent path, which cannot be locked, so it is reported as
    // no_such_file_or_directory.
    if (m_vaultURL.empty() || folder.empty())
        return VaultError{Kind::fileSystem, std::make_error_code(std::errc::no_such_file_or_directory), {}};
    std::error_code ec = PersistenceService::createDirectories(folder);
    std::optional<DataFolderLock::Error> lockError;
    // When the folder could not be created, no lock is attempted, and ec is kept for the final
    // fileSystem error.
    if (!ec) {
        auto acquired = DataFolderLock::acquire(folder, wait);
        if (acquired) return std::move(acquired).value();
        // Busy and unusable-lock-file failures get their own kinds; any other lock failure becomes
        // ec.
        if (acquired.error().kind == DataFolderLock::Error::Kind::busy)
            return VaultError{Kind::busy, {}, acquired.error().description()};
        if (acquired.error().kind == DataFolderLock::Error::Kind::lockFile)
            lockError = acquired.error();
        else
            ec = acquired.error().fileError;
    }
    // A vault that cannot be read is named as such, also when its folder cannot be locked either
    // (a file in the folder's place fails both).
    if (auto file = PersistenceService::readFile(m_vaultURL);
        !file && file.error().kind != FileLoadError::Kind::missing)
        return VaultError{Kind::unreadable, {}, file.error().message};
    // The lock's own description names its file and what is wrong with it.
    if (lockError) return VaultError{Kind::lockUnusable, {}, lockError->description()};
    // Reached when folder creation or locking failed for a plain file-system reason and the vault
    // file itself reads or is missing.
    return VaultError{Kind::fileSystem, ec, {}};
}

Result<std::monostate, VaultError> SecureKeyStore::saveKeys(const KeyMap& keys) const {
    // writeKeys takes the lock as a parameter, so it cannot be called without first acquiring one.
    auto lock = lockFolder(DataFolderLock::kWait);
    if (!lock) return lock.error();
    return writeKeys(*lock, keys);
}

Result<std::monostate, VaultError> SecureKeyStore::updateKeys(const KeyMapChange& change,
                                                              std::chrono::milliseconds wait) const {
    auto lock = lockFolder(wait);
    if (!lock) return lock.error();
    // Because the load happens under the lock, a key that another writer saved meanwhile is in the
    // map that change edits. A load failure returns before change runs, so nothing is written.
    auto keys = loadKeys();
    if (!keys) return keys.error();
    change(*keys);
    return writeKeys(*lock, *keys);
}

Result<std::monostate, VaultError> SecureKeyStore::writeKeys(const DataFolderLock& /*lock*/,
                                                             const KeyMap& keys) const {
    std::string salt;
    auto existing = PersistenceService::readFile(m_vaultURL);
    // The salt is read under the lock and kept, while the nonce is new for every write. A readable
    // file shorter than 32 bytes gets a fresh random salt, just as a missing file does.
    if (existing && existing->size() >= kSaltLength) {
        salt = existing->substr(0, kSaltLength);
    } else if (!existing && existing.error().kind != FileLoadError::Kind::missing) {
        // The file is there but we cannot read it: replacing it would lose every key it holds.
        return VaultError{Kind::unreadable, {}, existing.error().message};
    } else if (!randomFill(salt, kSaltLength)) {
        // A random-number failure is reported as corrupted, and nothing is written.
        return corrupted();
    }

    // A string that is not UTF-8 would make the whole vault unreadable (JSON is UTF-8 text).
    for (const auto& [name, value] : keys)
        if (!text::isValidUTF8(name) || !text::isValidUTF8(value))
            return VaultError{Kind::keyNotUTF8, {}, {}};

    // The key is derived only after every entry has passed validation, so a rejected map costs no
    // derivation.
    auto key = masterKey(salt);
    if (!key) return key.error();
    SecretBytes k{std::move(*key)};

    boost::json::object o;
    // KeyMap is ordered by name and the object keeps insertion order, so the JSON members appear
    // sorted by name.
    for (const auto& [name, value] : keys) o[name] = value;
    SecretBytes plaintext{json::write(o, json::Style::compact)};

    std::string nonce;
    // A fresh random nonce on each write keeps nonces from repeating under the same salt and key.
    if (!randomFill(nonce, kNonceLength)) return corrupted();
    auto box = seal(k.bytes, nonce, plaintext.bytes);
    if (!box) return corrupted();

    // Salt and box go out in one atomic replacement, so a reader sees either the old file or the
    // whole new one.
    if (auto ec = PersistenceService::writeAtomically(m_vaultURL, salt + *box)) {
        // A link in the vault's place is named, so that the user can find it.
        std::string where;
        // Only the symbolic-link case carries the quoted path, which description() prints; other
        // errors leave detail empty.
        if (ec == std::errc::too_many_symbolic_link_levels)
            where = text::concat({"\"", m_vaultURL.string(), "\""});
        return VaultError{Kind::fileSystem, ec, std::move(where)};
    }
    return std::monostate{};
}

}  // namespace velmo::core
