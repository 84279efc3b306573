#include "diagnostics/BugReport.h"

#include "ProductSettings.h"
#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LogText.h"
#include "qsl-common-cpp/logging/Logging.h"
#include "qsl-common-cpp/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace
{
[[noreturn]] void fail(const std::string& text)
{
    LOG_ERROR("Throwing exception: {}", text);
    throw BugReport::Exception(text);
}

/** Why the report went nowhere, for the user: what happened and, where the user can do
    something about it, what. */
std::string notSentBecause(HttpsClient::Failure failure)
{
    using Failure = HttpsClient::Failure;
    const std::string notSent = "Could not send the report: ";
    switch (failure)
    {
        case Failure::hostNotFound: return notSent + "the server was not found. Are you online?";
        case Failure::connectionRefused: return notSent + "the server refused the connection.";
        case Failure::unreachable: return notSent + "the server cannot be reached. Are you online?";
        case Failure::timedOut: return notSent + "the server did not answer in time.";
        case Failure::insecure: return notSent + "no secure connection to the server.";
        case Failure::connectionLost: return notSent + "the connection broke off.";
        case Failure::notHttps: return notSent + "its address is not a secure (https) one.";
        case Failure::none:
        case Failure::other: break;
    }
    return notSent + "the connection to the server failed.";
}

juce::String joinUrl(juce::String endpoint)
{
    while (endpoint.endsWithChar('/'))
        endpoint = endpoint.dropLastCharacters(1);
    return endpoint + BugReport::path;
}

bool isControlAt(const std::string& text, std::size_t i, std::size_t& length)
{
    const auto c = static_cast<unsigned char>(text[i]);
    length = 1;
    if (c < 0x20 || c == 0x7F)
        return true;
    // C1 controls, U+0080 to U+009F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
    {
        length = 2;
        return true;
    }
    return false;
}

/** The server's answer as the user sees it and the log records it: valid UTF-8 on one
    line, every run of control characters (line breaks, escape sequences) turned into one
    blank, blanks at either end removed, and "..." when the answer was cut. */
std::string toDisplayText(std::string body, bool cut)
{
    if (cut) // a character split by the answer's size bound is dropped
        qsl::dropSplitCharacter(body);
    const auto valid = qsl::sanitizeUtf8(body);

    std::string text;
    text.reserve(valid.size() + 3);
    for (std::size_t i = 0; i < valid.size();)
    {
        std::size_t length = 1;
        if (isControlAt(valid, i, length))
        {
            if (text.empty() || text.back() != ' ')
                text += ' ';
        }
        else
        {
            text.append(valid, i, length);
        }
        i += length;
    }

    const auto first = text.find_first_not_of(' ');
    text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') + 1 - first);
    if (cut)
        text += "...";
    return text;
}
} // namespace

BugReport::Exception::Exception(std::string message_) : message(std::move(message_)) {}

const char* BugReport::Exception::what() const noexcept
{
    return message.c_str();
}

BugReport::BugReport()
    : BugReport(Settings { product_settings::bugReportEndpoint, qsl::getLogfilesFolder(), HttpsClient::Options {} })
{
}

BugReport::BugReport(Settings settings_) : settings(std::move(settings_)) {}

std::string BugReport::reportBug()
{
    const auto nameText = name.toString();
    if (nameText.isEmpty())
        fail("Empty name");
    const auto emailText = email.toString();
    if (emailText.isEmpty())
        fail("Empty email address");

    // Keys come out sorted, without blanks, non-ASCII as raw UTF-8; invalid UTF-8 throws.
    nlohmann::json report {
        { "name", nameText.toStdString() },
        { "email_address", emailText.toStdString() },
        { "description", description.toString().toStdString() },
    };

    if (static_cast<bool>(attachDiagnostics.getValue()))
    {
        juce::MemoryOutputStream archive;
        if (qsl::writeLogsZip(archive, settings.logFolder))
            report["data"] = juce::Base64::toBase64(archive.getData(), archive.getDataSize()).toStdString();
    }

    const auto answer = HttpsClient(settings.transport)
                            .post(joinUrl(settings.endpoint).toStdString(), "application/json", report.dump());
    if (!answer.failure.empty())
        LOG_WARN("Bug report got no answer: {}", qsl::escapeForLog(answer.failure));

    auto body = toDisplayText(answer.body, answer.bodyCut);
    LOG_INFO("Status: {} {}", answer.status, body);
    // Without an answer there is no status or body to show: the user learns why instead.
    if (!answer.failure.empty())
        fail(notSentBecause(answer.failureKind));
    if (answer.status == 200)
        return body;

    LOG_ERROR("Throwing exception: Error: {} ({})", body, answer.status);
    throw Exception(body + " (" + std::to_string(answer.status) + ")");
}

void BugReport::reset()
{
    name = juce::String();
    email = juce::String();
    description = juce::String();
    attachDiagnostics = true;
}
