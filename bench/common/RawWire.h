#pragma once
// The wire's container and a libcurl body sink, written with the bare
// libraries: the counterparts that benchmarks measure the client beside.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <string>

namespace rawwire {

using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// IV followed by AES-128-CBC with PKCS#7.
inline std::string Seal(const std::string& aPlain, const std::string& aKey)
{
    std::string out(16 + aPlain.size() + 16, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    RAND_bytes(bytes, 16);
    TCipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0, last = 0;
    EVP_EncryptInit_ex2(
        ctx.get(), EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(aKey.data()), bytes, nullptr);
    EVP_EncryptUpdate(ctx.get(), bytes + 16, &written, reinterpret_cast<const unsigned char*>(aPlain.data()),
        int(aPlain.size()));
    EVP_EncryptFinal_ex(ctx.get(), bytes + 16 + written, &last);
    out.resize(16 + size_t(written + last));
    return out;
}

// The plain text of a sealed body; empty when it is too short to be one.
inline std::string Open(const char* aData, size_t aSize, const std::string& aKey)
{
    if (aSize < 32)
        return {};
    std::string out(aSize, '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(aData);
    TCipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0, last = 0;
    EVP_DecryptInit_ex2(
        ctx.get(), EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(aKey.data()), bytes, nullptr);
    EVP_DecryptUpdate(
        ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written, bytes + 16, int(aSize - 16));
    EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last);
    out.resize(size_t(written + last));
    return out;
}

// CURLOPT_WRITEFUNCTION appending the body to the std::string of CURLOPT_WRITEDATA.
inline size_t Collect(char* aData, size_t aSize, size_t aCount, void* aTarget)
{
    static_cast<std::string*>(aTarget)->append(aData, aSize * aCount);
    return aSize * aCount;
}

// A handle for requests to aUrl as the client sends them (HTTP/1.0, a fresh
// connection each), each reply appended to aReply. The caller frees it.
inline CURL* NewRequestHandle(const std::string& aUrl, std::string& aReply)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, aUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &aReply);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    return curl;
}

} // namespace rawwire
