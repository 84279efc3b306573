// test-labels: integration asan

#include "diagnostics/BugReport.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>

namespace
{
using tandrel::test::HttpsTestServer;
using tandrel::test::LogCapture;
using tandrel::test::TemporaryFolder;

// The request target the server must see, whether or not the endpoint ends in a slash.
constexpr const char* reportPath = "/wp-json/vantorel/v1/bugreport/send";

juce::String utf8(const char* text)
{
    // Reads the literal as UTF-8, so non-ASCII names in the cases are not misread in another
    // encoding.
    return juce::String::fromUTF8(text);
}

/** A report that trusts only the test server's certificate and archives `logs`. */
BugReport::Settings settingsFor(const std::string& endpoint, const std::string& trustedPem, const juce::File& logs)
{
    BugReport::Settings settings;
    settings.endpoint = juce::String(endpoint);
    settings.logFolder = logs;
    settings.transport.trustedCertificatesPem = trustedPem;
    // Five-second limits keep a failing test from hanging on the transport's default limits.
    settings.transport.connectionTimeout = std::chrono::milliseconds(5000);
    settings.transport.deadline = std::chrono::milliseconds(5000);
    return settings;
}

void fillIn(BugReport& report, const juce::String& name, const juce::String& email, const juce::String& description,
            bool attach)
{
    report.name = name;
    report.email = email;
    report.description = description;
    report.attachDiagnostics = attach;
}

/** The text of what `reportBug` threw, or "returned: <body>" when it did not throw. */
std::string thrownBy(BugReport& report)
{
    // Turns success and failure into one comparable string. Only `BugReport::Exception` is caught,
    // so any other exception still fails the test.
    try
    {
        return "returned: " + report.reportBug();
    }
    catch (const BugReport::Exception& e)
    {
        return e.what();
    }
}

/** A loopback port on which nothing listens. */
unsigned short closedPort()
{
    // Binding to port 0 (left so by the `{}` initialiser) lets the kernel choose a free port.
    // `getsockname` reads that port back, and closing the socket leaves it with no listener.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

std::map<std::string, std::string> unzip(const std::string& base64)
{
    juce::MemoryOutputStream decoded;
    EXPECT_TRUE(juce::Base64::convertFromBase64(decoded, juce::String(base64)));
    // `false` means the stream reads `decoded`'s buffer without copying it. This is fine because
    // `decoded` lives until the function returns.
    juce::MemoryInputStream input(decoded.getData(), decoded.getDataSize(), false);
    juce::ZipFile zip(input);
    std::map<std::string, std::string> files;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        std::unique_ptr<juce::InputStream> entry(zip.createStreamForEntry(i));
        // An entry that cannot be opened becomes "<unreadable>", so the map comparison fails
        // visibly instead of dereferencing null.
        files[zip.getEntry(i)->filename.toStdString()] = entry != nullptr ? entry->readEntireStreamAsString().toStdString() : "<unreadable>";
    }
    return files;
}

// ---------------------------------------------------------------------------------------
// What goes on the wire.

struct BodyCase
{
    const char* name;
    const char* reporter; // UTF-8
    const char* description;
    bool attach;
    // Appended to the server's base URL; "/" checks that a trailing slash does not change the
    // request target.
    const char* endpointSuffix;
    // Written into the log folder before the report, and expected back file for file from the
    // archive.
    std::map<std::string, std::string> logFiles;
    /** The body with the "data" member (if any) left out. */
    std::string expectedWithoutData;

    friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};

class BugReportBody : public testing::TestWithParam<BodyCase>
{
};

TEST_P(BugReportBody, IsCompactSortedUtf8JsonPostedToTheSupportPath)
{
    const auto& param = GetParam();
    TemporaryFolder logs;
    for (const auto& [file, content] : param.logFiles)
        logs.child(file).replaceWithText(content, false, false, "\n");
    // Every request gets status 200 and the body "Thanks", which `reportBug` must return
    // unchanged.
    HttpsTestServer server([](const HttpsTestServer::Request&) { return HttpsTestServer::Answer { 200, "Thanks", {}, false }; });

    BugReport report(settingsFor(server.baseUrl() + param.endpointSuffix, server.certificatePem(), logs.get()));
    fillIn(report, utf8(param.reporter), "ann@example.com", utf8(param.description), param.attach);
    EXPECT_EQ(report.reportBug(), "Thanks");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, reportPath);
    EXPECT_EQ(request.headers.at("content-type"), "application/json");

    // Without an attachment the whole body is compared byte for byte. This fixes key order,
    // escaping and the absence of whitespace.
    if (!param.attach)
    {
        EXPECT_EQ(request.body, param.expectedWithoutData);
        return;
    }

    // "data" sorts first; the rest of the text must be exactly the three other members.
    const auto document = nlohmann::json::parse(request.body);
    ASSERT_TRUE(document.contains("data"));
    const auto data = document.at("data").get<std::string>();
    // `substr(1)` drops the leading "{" of the expected text, so the body must read {"data":"…",
    // followed by the other three members exactly as in the no-attachment form.
    EXPECT_EQ(request.body, "{\"data\":\"" + data + "\"," + param.expectedWithoutData.substr(1));
    // In the blank-name case no log files exist, and the archive must then be present but empty.
    EXPECT_EQ(unzip(data), param.logFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, BugReportBody,
    testing::Values(
        BodyCase { "attachOff", "Ann", "It crackles.\nTwice \"loud\"", false, "", {},
                   R"({"description":"It crackles.\nTwice \"loud\"","email_address":"ann@example.com","name":"Ann"})" },
        BodyCase { "attachOnNonAsciiNameTrailingSlash", "Zoë Ørsted 山田", "", true, "/",
                   { { "Tandrel.log", "line one\n" }, { "Tandrel.1.log", "older\n" } },
                   "{\"description\":\"\",\"email_address\":\"ann@example.com\",\"name\":\"Zoë Ørsted 山田\"}" },
        BodyCase { "blankNameIsSentAsTyped", "   ", "desc", true, "", {},
                   R"({"description":"desc","email_address":"ann@example.com","name":"   "})" }),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(BugReportArchive, UnreadableLogsSendTheReportWithoutData)
{
    // Root ignores file permissions, so the unreadable file would be archived and the expected
    // body could not hold.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    TemporaryFolder logs;
    logs.child("Tandrel.log").replaceWithText("secret");
    // Mode 0 leaves the log unreadable to its owner. The report must still go out, only without
    // the "data" member.
    ASSERT_EQ(::chmod(logs.child("Tandrel.log").getFullPathName().toRawUTF8(), 0), 0);
    HttpsTestServer server;

    BugReport report(settingsFor(server.baseUrl(), server.certificatePem(), logs.get()));
    fillIn(report, "Ann", "ann@example.com", "d", true);
    report.reportBug();

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().body, R"({"description":"d","email_address":"ann@example.com","name":"Ann"})");
}

// ---------------------------------------------------------------------------------------
// What the answer means, and what of it is shown and logged.

struct StatusCase
{
    const char* name;
    int status;
    std::string body;
    std::vector<std::string> headers;
    /** "returned: <text>" or the exception's text. */
    std::string expected;
    /** The shown answer, as in the "Status: " line. */
    std::string shown;

    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class BugReportAnswer : public testing::TestWithParam<StatusCase>
{
};

TEST_P(BugReportAnswer, OnlyStatus200SucceedsAndTheAnswerIsShownSafely)
{
    const auto& param = GetParam();
    // The handler needs the server's own URL, so the server lives behind a pointer. The lambda
    // captures that pointer by reference and reads it only when a request arrives, by which time
    // it is set.
    std::unique_ptr<HttpsTestServer> server;
    server = std::make_unique<HttpsTestServer>(
        [&](const HttpsTestServer::Request&)
        {
            // A copy, so each answer completes "Location: " afresh with a URL pointing back at the
            // same server. The single request then shows the redirect was not followed.
            auto headers = param.headers;
            for (auto& header : headers)
                if (header.rfind("Location: ", 0) == 0)
                    header += server->baseUrl() + "/elsewhere";
            return HttpsTestServer::Answer { param.status, param.body, headers, false };
        });
    TemporaryFolder logs;
    BugReport report(settingsFor(server->baseUrl(), server->certificatePem(), logs.get()));
    fillIn(report, "Ann", "ann@example.com", "d", false);

    LogCapture log;
    EXPECT_EQ(thrownBy(report), param.expected);

    // Exactly one request: a redirect is reported, never followed.
    EXPECT_EQ(server->requests().size(), 1u);
    // The status line is logged once with the cleaned text. The exception line appears only when
    // the status is not 200.
    EXPECT_EQ(log.count("Status: " + std::to_string(param.status) + " " + param.shown), 1u);
    const bool failed = param.status != 200;
    EXPECT_EQ(log.count("Throwing exception: Error: " + param.shown + " (" + std::to_string(param.status) + ")"),
              failed ? 1u : 0u);
}

// 1 MiB (1 << 20 bytes), far beyond the 4096 bytes that are kept.
const std::string longBody(1 << 20, 'x');

INSTANTIATE_TEST_SUITE_P(
    Answers, BugReportAnswer,
    testing::Values(
        StatusCase { "ok", 200, "Bug report received", {}, "returned: Bug report received", "Bug report received" },
        StatusCase { "createdIsAFailure", 201, "Created", {}, "Created (201)", "Created" },
        StatusCase { "serverError", 500, "{\"code\":\"broken\"}", {}, "{\"code\":\"broken\"} (500)", "{\"code\":\"broken\"}" },
        StatusCase { "emptyNoContent", 204, "", {}, " (204)", "" },
        StatusCase { "redirectIsNotFollowed", 302, "moved", { "Location: " }, "moved (302)", "moved" },
        StatusCase { "controlCharactersBecomeOneBlank", 200, "\r\nThanks!\r\n\x1b[2J\tSee  you\x7f\xc2\x85", {},
                     "returned: Thanks! [2J See  you", "Thanks! [2J See  you" },
        StatusCase { "controlCharactersInAFailure", 500, "bad\nnews\x07", {}, "bad news (500)", "bad news" },
        StatusCase { "invalidUtf8IsReplaced", 200, "ok\xff", {}, "returned: ok\xEF\xBF\xBD", "ok\xEF\xBF\xBD" },
        StatusCase { "longAnswerIsCut", 200, longBody, {}, "returned: " + std::string(4096, 'x') + "...",
                     std::string(4096, 'x') + "..." },
        StatusCase { "characterSplitByTheCutIsDropped", 200, std::string(4095, 'a') + "\xc3\xa9" + "tail", {},
                     "returned: " + std::string(4095, 'a') + "...", std::string(4095, 'a') + "..." }),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Where the report may go, and how long it may take.

class BugReportTransport : public testing::Test
{
protected:
    // Lives as long as the test, so the log captures everything `send` causes.
    TemporaryFolder logs;
    LogCapture log;

    std::string send(BugReport::Settings settings)
    {
        BugReport report(std::move(settings));
        fillIn(report, "Ann", "ann@example.com", "d", true);
        return thrownBy(report);
    }
};

// Without an answer there is no status or body to show: the user is told why the report
// could not be sent, and the log keeps the transport's own words.
TEST_F(BugReportTransport, NoServerListeningSaysTheConnectionWasRefused)
{
    EXPECT_EQ(send(settingsFor("https://127.0.0.1:" + std::to_string(closedPort()), "", logs.get())),
              "Could not send the report: the server refused the connection.");
    // Status 0 in the log stands for "no HTTP answer at all".
    EXPECT_TRUE(log.contains("Status: 0 "));
    EXPECT_TRUE(log.contains("Bug report got no answer: "));
    EXPECT_TRUE(log.contains("Throwing exception: Could not send the report: the server refused the connection."));
}

TEST_F(BugReportTransport, ServerThatNeverAnswersIsGivenUpAtTheDeadline)
{
    // The last flag keeps the server from answering, so only the 300 ms deadline can end the
    // request.
    HttpsTestServer server([](const HttpsTestServer::Request&) { return HttpsTestServer::Answer { 200, "", {}, true }; });
    auto settings = settingsFor(server.baseUrl(), server.certificatePem(), logs.get());
    settings.transport.deadline = std::chrono::milliseconds(300);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(settings), "Could not send the report: the server did not answer in time.");
    // Generous: the point is that the default deadline of a minute is not what ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(BugReportTransport, ClearTextEndpointIsNeverContacted)
{
    HttpsTestServer server;
    const auto url = "http://127.0.0.1:" + std::to_string(server.port());

    EXPECT_EQ(send(settingsFor(url, server.certificatePem(), logs.get())),
              "Could not send the report: its address is not a secure (https) one.");
    EXPECT_EQ(server.connectionsAccepted(), 0);
    EXPECT_TRUE(log.contains("not an https:// address"));
}

TEST_F(BugReportTransport, UntrustedCertificateGetsNoReport)
{
    HttpsTestServer server;
    // No certificate of our own: the system's store, which does not know the test's.
    EXPECT_EQ(send(settingsFor(server.baseUrl(), "", logs.get())),
              "Could not send the report: no secure connection to the server.");
    EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------
// The form's record.

struct IncompleteCase
{
    const char* name;
    const char* reporter;
    const char* email;
    std::string expected;

    friend void PrintTo(const IncompleteCase& c, std::ostream* os) { *os << c.name; }
};

class BugReportIncomplete : public testing::TestWithParam<IncompleteCase>
{
};

TEST_P(BugReportIncomplete, ThrowsBeforeAnyRequest)
{
    HttpsTestServer server;
    TemporaryFolder logs;
    BugReport report(settingsFor(server.baseUrl(), server.certificatePem(), logs.get()));
    fillIn(report, GetParam().reporter, GetParam().email, "d", true);

    LogCapture log;
    // The form is checked before connecting. With both fields empty, the name is reported.
    EXPECT_EQ(thrownBy(report), GetParam().expected);
    EXPECT_EQ(server.connectionsAccepted(), 0);
    // The single log line is the error itself, so nothing else, such as a "Status: " line, was
    // logged.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines().front().level, spdlog::level::err);
    EXPECT_EQ(log.lines().front().message, "Throwing exception: " + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BugReportIncomplete,
    testing::Values(IncompleteCase { "emptyName", "", "ann@example.com", "Empty name" },
                    IncompleteCase { "emptyEmail", "Ann", "", "Empty email address" },
                    IncompleteCase { "bothEmptyNamesTheName", "", "", "Empty name" }),
    [](const testing::TestParamInfo<IncompleteCase>& info) { return std::string(info.param.name); });

TEST(BugReportRecord, StartsEmptyWithAttachOnAndResetsToThat)
{
    // Port 1 and an empty folder are never used, because the test sends nothing.
    BugReport report(settingsFor("https://127.0.0.1:1", "", juce::File()));
    const auto expectEmpty = [&]
    {
        EXPECT_EQ(report.name.toString(), "");
        EXPECT_EQ(report.email.toString(), "");
        EXPECT_EQ(report.description.toString(), "");
        EXPECT_TRUE(static_cast<bool>(report.attachDiagnostics.getValue()));
    };
    expectEmpty();

    fillIn(report, "Ann", "ann@example.com", "d", false);
    report.reset();
    expectEmpty();
}
} // namespace
