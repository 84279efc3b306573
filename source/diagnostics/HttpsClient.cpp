#include "diagnostics/HttpsClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <utility>

namespace
{
constexpr const char* httpsScheme = "https://";

bool isHttpsUrl(const std::string& url)
{
    const std::string scheme(httpsScheme);
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

void initialiseCurlOnce()
{
    // Thread-safe in the libcurl we build with; done once so that no easy handle has to.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void) initialised;
}

struct EasyDeleter
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct HeaderListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Receiver
{
    std::string body;
    std::size_t limit = 0;
    bool cut = false;
};

// This is libcurl's write callback. Returning fewer bytes than offered makes libcurl abort with
// CURLE_WRITE_ERROR. For example, with a limit of 4096, 4000 bytes held and a 200-byte chunk, room
// is 96: those 96 bytes are kept, `cut` is set, and 0 is returned.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto& receiver = *static_cast<Receiver*>(userData);
    const auto bytes = size * count;
    const auto room = receiver.limit - receiver.body.size();
    if (bytes > room)
    {
        // Keep what fits and end the transfer: a peer cannot make us hold or wait for
        // more than the bound.
        receiver.body.append(data, room);
        receiver.cut = true;
        return 0;
    }
    receiver.body.append(data, bytes);
    return bytes;
}

// CURLE_COULDNT_CONNECT is split by the socket's errno: ECONNREFUSED means connectionRefused, and
// any other value means unreachable.
HttpsClient::Failure classify(CURLcode result, long osError)
{
    using Failure = HttpsClient::Failure;
    switch (result)
    {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Failure::hostNotFound;
        case CURLE_COULDNT_CONNECT:
            return osError == ECONNREFUSED ? Failure::connectionRefused : Failure::unreachable;
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::timedOut;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return Failure::insecure;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return Failure::connectionLost;
        default:
            return Failure::other;
    }
}

// curl_slist_append returns null when it cannot allocate. That case becomes an exception, so a
// null list is never passed on as headers.
curl_slist* append(curl_slist* list, const std::string& line)
{
    auto* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr)
        throw std::bad_alloc();
    return grown;
}
} // namespace

HttpsClient::HttpsClient(Options options_) : options(std::move(options_)) {}

HttpsClient::Answer HttpsClient::post(const std::string& url, const std::string& contentType,
                                      const std::string& body) const
{
    Answer answer;
    if (!isHttpsUrl(url))
    {
        answer.failure = "refused: not an https:// address";
        answer.failureKind = Failure::notHttps;
        return answer;
    }

    initialiseCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (curl == nullptr)
    {
        answer.failure = "could not create a transfer";
        answer.failureKind = Failure::other;
        return answer;
    }

    // An empty Expect header stops libcurl from pausing for "100 Continue" before a large
    // body.
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(append(nullptr, "Content-Type: " + contentType));
    headers.reset(append(headers.release(), "Expect:"));

    Receiver receiver;
    receiver.limit = options.maxAnswerBytes;
    // libcurl writes a detailed message here on failure. Zero-filling the buffer leaves it empty
    // otherwise, which the failure path checks.
    char errorText[CURL_ERROR_SIZE] = {};

    auto* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // HTTPS only, and the answer is the answer: a redirect is reported, never followed.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.trustedCertificatesPem.empty())
    {
        // With CURL_BLOB_COPY, libcurl keeps its own copy of the PEM, so this local blob can go
        // out of scope. Clearing CAPATH limits trust to the given certificates.
        curl_blob blob { const_cast<char*>(options.trustedCertificatesPem.data()),
                         options.trustedCertificatesPem.size(), CURL_BLOB_COPY };
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectionTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline.count()));
    // Time-outs without SIGALRM: the caller's thread is not the only one in the process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS. The caller's `body` must stay alive until
    // curl_easy_perform returns, and it does because `post` holds it by reference throughout.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver);

    const auto result = curl_easy_perform(handle);
    long status = 0;
    // The status stays 0 when no response line arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

    // A write error counts as an answer only when `receive` cut the body and a status had arrived.
    // For example, a 5000-byte reply with a 4096 limit returns its status, 4096 bytes and
    // `bodyCut` set to true.
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && receiver.cut && status > 0))
    {
        answer.status = status;
        answer.body = std::move(receiver.body);
        answer.bodyCut = receiver.cut;
        return answer;
    }

    // Whatever arrived of an answer that did not complete is not an answer.
    answer.failure = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
    long osError = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
    answer.failureKind = classify(result, osError);
    return answer;
}
