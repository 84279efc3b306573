#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::test
{
/** An HTTPS/1.1 server on 127.0.0.1 with a self-signed certificate made for it when it
    starts (EC P-256, valid for 127.0.0.1 and localhost; no key is ever written to disk).
    A client trusts it through `certificatePem`, never through the machine's trust store.

    It serves one connection at a time on its own thread, records each request and answers
    it with what the handler returns, then closes the connection. Every read gives up after
    a few seconds, so a client that stalls cannot hang a test. */
class HttpsTestServer
{
public:
    struct Request
    {
        std::string method;
        std::string target;
        /** Header names in lower case. */
        std::map<std::string, std::string> headers;
        std::string body;
    };

    struct Answer
    {
        int status = 200;
        std::string body;
        /** Extra header lines, e.g. "Location: https://...". */
        std::vector<std::string> headers;
        /** Never answer: keep the connection open until the client gives up, the server
            stops or 15 s have passed. */
        bool silent = false;
    };

    using Handler = std::function<Answer(const Request&)>;

    /** Answers every request with 200 and an empty body unless given a handler. */
    explicit HttpsTestServer(Handler handler = {});
    ~HttpsTestServer();

    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    unsigned short port() const { return listeningPort; }
    /** "https://127.0.0.1:<port>". */
    std::string baseUrl() const;
    /** The server's certificate, PEM, for the client to trust. */
    const std::string& certificatePem() const { return certificate; }

    /** TCP connections accepted so far (also those whose TLS hand-shake failed). */
    int connectionsAccepted() const { return accepted.load(); }
    /** Complete requests received so far. */
    std::vector<Request> requests() const;

    class Tls;

private:
    void run();
    void serve(int client);

    Handler handler;
    std::unique_ptr<Tls> tls;
    std::string certificate;
    int listener = -1;
    unsigned short listeningPort = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> accepted { 0 };
    mutable std::mutex requestsLock;
    std::vector<Request> received;
    std::thread thread;
};
} // namespace tandrel::test
