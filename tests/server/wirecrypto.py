"""Encodings and ciphers of the messaging protocol, as the server sees them.

Written from the protocol's description only (nothing of the client's code),
on top of the cryptography package for AES and the standard library for
hashes and Base64.
"""

import base64
import hashlib
import os

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

BLOCK = 16


class WireError(Exception):
    """A value on the wire that does not have the protocol's form."""


def b64url_encode(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode('ascii')


def b64url_decode(text: str) -> bytes:
    try:
        return base64.b64decode(text.encode('ascii'), altchars=b'-_', validate=True)
    except (ValueError, UnicodeEncodeError) as e:
        raise WireError('not Base64url: %s' % e) from None


def sha256_b64url(data) -> str:
    """SHA-256 as padded Base64url (44 characters)."""
    if isinstance(data, str):
        data = data.encode('utf-8')
    return b64url_encode(hashlib.sha256(data).digest())


def derive_key(text: str) -> str:
    """A protocol key: the first 16 characters of SHA256_hashbase64url."""
    return sha256_b64url(text)[:16]


def md5_hex(text: str) -> str:
    return hashlib.md5(text.encode('utf-8')).hexdigest()


def _key_bytes(key: str) -> bytes:
    raw = key.encode('latin-1') if isinstance(key, str) else bytes(key)
    if len(raw) != BLOCK:
        raise WireError('key must be 16 bytes, got %d' % len(raw))
    return raw


def pkcs7_pad(data: bytes) -> bytes:
    p = BLOCK - len(data) % BLOCK
    return data + bytes([p]) * p


def pkcs7_unpad(data: bytes) -> bytes:
    if not data or len(data) % BLOCK:
        raise WireError('padded data is not whole blocks')
    p = data[-1]
    if p < 1 or p > BLOCK or data[-p:] != bytes([p]) * p:
        raise WireError('invalid padding')
    return data[:-p]


def seal(plain: bytes, key: str, iv: bytes = None) -> bytes:
    """The random-IV container: IV followed by AES-128-CBC of the padded data."""
    iv = os.urandom(BLOCK) if iv is None else iv
    enc = Cipher(algorithms.AES(_key_bytes(key)), modes.CBC(iv)).encryptor()
    return iv + enc.update(pkcs7_pad(plain)) + enc.finalize()


def unseal(data: bytes, key: str) -> bytes:
    """Opens a random-IV container; raises WireError when it is not one."""
    if len(data) < 2 * BLOCK or len(data) % BLOCK:
        raise WireError('container of %d bytes' % len(data))
    dec = Cipher(algorithms.AES(_key_bytes(key)), modes.CBC(data[:BLOCK])).decryptor()
    return pkcs7_unpad(dec.update(data[BLOCK:]) + dec.finalize())


def seal_text(text: str, key: str) -> str:
    """Base64url of the container of a text (ASCII or UTF-8); empty stays empty."""
    if text == '':
        return ''
    return b64url_encode(seal(text.encode('utf-8'), key))


def unseal_text(text: str, key: str) -> str:
    if text == '':
        return ''
    plain = unseal(b64url_decode(text), key)
    try:
        return plain.decode('utf-8')
    except UnicodeDecodeError:
        return plain.decode('cp949', errors='replace')


class FileCipher:
    """The cipher of file bodies: every whole 16-byte block AES-128-ECB on its
    own, the trailing partial block XORed with a one-byte constant. Works on a
    stream in pieces of any size; feed() keeps the partial block until more
    comes or finish() is called."""

    def __init__(self, key: str, xor_byte: int, decrypt: bool):
        cipher = Cipher(algorithms.AES(_key_bytes(key)), modes.ECB())
        self._ctx = cipher.decryptor() if decrypt else cipher.encryptor()
        self._xor = xor_byte & 0xFF
        self._pending = b''

    def feed(self, data: bytes) -> bytes:
        data = self._pending + data
        whole = len(data) - len(data) % BLOCK
        self._pending = data[whole:]
        return self._ctx.update(data[:whole]) if whole else b''

    def finish(self) -> bytes:
        tail = bytes(b ^ self._xor for b in self._pending)
        self._pending = b''
        return tail


def file_key(talk_part: str, msg_id: str, secret: str = '') -> str:
    return derive_key(talk_part + msg_id + secret)


def file_transform(data: bytes, key: str, xor_byte: int, decrypt: bool) -> bytes:
    c = FileCipher(key, xor_byte, decrypt)
    return c.feed(data) + c.finish()


def json_bytes(obj) -> bytes:
    """Compact JSON in pure ASCII (how the client writes its bodies)."""
    import json
    return json.dumps(obj, separators=(',', ':'), ensure_ascii=True).encode('ascii')
