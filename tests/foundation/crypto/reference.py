#!/usr/bin/python3
"""Independent reference for the crypto tests.

Reads a JSON list of requests on stdin and writes the list of answers. Built on
the Python standard library and python3-cryptography only, so a fault shared by
our encoder and decoder cannot hide. Bytes travel as hex; 8-bit text is CP949.
"""
import base64
import hashlib
import json
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

RADIX64 = "aAbBcCdDeEfFgGhHiIjJkKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ0123456789+="


def ansi(text):
    return text.encode("cp949", errors="replace")


def cbc(key, iv):
    return Cipher(algorithms.AES(ansi(key)), modes.CBC(iv))


def base64_forms(req):
    data = bytes.fromhex(req["hex"])
    return {"std": base64.b64encode(data).decode(), "url": base64.urlsafe_b64encode(data).decode()}


def hashes(req):
    data = ansi(req["text"])
    return {
        "ansi": data.hex(),
        "sha1": hashlib.sha1(data).hexdigest(),
        "sha1_b64": base64.b64encode(hashlib.sha1(data).digest()).decode(),
        "sha256_b64": base64.b64encode(hashlib.sha256(data).digest()).decode(),
        "sha256_url": base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode(),
        "md5": hashlib.md5(data).hexdigest(),
    }


def decrypt_container(req):
    data = bytes.fromhex(req["hex"])
    dec = cbc(req["key"], data[:16]).decryptor()
    padded = dec.update(data[16:]) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return {"plain": (unpadder.update(padded) + unpadder.finalize()).hex()}


def encrypt_container(req):
    iv = bytes.fromhex(req["iv"])
    padder = padding.PKCS7(128).padder()
    padded = padder.update(bytes.fromhex(req["plain"])) + padder.finalize()
    enc = cbc(req["key"], iv).encryptor()
    return {"container": (iv + enc.update(padded) + enc.finalize()).hex()}


def ecb_block(req):
    enc = Cipher(algorithms.AES(ansi(req["key"])), modes.ECB()).encryptor()
    return {"block": (enc.update(bytes.fromhex(req["hex"])) + enc.finalize()).hex()}


# Textbook RSA text scheme, by integer arithmetic rather than bit strings.
def radix64_of(value):
    digits = ""
    while True:
        digits = RADIX64[value % 64] + digits
        value //= 64
        if value == 0:
            return digits


def rsa_encrypt(req):
    n, e = int(req["n"]), int(req["e"])
    width = n.bit_length()
    data = ansi(req["text"])
    message = (0b111 << (8 * len(data))) | int.from_bytes(data, "big")
    blocks = -(-message.bit_length() // (width - 1))
    total = 0
    for i in reversed(range(blocks)):
        m = (message >> (i * (width - 1))) & ((1 << (width - 1)) - 1)
        total = (total << width) | pow(m, e, n)
    return {"cipher": radix64_of(total)}


def rsa_decrypt(req):
    n, d = int(req["n"]), int(req["d"])
    width = n.bit_length()
    total = 0
    for ch in req["cipher"]:
        if ch in RADIX64:
            total = total * 64 + RADIX64.index(ch)
    blocks = -(-total.bit_length() // width)
    message = 0
    for i in reversed(range(blocks)):
        c = (total >> (i * width)) & ((1 << width) - 1)
        message = (message << (width - 1)) | pow(c, d, n)
    bits = bin(message)[2:]
    assert bits.startswith("111"), "no start marker"
    body = int(bits[3:] or "0", 2)
    length = (len(bits) - 3) // 8
    return {"text": body.to_bytes(length, "big").decode("cp949")}


def sha1_number(text):
    return int.from_bytes(hashlib.sha1(ansi(text)).digest(), "big")


def rsa_sign(req):
    s = pow(sha1_number(req["text"]), int(req["d"]), int(req["n"]))
    raw = s.to_bytes(max(1, (s.bit_length() + 7) // 8), "big")
    return {"signature": base64.urlsafe_b64encode(raw).decode()}


def rsa_verify(req):
    n = int(req["n"])
    s = int.from_bytes(base64.urlsafe_b64decode(req["signature"]), "big")
    return {"valid": pow(s, int(req["e"]), n) == sha1_number(req["text"]) % n}


def is_probable_prime(n):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def next_prime_after(x):
    if x % 2 == 0:
        x += 1
    while True:
        x += 2
        if is_probable_prime(x):
            return x


def rsa_key(p, q):
    e, phi = 65537, (p - 1) * (q - 1)
    return {"n": str(p * q), "d": str(pow(e, -1, phi)), "p": str(p), "q": str(q)}


def rsa_keygen(req):
    """Key generation from a given random byte stream: c digits of 31 bits in
    0x70000000..0x7FFFFFFE from 4 bytes each (little-endian), then one 32-byte
    seed whose SHA-256 Base64url gives the second prime's start text."""
    stream, count = bytes.fromhex(req["random"]), req["count"]
    p = 0
    for i in range(count):
        r = int.from_bytes(stream[4 * i:4 * i + 4], "little")
        p |= (0x70000000 + r % 0x0FFFFFFF) << (31 * i)
    seed = stream[4 * count:4 * count + 32]
    start = base64.urlsafe_b64encode(hashlib.sha256(seed).digest())[: 4 * count - 2]
    return rsa_key(next_prime_after(p), next_prime_after(int.from_bytes(start, "big")))


OPS = {
    "base64": base64_forms, "hash": hashes, "decrypt_container": decrypt_container,
    "encrypt_container": encrypt_container, "ecb": ecb_block, "rsa_encrypt": rsa_encrypt,
    "rsa_decrypt": rsa_decrypt, "rsa_sign": rsa_sign, "rsa_verify": rsa_verify,
    "rsa_keygen": rsa_keygen, "rsa_key": lambda r: rsa_key(int(r["p"]), int(r["q"])),
}

if __name__ == "__main__":
    requests = json.load(sys.stdin)
    json.dump([OPS[r["op"]](r) for r in requests], sys.stdout)
