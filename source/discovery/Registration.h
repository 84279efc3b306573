#pragma once

#include "discovery/Answers.h"
#include "discovery/ServiceRef.h"

#include <chrono>

namespace dnssd
{
/** One registered service instance; destroying it withdraws the advertisement. Its answers
    are delivered by processResult, on the calling thread. */
class Registration : public ServiceRef
{
public:
    /** Blocks until answers are ready to process or the time-out passes; an interrupted wait
        resumes. */
    virtual WaitResult waitForAnswers(std::chrono::milliseconds timeout) = 0;

    /** Processes ready answers, running the register callback on the calling thread. */
    virtual int processResult() = 0;

    /** Replaces the TXT record of the registered instance. */
    virtual int updateTxtRecord(const TxtRecordBytes& txtRecord) = 0;
};
} // namespace dnssd
