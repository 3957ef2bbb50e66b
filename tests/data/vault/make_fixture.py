#!/usr/bin/env python3
"""Writes fixture.vl: a vault sealed with fixed salt, nonce and machine entropy, and two vaults
that open with the same key but hold plaintexts that are not a JSON object of strings.

Made once with an implementation independent of ours (python3-cryptography), so the C++ test that
opens it catches any change of the pepper, the info string, the key derivation or the file layout.
"""
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

TABLE = bytes([
    0x2E, 0x8A, 0x3D, 0x0A, 0x9E, 0x85, 0x86, 0x63, 0x70, 0x90, 0xF4, 0xA1, 0xFD, 0xC1, 0x00,
    0xD0, 0x41, 0x29, 0x86, 0x04, 0x1E, 0xFA, 0xD9, 0x07, 0x57, 0x4A, 0x88, 0xAF, 0xA4, 0x3E,
])
MASK = 0xA7
INFO = b"VelmoRouter.vault.v1"

ENTROPY = b"0123456789abcdef0123456789abcdef" + b"/home/fixture"
SALT = bytes(range(32))
NONCE = bytes(range(0xA0, 0xAC))
FILES = {
    "fixture.vl": b'{"anthropic":"sk-ant-fixture","openai":"sk-fixture/1"}',
    "numeric-value.vl": b'{"openai":42}',
    "not-json.vl": b"openai=sk-fixture",
}

pepper = bytes(b ^ MASK for b in TABLE)
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=SALT, info=INFO).derive(ENTROPY + pepper)
for name, plaintext in FILES.items():
    box = AESGCM(key).encrypt(NONCE, plaintext, None)  # ciphertext followed by the 16-byte tag
    with open(name, "wb") as f:
        f.write(SALT + NONCE + box)
