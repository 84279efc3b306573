#include "support/HttpsTestServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tandrel::test
{
namespace
{
// A request head over 64 KiB is refused.
constexpr std::size_t maxHeadBytes = 64 * 1024;
// A declared body over 512 MiB is refused.
constexpr std::size_t maxBodyBytes = 512 * 1024 * 1024;
// A stalled client fails each read or write after 5 s.
constexpr int readTimeoutSeconds = 5;
// A silent answer holds the connection at most this long, so a client without a deadline
// fails its test instead of hanging it.
constexpr auto silentHoldLimit = std::chrono::seconds(15);

// Lets unique_ptr release each OpenSSL object with its own free function.
template <typename T, void (*Free)(T*)>
struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ContextPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Throws with the name of the failing step.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("HttpsTestServer: ") + what);
}

void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both this certificate, since it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // The certificate keeps its own copy, so this one is freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

CertificatePtr makeSelfSignedCertificate(EVP_PKEY* key)
{
    CertificatePtr certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    // The value is zero-based: 2 means X.509 version 3, which is needed for extensions.
    X509_set_version(certificate.get(), 2);
    // The serial mixes the process id and the time, so certificates made at different times or in
    // different processes tend to differ.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(::getpid()) ^ static_cast<long>(::time(nullptr)));
    // Valid from an hour ago, to allow for clock skew, until a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);

    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);

    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    check(X509_sign(certificate.get(), key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

std::string toPem(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM_write_bio_X509");
    char* data = nullptr;
    // The pointer refers into the BIO's buffer and is copied into the string before the BIO is
    // freed.
    const auto size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // Strips spaces and tabs at both ends; all-blank text gives an empty string.
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

const char* reasonFor(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        // Codes not listed get the generic phrase "Status"; the number still goes out as given.
        default: return "Status";
    }
}

bool writeAll(SSL* ssl, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size())
    {
        // Writes in pieces of at most 1 MiB, so each length fits SSL_write's int.
        const auto chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 20));
        const int written = SSL_write(ssl, data.data() + done, chunk);
        // An error or a closed connection returns false at once, without retrying.
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

/** Reads the request head and its Content-Length body; false when the client goes away,
    stalls or sends something malformed. */
bool readRequest(SSL* ssl, HttpsTestServer::Request& request)
{
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    // Reads until the blank line that ends the head, giving up once more than 64 KiB has arrived
    // without one.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
    {
        if (data.size() > maxHeadBytes)
            return false;
        const int n = SSL_read(ssl, buffer, sizeof(buffer));
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }

    const auto head = data.substr(0, headEnd);
    // Bytes read past the head already belong to the body.
    auto body = data.substr(headEnd + 4);

    std::size_t lineEnd = head.find("\r\n");
    const auto requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    // The request line needs two spaces: "GET /path HTTP/1.1" gives method "GET" and target
    // "/path".
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return false;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);

    // Header names are lowercased for lookup. A repeated header keeps its last value, and lines
    // without a colon are skipped.
    while (lineEnd != std::string::npos)
    {
        const auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const auto line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            request.headers[lowerCase(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }

    std::size_t contentLength = 0;
    if (const auto found = request.headers.find("content-length"); found != request.headers.end())
        contentLength = std::stoull(found->second);
    if (contentLength > maxBodyBytes)
        return false;

    // A client that sends Expect: 100-continue waits for this interim answer before sending its
    // body.
    if (const auto expect = request.headers.find("expect");
        expect != request.headers.end() && lowerCase(expect->second) == "100-continue")
        if (!writeAll(ssl, "HTTP/1.1 100 Continue\r\n\r\n"))
            return false;

    while (body.size() < contentLength)
    {
        // Reads no more than is still missing, so nothing past the declared body is taken from the
        // connection.
        const int n = SSL_read(ssl, buffer, static_cast<int>(std::min(sizeof(buffer), contentLength - body.size())));
        if (n <= 0)
            return false;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    request.body = std::move(body);
    return true;
}
} // namespace

// Holds the key, the certificate and the server context together, so they are freed together when
// the server goes.
class HttpsTestServer::Tls
{
public:
    Tls()
    {
        key.reset(EVP_EC_gen("P-256"));
        check(key != nullptr, "EVP_EC_gen");
        certificate = makeSelfSignedCertificate(key.get());
        context.reset(SSL_CTX_new(TLS_server_method()));
        check(context != nullptr, "SSL_CTX_new");
        check(SSL_CTX_use_certificate(context.get(), certificate.get()) == 1, "SSL_CTX_use_certificate");
        check(SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1, "SSL_CTX_use_PrivateKey");
    }

    KeyPtr key;
    CertificatePtr certificate;
    ContextPtr context;
};

HttpsTestServer::HttpsTestServer(Handler handler_) : handler(std::move(handler_)), tls(std::make_unique<Tls>())
{
    // Without a handler, every request gets a default Answer.
    if (!handler)
        handler = [](const Request&) { return Answer {}; };
    certificate = toPem(tls->certificate.get());

    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener >= 0, "socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Listens on loopback only. Port 0 lets the kernel choose a free port, which getsockname then
    // reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    check(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0, "bind");
    check(::listen(listener, 8) == 0, "listen");
    socklen_t length = sizeof(address);
    check(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    listeningPort = ntohs(address.sin_port);

    // The thread starts last, once the listener and all members are ready.
    thread = std::thread([this] { run(); });
}

HttpsTestServer::~HttpsTestServer()
{
    // run's 50 ms poll and the silent hold both check stopping; join waits for the connection in
    // progress to finish.
    stopping = true;
    thread.join();
    ::close(listener);
}

std::string HttpsTestServer::baseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(listeningPort);
}

std::vector<HttpsTestServer::Request> HttpsTestServer::requests() const
{
    std::lock_guard lock(requestsLock);
    // Returns a copy under the lock, so a test can read while the server thread appends.
    return received;
}

void HttpsTestServer::run()
{
    // A client that hangs up while we write must not kill the test process: SIGPIPE
    // raised by this thread's writes stays blocked here and the write fails instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask applies to this thread only.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    while (!stopping)
    {
        pollfd waiting { listener, POLLIN, 0 };
        // The 50 ms timeout makes the loop check stopping regularly.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Every accepted connection is counted, including those whose handshake or request fails.
        ++accepted;
        // One connection is served to the end before the next is accepted.
        serve(client);
        ::close(client);
    }
}

void HttpsTestServer::serve(int client)
{
    // Bounds each read and write, so a client that stops talking cannot hold the thread forever.
    timeval timeout { readTimeoutSeconds, 0 };
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

    SslPtr ssl(SSL_new(tls->context.get()));
    if (ssl == nullptr || SSL_set_fd(ssl.get(), client) != 1 || SSL_accept(ssl.get()) != 1)
    {
        // Clears this thread's OpenSSL error queue, so one failure does not show up in a later
        // connection.
        ERR_clear_error();
        return;
    }

    Request request;
    if (!readRequest(ssl.get(), request))
    {
        ERR_clear_error();
        return;
    }

    {
        std::lock_guard lock(requestsLock);
        // Recorded before the handler runs, so a request appears in requests() even when its
        // answer is silent.
        received.push_back(request);
    }
    const auto answer = handler(request);

    if (answer.silent)
    {
        // Hold the connection until the client gives up (its close arrives as a read of
        // nothing), the server stops or the hold limit passes.
        char buffer[1024];
        const auto giveUp = std::chrono::steady_clock::now() + silentHoldLimit;
        // Ends when a read returns nothing (the client closed), when the server stops, or after 15
        // s.
        while (!stopping && std::chrono::steady_clock::now() < giveUp)
        {
            pollfd waiting { client, POLLIN, 0 };
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            if (SSL_read(ssl.get(), buffer, sizeof(buffer)) <= 0)
                break;
        }
        ERR_clear_error();
        return;
    }

    std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonFor(answer.status) + "\r\n";
    // Content-Length always follows the body, and Connection: close marks one request per
    // connection. The handler's headers are added as given, each ended with CRLF here.
    response += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& header : answer.headers)
        response += header + "\r\n";
    response += "\r\n";
    response += answer.body;
    // close_notify is sent only after the whole response was written.
    if (writeAll(ssl.get(), response))
        SSL_shutdown(ssl.get());
    ERR_clear_error();
}
} // namespace tandrel::test
