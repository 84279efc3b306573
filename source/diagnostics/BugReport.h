#pragma once

#include "diagnostics/HttpsClient.h"

#include <juce_data_structures/juce_data_structures.h>

#include <exception>
#include <string>

/** The bug-report form's values and their sender.

    The form binds its editors and its toggle to the four values, so the record always
    holds what the user typed. `reportBug` posts them as one JSON document, with the log
    folder attached as a Base64 ZIP archive when asked, to the support endpoint, and
    returns the server's answer. It runs entirely on the calling thread (the message
    thread), bounded by the transport's deadline. */
class BugReport
{
public:
    /** What `reportBug` throws for an incomplete form or a failed send; `what()` is the
        text to show after "Error: ". */
    class Exception : public std::exception
    {
    public:
        explicit Exception(std::string message);
        const char* what() const noexcept override;

    private:
        std::string message;
    };

    /** Where reports go and what they carry. */
    struct Settings
    {
        /** Base address of the support website; must be https://. */
        juce::String endpoint;
        /** The folder archived as the report's diagnostics. */
        juce::File logFolder;
        HttpsClient::Options transport;
    };

    /** Appended to the endpoint, with exactly one slash between the two. */
    static constexpr const char* path = "/wp-json/vantorel/v1/bugreport/send";

    /** The build's endpoint, the log folder and the system's trusted certificates. */
    BugReport();
    explicit BugReport(Settings settings);

    juce::Value name;
    juce::Value email;
    juce::Value description;
    juce::Value attachDiagnostics { true };

    /** Sends the report and returns the server's answer body (at most
        `HttpsClient::Options::maxAnswerBytes` of it, on one line, without control
        characters). Throws `Exception` when the name or the e-mail address is empty, when
        no answer came (its text says, in words for the user, that the report could not be
        sent and why: no network, the server refused or did not answer, no secure
        connection), or when the answer is not status 200 (its text is the answer body and
        the status in parentheses). Text that is not valid UTF-8 makes the JSON
        serialisation throw. */
    std::string reportBug();

    /** Empties the three texts and turns attaching diagnostics back on. */
    void reset();

private:
    Settings settings;
};
