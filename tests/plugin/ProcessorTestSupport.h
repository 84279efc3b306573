#pragma once

#include "airplay/AirplayServer.h"
#include "discovery/IAdvertiser.h"
#include "support/ScriptedDnsSdBackend.h"
#include "support/TemporaryFolder.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

namespace tandrel::test
{
/** Counts the advertisements of a processor's server instead of registering them, and
    calls `onAdvertise` (when set) with each instance name, on the advertising thread. */
class CountingAdvertiser : public dnssd::IAdvertiser
{
public:
    struct Record
    {
        std::atomic<int> count { 0 };
        std::function<void(const std::string& name)> onAdvertise;
    };

    explicit CountingAdvertiser(std::shared_ptr<Record> record) : record(std::move(record)) {}

    dnssd::Error advertise(const std::string&, const char* name, const char*, uint16_t,
                           const std::map<std::string, std::string>&) override
    {
        ++record->count;
        if (record->onAdvertise)
            record->onAdvertise(name != nullptr ? name : "");
        return {};
    }
    dnssd::Error updateTxtRecord(const std::map<std::string, std::string>&) override { return {}; }
    void stop() override {}
    void onAdvertiserErrorAsync(const dnssd::Error&) override {}

private:
    std::shared_ptr<Record> record;
};

/** What a processor under test needs so that it touches neither the machine's network
    service nor the user's log folder: a scripted DNS-SD backend for the DACP browser, an
    advertiser that only counts, and a temporary log folder (set before the first processor
    of the process sets logging up). */
class ProcessorTestEnvironment
{
public:
    ProcessorTestEnvironment() { setenv("XDG_STATE_HOME", logRoot.get().getFullPathName().toRawUTF8(), 1); }

    AirplayServer::Settings serverSettings()
    {
        AirplayServer::Settings settings;
        settings.advertiser = std::make_unique<CountingAdvertiser>(advertisements);
        settings.dacpBrowserController = controller;
        return settings;
    }

    int advertisementCount() const { return advertisements->count.load(); }
    /** Set before the server starts. */
    void onAdvertise(std::function<void(const std::string& name)> hook) { advertisements->onAdvertise = std::move(hook); }
    juce::File logFile() const { return logRoot.child("Vantorel Audio/Tandrel/Tandrel.log"); }

private:
    TemporaryFolder logRoot;
    std::shared_ptr<CountingAdvertiser::Record> advertisements = std::make_shared<CountingAdvertiser::Record>();
    ScriptedDnsSdBackend backend;
    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::create(backend);
};

/** A source whose sample n (counted over every block it rendered) is a known value, the
    same on every channel, so a mix that skips, repeats or overruns shows. */
class CountingSource : public juce::AudioSource
{
public:
    static float valueAt(long long n) { return (float) (n % 997) / 4096.0f + 0.125f; }

    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        for (int i = 0; i < info.numSamples; ++i)
        {
            const auto value = valueAt(rendered + i);
            for (int channel = 0; channel < info.buffer->getNumChannels(); ++channel)
                info.buffer->setSample(channel, info.startSample + i, value);
        }
        rendered += info.numSamples;
    }

private:
    long long rendered = 0;
};
} // namespace tandrel::test
