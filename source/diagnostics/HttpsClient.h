#pragma once

#include <chrono>
#include <cstddef>
#include <string>

/** Posts one request body over HTTPS and reads the answer, on the calling thread.

    Only https:// addresses are spoken to and redirects are never followed, so the body
    cannot leave in clear text or reach another host than the one named. The peer's
    certificate and host name are always verified. The whole exchange (name lookup,
    connection, TLS, upload and answer) ends at the deadline, and at most `maxAnswerBytes`
    of the answer body are kept. */
class HttpsClient
{
public:
    struct Options
    {
        /** Bounds establishing the connection (TCP and TLS). */
        std::chrono::milliseconds connectionTimeout { 10000 };
        /** Bounds the whole exchange. */
        std::chrono::milliseconds deadline { 60000 };
        /** PEM certificates to trust instead of the system's trust store; empty: the
            system's store. */
        std::string trustedCertificatesPem;
        /** The answer body is cut after this many bytes; reading stops there. */
        std::size_t maxAnswerBytes = 4096;
    };

    /** Why no answer came. */
    enum class Failure
    {
        none,
        /** The address is not https://: nothing was sent. */
        notHttps,
        /** The host name could not be resolved (no network, no name server, no such
            name). */
        hostNotFound,
        /** The host refused the connection: nothing listens there. */
        connectionRefused,
        /** No route to the host, or the connection could not be made otherwise. */
        unreachable,
        /** The connection or the answer took longer than the time-outs allow. */
        timedOut,
        /** No trusted secure connection: the certificate or the TLS hand-shake failed. */
        insecure,
        /** The connection broke off before the answer was complete. */
        connectionLost,
        other
    };

    struct Answer
    {
        /** The HTTP status, or 0 when no answer arrived. */
        long status = 0;
        /** The raw answer body, at most `maxAnswerBytes` long. */
        std::string body;
        /** The body was longer than `maxAnswerBytes`. */
        bool bodyCut = false;
        /** Why no complete answer arrived (refused address, connection, certificate,
            deadline), in the transport's own words; empty when it did. */
        std::string failure;
        Failure failureKind = Failure::none;
    };

    explicit HttpsClient(Options options);

    /** Posts `body` with the given Content-Type. Never throws for network failures: they
        come back as an answer with status 0 and a failure text. */
    Answer post(const std::string& url, const std::string& contentType, const std::string& body) const;

private:
    Options options;
};
