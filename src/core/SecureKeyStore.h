#pragma once

#include "core/DataFolderLock.h"
#include "core/Result.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace velmo::core {

// The provider-key vault "vault.vl": a map from provider raw id to API key, sealed with AES-256-GCM
// under a key derived from this machine's identity and the user's home folder.
//
// File layout (no header or version): 32-byte salt, then the AES-GCM combined box: 12-byte nonce,
// ciphertext, 16-byte tag; no additional authenticated data. The plaintext is the map as a compact
// JSON object of strings. Key: HKDF-SHA256 (32 bytes) with input key material = machine entropy
// followed by the 30-byte pepper, the file's salt, and the 20-character info string.
//
// Holds nothing but its two fields and caches nothing: every call starts from the file. Safe to
// copy and to call from any thread at once (the gateway opens the vault on every upstream attempt);
// readers never see a half-written file because every write replaces the file atomically, and take
// no lock. Every write holds the lock of the vault's folder (DataFolderLock) from its read of the
// file to the rename, so writers in any process follow one another; a change of some keys goes
// through updateKeys(), which reads the map under that same lock.
class SecureKeyStore {
public:
    using KeyMap = std::map<std::string, std::string>;

    struct VaultError {
        enum class Kind {
            corrupted,                   // damaged, or another machine's or user's
            machineIdentityUnavailable,  // no machine id could be read
            fileSystem,                  // the folder could not be created or the file written
            unreadable,                  // the file exists (or may) but could not be read this time
            keyNotUTF8,                  // a key or provider name is not valid UTF-8 text
            keyHasControlCharacter,      // a key holds a line break, tab or other control byte
            busy,                        // another writer held the folder's lock for the whole wait
            lockUnusable,                // the folder's lock file cannot serve (a link, a folder, ...)
        };
        Kind kind = Kind::corrupted;
        std::error_code fileError;  // for fileSystem
        std::string detail;         // for unreadable: why the read failed; for fileSystem: the
                                    // quoted path of a symbolic link that was not replaced; for
                                    // busy and lockUnusable: the lock's own description (which
                                    // names the lock file and what is wrong with it)

        // "The key vault is damaged or belongs to another machine." and so on.
        std::string description() const;
        bool operator==(const VaultError&) const = default;
    };

    // Supplies the machine-bound part of the key material; called once per key derivation. An
    // error it returns is passed on unchanged by loadKeys() and saveKeys().
    using MachineEntropy = std::function<Result<std::string, VaultError>()>;

    // Defaults: "vault.vl" in the shared data folder, and defaultMachineEntropy().
    explicit SecureKeyStore(std::optional<std::filesystem::path> vaultURL = std::nullopt,
                            MachineEntropy machineEntropy = nullptr);

    const std::filesystem::path& vaultURL() const { return m_vaultURL; }

    // The whole map. Only "no such file" is the empty map: any other failure to read the file
    // (permissions, I/O, out of descriptors or memory, something that is not a file in its place)
    // gives `unreadable`, so that no caller mistakes a vault it could not read for an empty one and
    // saves over it. A file shorter than 61 bytes, a box that does not open or a plaintext that is
    // not a JSON object of strings gives `corrupted`; the entropy's error passes unchanged.
    //
    // With the default machine entropy, a vault sealed under the home folder's path as written in
    // the environment (for example with a trailing "/") still opens when that text differs from
    // the normalised path the key is now derived from; the next save re-seals it under the latter.
    Result<KeyMap, VaultError> loadKeys() const;

    // Replaces the file with a vault holding exactly `keys`, keeping the salt of an existing file of
    // at least 32 bytes (a new random salt otherwise) and using a fresh nonce. A file that exists
    // but cannot be read is never overwritten: that gives `corrupted` and writes nothing. A name or
    // key that is not valid UTF-8 would make the vault unreadable: that gives `keyNotUTF8` and
    // writes nothing. The folder is created (mode 0700) when missing; the file is written with
    // mode 0600. A symbolic link in the file's place (even one pointing nowhere) is never replaced:
    // that gives `fileSystem` naming the link, and writes nothing. Another writer holding the
    // folder's lock for longer than DataFolderLock::kWait gives `busy`, and a lock file that cannot
    // serve (a link or a folder in its place, ...) `lockUnusable`; both write nothing.
    Result<std::monostate, VaultError> saveKeys(const KeyMap& keys) const;

    // Loads the map, lets `change` edit it and saves the result as saveKeys() does, all under the
    // folder's lock: a key another process or thread saved meanwhile is never lost. Any failure of
    // the load or the save is returned, and then nothing was written. Waits up to `wait` for
    // another writer (then `busy`); a zero wait tries once and never blocks.
    using KeyMapChange = std::function<void(KeyMap& keys)>;
    Result<std::monostate, VaultError> updateKeys(
        const KeyMapChange& change, std::chrono::milliseconds wait = DataFolderLock::kWait) const;

    // Whether `key` can be stored as a provider key: valid UTF-8 text (else `keyNotUTF8`) without
    // control bytes (else `keyHasControlCharacter`), which a request header could never carry.
    // Every place that takes a key from outside (the Keys screen, the environment import) checks
    // it before storing it.
    static std::optional<VaultError> checkProviderKey(std::string_view key);

    // The UTF-8 machine id followed by the normalised home folder path
    // (PersistenceService::homeDirectory()).
    static Result<std::string, VaultError> defaultMachineEntropy();
    // The machine id from /etc/machine-id, else /var/lib/dbus/machine-id (surrounding whitespace
    // removed). VELMO_MACHINE_ID_FILE names another file to read instead (a seam for tests).
    static std::optional<std::string> platformUUID();

    static constexpr std::size_t kSaltLength = 32;
    static constexpr std::size_t kNonceLength = 12;
    static constexpr std::size_t kTagLength = 16;
    static constexpr std::size_t kMinimumFileLength = kSaltLength + kNonceLength + kTagLength + 1;

private:
    // Creates the vault's folder when missing and takes its lock, waiting up to `wait`.
    Result<DataFolderLock, VaultError> lockFolder(std::chrono::milliseconds wait) const;
    // saveKeys() for a caller that holds the folder's lock.
    Result<std::monostate, VaultError> writeKeys(const DataFolderLock& lock, const KeyMap& keys) const;
    Result<std::string, VaultError> masterKey(std::string_view salt) const;
    Result<std::string, VaultError> masterKey(std::string_view salt, const MachineEntropy& entropy) const;
    // The machine id followed by the home folder path exactly as the environment gives it, when
    // that text differs from the normalised path; nothing otherwise.
    static std::optional<std::string> rawHomeMachineEntropy();
    // The built-in pepper, assembled at run time from a masked table; VELMO_VAULT_PEPPER replaces it.
    static std::string pepper();
    // The built-in HKDF info string; VELMO_VAULT_INFO replaces it.
    static std::string info();

    std::filesystem::path m_vaultURL;
    MachineEntropy m_machineEntropy;
    bool m_usesDefaultEntropy = false;
};

}  // namespace velmo::core
