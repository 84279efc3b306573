// test-labels: unit asan tsan

#include "plugin/PluginProcessor.h"
#include "plugin/PluginStateCodec.h"
#include "plugin/ProcessorTestSupport.h"

#include "support/NetworkTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <random>
#include <utility>
#include <thread>
#include <vector>

using tandrel::test::ProcessorTestEnvironment;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Tests the plugin's saved-state format and how a processor saves, restores and reports it. The
// encoding cases compare PluginStateCodec output with fixed byte buffers, decode those buffers
// back, and require every shorter prefix to be refused. The fixture cases build a real
// PluginProcessor on a ProcessorTestEnvironment and push settings in through applyPluginState or
// setStateInformation. They read the result back from the processor's server or from
// getStateInformation. Rejected buffers must log the verification warning exactly once and leave
// the server as it was, restores from a host thread reach the server only after the message thread
// runs, and a host listener hears of popup changes but not of restores.
constexpr const char* verificationWarning = "Data verification failed.";

// A root without settings: the smallest buffer the verifier accepts.
const Bytes withoutSettings { 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00 };

// "Living Room", exclusive solo on, restricted access off: only the name is written.
const Bytes namedWithDefaultFlags {
    0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x0a, 0x00, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0c, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x08, 0x00, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x0b, 0x00, 0x00, 0x00, 0x4c, 0x69, 0x76, 0x69, 0x6e, 0x67, 0x20, 0x52, 0x6f, 0x6f, 0x6d, 0x00
};

// No name, exclusive solo off, restricted access on: both flags written, no name.
const Bytes unnamedWithBothFlagsSet {
    0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x0a, 0x00, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00,
    0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x06, 0x00, 0x07, 0x00,
    0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01
};

// The three values the tests compare, in the order current() and stateWith() fill them; the
// defaulted equality lets EXPECT_EQ compare whole triples.
struct Settings
{
    std::string name;
    bool exclusiveSolo;
    bool restrictedAccess;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// Lets GoogleTest print a Settings when a comparison fails; the bools print as 0 or 1.
std::ostream& operator<<(std::ostream& os, const Settings& s)
{
    return os << "\"" << s.name << "\", exclusive solo " << s.exclusiveSolo << ", restricted access " << s.restrictedAccess;
}

// Always creates the settings table, even for an empty name with both flags off, so
// withoutSettings is the only case in this file where the table is absent.
PluginStateT stateWith(const Settings& s)
{
    PluginStateT state;
    state.settings = std::make_unique<SettingsT>();
    state.settings->airplayName = s.name;
    state.settings->exclusiveSoloActive = s.exclusiveSolo;
    state.settings->restrictedAccessActive = s.restrictedAccess;
    return state;
}

// ---------------------------------------------------------------------------------------
struct EncodingCase
{
    const char* name;
    Settings written;
    // A pointer to one of the shared buffers, so the restore and reject cases below reuse the very
    // bytes checked here.
    const Bytes* bytes;
};

// Names the case in GoogleTest's output instead of dumping the struct's raw bytes.
void PrintTo(const EncodingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PluginStateEncodingTest : public testing::TestWithParam<EncodingCase>
{
};

// The buffers hold only values that differ from the format's defaults, so an exact byte match
// shows the encoder leaves defaulted fields out.
TEST_P(PluginStateEncodingTest, WritesOnlyValuesOtherThanTheirDefaults)
{
    EXPECT_EQ(PluginStateCodec::encode(stateWith(GetParam().written)), *GetParam().bytes);
}

// The decoded triple must equal the written one, including any flag the buffer omits, which the
// decoder must fill with the format's default.
TEST_P(PluginStateEncodingTest, ReadsBackWhatWasWritten)
{
    const auto& bytes = *GetParam().bytes;
    const auto state = PluginStateCodec::decode(bytes.data(), bytes.size());
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->settings, nullptr);
    EXPECT_EQ((Settings { state->settings->airplayName, state->settings->exclusiveSoloActive,
                          state->settings->restrictedAccessActive }),
              GetParam().written);
}

// Sizes run from 0 to one byte short of the whole; the full size is covered by
// ReadsBackWhatWasWritten.
TEST_P(PluginStateEncodingTest, EveryTruncationFailsVerification)
{
    const auto& bytes = *GetParam().bytes;
    for (size_t size = 0; size < bytes.size(); ++size)
        EXPECT_EQ(PluginStateCodec::decode(bytes.data(), size), nullptr) << size << " bytes";
}

// The two cases have opposite flags and one name present, one empty, so each value is once written
// and once left to its default.
INSTANTIATE_TEST_SUITE_P(Examples, PluginStateEncodingTest,
                         testing::Values(EncodingCase { "named", { "Living Room", true, false }, &namedWithDefaultFlags },
                                         EncodingCase { "unnamed", { "", false, true }, &unnamedWithBothFlagsSet }),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty PluginStateT encodes to withoutSettings, and decoding it keeps settings null instead of
// filling in defaults; every prefix of its twelve bytes is refused.
TEST(PluginStateCodecTest, AStateWithoutSettingsIsTwelveBytes)
{
    EXPECT_EQ(PluginStateCodec::encode(PluginStateT {}), withoutSettings);
    const auto state = PluginStateCodec::decode(withoutSettings.data(), withoutSettings.size());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->settings, nullptr);
    for (size_t size = 0; size < withoutSettings.size(); ++size)
        EXPECT_EQ(PluginStateCodec::decode(withoutSettings.data(), size), nullptr) << size << " bytes";
}

// ---------------------------------------------------------------------------------------
class PluginStateTest : public testing::Test
{
protected:
    // Members die in reverse declaration order, so without this explicit reset the log would go
    // before the processor; the posted messages then run while the environment still exists.
    ~PluginStateTest() override
    {
        processor.reset();
        tandrel::test::runPostedMessages();
    }

    // Reads the live values from the server, the name from getAirplayName and the flags from a
    // fresh createSettings table, so a test sees what the server holds rather than what was last
    // saved.
    Settings current()
    {
        auto& server = processor->getAirplayServer();
        const auto settings = server.createSettings();
        return { server.getAirplayName().toStdString(), settings->exclusiveSoloActive, settings->restrictedAccessActive };
    }

    // Hands the processor a PluginStateT directly, skipping the byte encoding; the state only
    // lives for this call.
    void apply(const Settings& s)
    {
        const auto state = stateWith(s);
        processor->applyPluginState(state);
    }

    // Copies what getStateInformation wrote into a byte vector so it can be compared with the
    // fixed buffers or decoded.
    Bytes saved()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return { static_cast<const std::uint8_t*>(block.getData()),
                 static_cast<const std::uint8_t*>(block.getData()) + block.getSize() };
    }

    // Passes bytes as a host would; the size is narrowed to the int that setStateInformation
    // takes.
    void restore(const Bytes& bytes) { processor->setStateInformation(bytes.data(), (int) bytes.size()); }

    // Declared before processor because members are initialised in declaration order and
    // processor's initialiser calls serverSettings().
    ProcessorTestEnvironment environment;
    // Each test starts with a fresh processor whose server uses the environment's counting
    // advertiser and scripted DNS-SD backend.
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>(environment.serverSettings());
    // After the processor, whose logging set-up would replace it; one capture for the whole
    // process, because the server's network threads log while a test's capture would go.
    tandrel::test::NetworkLog log;
};

// A processor nothing was restored into saves the server's start values: the start name and both
// flags on.
TEST_F(PluginStateTest, ANewProcessorSavesTheServersStartValues)
{
    EXPECT_EQ(current(), (Settings { "Tandrel", true, true }));
    const auto bytes = saved();
    const auto state = PluginStateCodec::decode(bytes.data(), bytes.size());
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->settings, nullptr);
    EXPECT_EQ(state->settings->airplayName, "Tandrel");
    EXPECT_TRUE(state->settings->exclusiveSoloActive);
    EXPECT_TRUE(state->settings->restrictedAccessActive);
}

// before is applied first, so each restored value visibly replaces a different one; after is what
// the server must then hold.
struct RestoreCase
{
    const char* name;
    Settings before;
    const Bytes* bytes;
    Settings after;
};

void PrintTo(const RestoreCase& c, std::ostream* os)
{
    *os << c.name;
}

class PluginStateRestoreTest : public PluginStateTest, public testing::WithParamInterface<RestoreCase>
{
};

TEST_P(PluginStateRestoreTest, TheServerTakesTheRestoredSettings)
{
    apply(GetParam().before);
    restore(*GetParam().bytes);
    EXPECT_EQ(current(), GetParam().after);
    // A valid buffer must pass verification without the warning.
    EXPECT_FALSE(log.contains(verificationWarning));
}

INSTANTIATE_TEST_SUITE_P(
    States, PluginStateRestoreTest,
    testing::Values(
        // A flag missing from the buffer takes the format's default, restricted access off,
        // although the server starts with it on.
        RestoreCase { "named_with_default_flags", { "Tandrel", true, true }, &namedWithDefaultFlags, { "Living Room", true, false } },
        // An empty name is the product name.
        RestoreCase { "unnamed_with_both_flags_set", { "Kitchen", true, false }, &unnamedWithBothFlagsSet, { "Tandrel", false, true } },
        // Without settings only the name goes back.
        RestoreCase { "without_settings", { "Kitchen", false, false }, &withoutSettings, { "Tandrel", false, false } }),
    [](const auto& info) { return std::string(info.param.name); });

// The same settings are applied in one processor and expected back in the next.
struct RoundTripCase
{
    const char* name;
    Settings settings;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class PluginStateRoundTripTest : public PluginStateTest, public testing::WithParamInterface<RoundTripCase>
{
};

// Saves from one processor, restores into a new one, then requires the same server values and
// byte-identical saved output, so no value drifts across a round trip.
TEST_P(PluginStateRoundTripTest, ASavedStateRestoresInAnotherProcessor)
{
    apply(GetParam().settings);
    const auto bytes = saved();

    // The old processor goes before the new one is built, so only one exists at a time.
    processor.reset();
    processor = std::make_unique<PluginProcessor>(environment.serverSettings());
    restore(bytes);
    EXPECT_EQ(current(), GetParam().settings);
    EXPECT_EQ(saved(), bytes);
}

// non_ascii_name carries multi-byte UTF-8, so the name must survive toStdString and the codec byte
// for byte.
INSTANTIATE_TEST_SUITE_P(Settings, PluginStateRoundTripTest,
                         testing::Values(RoundTripCase { "start_values", { "Tandrel", true, true } },
                                         RoundTripCase { "all_off", { "Studio", false, false } },
                                         RoundTripCase { "non_ascii_name", { "Küche \xe2\x99\xab Øst", true, false } }),
                         [](const auto& info) { return std::string(info.param.name); });

struct RejectedCase
{
    const char* name;
    Bytes bytes;
    // Passed to setStateInformation in place of bytes.size(), so a negative or mismatched claim
    // can be tested with real data behind it.
    int size; // what the host claims
};

void PrintTo(const RejectedCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.size << " bytes claimed)";
}

// Collects buffers that must be refused: empty, a negative size, withoutSettings one byte short,
// every proper prefix of both encoding examples, five random buffers and a text header of another
// format. Prefixes start at 1 because the empty case covers size 0.
std::vector<RejectedCase> rejectedCases()
{
    std::vector<RejectedCase> cases;
    cases.push_back({ "empty", {}, 0 });
    cases.push_back({ "negative_size", namedWithDefaultFlags, -1 });
    cases.push_back({ "eleven_bytes", Bytes(withoutSettings.begin(), withoutSettings.end() - 1), 11 });
    for (const auto* example : { &namedWithDefaultFlags, &unnamedWithBothFlagsSet })
        for (size_t size = 1; size < example->size(); ++size)
            cases.push_back({ example == &namedWithDefaultFlags ? "named_truncated" : "unnamed_truncated",
                              Bytes(example->begin(), example->begin() + (long) size), (int) size });
    // A fixed seed gives the same random buffers on each run, so the generated test names and
    // indices stay stable.
    std::mt19937 random(20260101);
    // 12, 40 and 52 are the lengths of withoutSettings, unnamedWithBothFlagsSet and
    // namedWithDefaultFlags, so random data of a plausible size must be refused too.
    for (int length : { 12, 16, 40, 52, 300 })
    {
        Bytes bytes((size_t) length);
        for (auto& byte : bytes)
            byte = (std::uint8_t) random();
        cases.push_back({ "random", bytes, length });
    }
    // Sixteen bytes of a text declaration must fail verification rather than be misread as this
    // format.
    cases.push_back({ "other_format", Bytes { '<', '?', 'x', 'm', 'l', ' ', 'v', 'e', 'r', 's', 'i', 'o', 'n', '=', '"', '1' }, 16 });
    return cases;
}

class PluginStateRejectTest : public PluginStateTest, public testing::WithParamInterface<RejectedCase>
{
};

TEST_P(PluginStateRejectTest, WarnsOnceAndChangesNothing)
{
    // Known settings are applied first, so a rejected buffer that still took effect would show in
    // current().
    const Settings before { "Kitchen", false, false };
    apply(before);
    const auto& c = GetParam();
    // The empty case passes a null pointer; the claimed size, not bytes.size(), is what reaches
    // the processor.
    processor->setStateInformation(c.bytes.empty() ? nullptr : c.bytes.data(), c.size);
    // Exactly one warning per rejected call: neither silence nor a repeated log line.
    EXPECT_EQ(log.count(verificationWarning), 1u);
    EXPECT_EQ(current(), before);
}

// The index suffix keeps repeated names, such as each truncated prefix and each random buffer,
// unique as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Blobs, PluginStateRejectTest, testing::ValuesIn(rejectedCases()),
                         [](const auto& info) { return std::string(info.param.name) + "_" + std::to_string(info.index); });

// A host thread restores and saves straight after; its saved bytes must already hold the restored
// state, although the server itself is updated only later on the message thread.
TEST_F(PluginStateTest, AHostThreadSavesAndRestoresWhileTheMessageThreadApplies)
{
    apply({ "Kitchen", true, true });
    Bytes fromHostThread;
    std::thread host([this, &fromHostThread] {
        restore(namedWithDefaultFlags);
        fromHostThread = saved();
    });
    // join makes the thread's write to fromHostThread visible here, before any message has been
    // pumped.
    host.join();

    // The host already saves what it restored; the server follows on the message thread.
    const auto state = PluginStateCodec::decode(fromHostThread.data(), fromHostThread.size());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->settings->airplayName, "Living Room");
    EXPECT_FALSE(state->settings->restrictedAccessActive);
    // Exclusive solo stays on because namedWithDefaultFlags omits it and the format's default is
    // on.
    ASSERT_TRUE(tandrel::test::pumpUntil([this] { return current() == Settings { "Living Room", true, false }; }));
    // Once the server has caught up, saving gives exactly the restored buffer again.
    EXPECT_EQ(saved(), namedWithDefaultFlags);
}

// A restore that arrives before the server starts must be the state the first advertisement
// already uses, with no later one for the restored name.
TEST_F(PluginStateTest, ARestoreFromAHostThreadBeforeTheStartIsWhatTheReceiverStartsWith)
{
    // The server's settings and name at each advertisement (on the message thread).
    std::vector<std::pair<Settings, std::string>> advertised;
    // Set before anything is pumped, because onAdvertise must be set before the server starts.
    environment.onAdvertise([&](const std::string& name) { advertised.emplace_back(current(), name); });

    // The host restores on a thread of its own while the start is still to come.
    std::thread host([this] { restore(namedWithDefaultFlags); });
    host.join();
    // Pumps until the server runs, then runs what is still posted, so an advertisement queued at
    // start is recorded before the count is read.
    ASSERT_TRUE(tandrel::test::pumpUntil([this] { return processor->getAirplayServer().isRunning(); }));
    ASSERT_TRUE(tandrel::test::runPostedMessages());

    // Exactly one advertisement: the restored name did not follow a first one under the start
    // name.
    ASSERT_EQ(advertised.size(), 1u);
    EXPECT_EQ(advertised[0].first, (Settings { "Living Room", true, false }));
    // Only the end of the instance name is checked, since the part before the @ is not fixed by
    // this test.
    EXPECT_TRUE(advertised[0].second.ends_with("@Living Room")) << advertised[0].second;
}

// The restore is posted from the host thread and the processor is destroyed before the message
// thread runs it; running the posted messages afterwards must still return true.
TEST_F(PluginStateTest, ARestoreFromAHostThreadForAProcessorGoneMeanwhileDoesNothing)
{
    std::thread host([this] { restore(namedWithDefaultFlags); });
    host.join();
    processor.reset();
    EXPECT_TRUE(tandrel::test::runPostedMessages());
}
// ---------------------------------------------------------------------------------------
// What a host hears when the settings change: the notice that its saved project is out of
// date, once per change, and nothing while nothing changes.

/** A host's listener: counts the notices, and any other flag that came with one. */
class HostListener : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    // Counts notices flagged nonParameterStateChanged; any latency, parameter-info or program flag
    // is counted apart, so the tests can require it to stay zero.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++stateChanged;
        if (details.latencyChanged || details.parameterInfoChanged || details.programChanged)
            ++otherChanges;
    }

    // Atomic, since a notice may be raised on a thread other than the one reading the count.
    std::atomic<int> stateChanged { 0 };
    std::atomic<int> otherChanges { 0 };
};

class PluginStateNoticeTest : public PluginStateTest
{
protected:
    // The server runs and a known state is applied before the listener is attached, so neither
    // set-up step counts as a notice.
    PluginStateNoticeTest()
    {
        // The receiver starts before the host looks: starting is no change either.
        EXPECT_TRUE(tandrel::test::pumpUntil([this] { return processor->getAirplayServer().isRunning(); }));
        apply({ "Kitchen", true, true });
        processor->addListener(&host);
    }

    // host is destroyed before the base destructor resets the processor, so it is detached here
    // first.
    ~PluginStateNoticeTest() override { processor->removeListener(&host); }

    HostListener host;
};

struct NoticeCase
{
    const char* name;
    // Runs on the test's own thread against the fixture's processor; notices is how many state
    // notices it must cause.
    void (*act)(PluginProcessor&);
    int notices;
};

void PrintTo(const NoticeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PluginStateNoticeCaseTest : public PluginStateNoticeTest, public testing::WithParamInterface<NoticeCase>
{
};

TEST_P(PluginStateNoticeCaseTest, TheHostHearsOfEachChangeOnly)
{
    GetParam().act(*processor);
    // Posted messages run before counting, so notices delivered asynchronously are included.
    EXPECT_TRUE(tandrel::test::runPostedMessages());
    EXPECT_EQ(host.stateChanged.load(), GetParam().notices);
    EXPECT_EQ(host.otherChanges.load(), 0);
}

// The settings popup's Save sets all three, in this order.
void saveInPopup(PluginProcessor& p, const char* name, bool exclusiveSolo, bool restrictedAccess)
{
    auto& server = p.getAirplayServer();
    // Three setter calls per save, yet each one-value change below expects exactly one notice and
    // an unchanged save none.
    server.setExclusiveSoloActive(exclusiveSolo);
    server.setRestrictedAccessActive(restrictedAccess);
    server.setAirplayName(name);
}

// Encodes the settings and restores them on the test's own thread, a path the cases require to
// raise no notice.
void restoreOnMessageThread(PluginProcessor& p, const Settings& s)
{
    const auto bytes = PluginStateCodec::encode(stateWith(s));
    p.setStateInformation(bytes.data(), (int) bytes.size());
}

// Each popup case changes at most one value from the fixture's start of a name with both flags on;
// the restore cases change values yet expect no notice.
INSTANTIATE_TEST_SUITE_P(
    Changes, PluginStateNoticeCaseTest,
    testing::Values(
        NoticeCase { "new_name", [](PluginProcessor& p) { saveInPopup(p, "Studio", true, true); }, 1 },
        NoticeCase { "exclusive_solo_off", [](PluginProcessor& p) { saveInPopup(p, "Kitchen", false, true); }, 1 },
        NoticeCase { "restricted_access_off", [](PluginProcessor& p) { saveInPopup(p, "Kitchen", true, false); }, 1 },
        NoticeCase { "saved_again_unchanged", [](PluginProcessor& p) { saveInPopup(p, "Kitchen", true, true); }, 0 },
        // The server refuses it and keeps the old name.
        NoticeCase { "name_too_long", [](PluginProcessor& p) { saveInPopup(p, std::string(60, 'x').c_str(), true, true); }, 0 },
        NoticeCase { "restored", [](PluginProcessor& p) { restoreOnMessageThread(p, { "Studio", false, false }); }, 0 },
        NoticeCase { "restored_name_refused",
                     [](PluginProcessor& p) { restoreOnMessageThread(p, { std::string(60, 'x'), false, false }); }, 0 },
        NoticeCase { "restored_without_settings",
                     [](PluginProcessor& p) { p.setStateInformation(withoutSettings.data(), (int) withoutSettings.size()); }, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

// A host-thread restore reaches the server later through the message thread and must raise no
// notice; a direct change afterwards must still raise one.
TEST_F(PluginStateNoticeTest, ARestoreFromAHostThreadIsNoChangeAndALaterOneIs)
{
    std::thread hostThread([this] { restore(namedWithDefaultFlags); });
    hostThread.join();
    ASSERT_TRUE(tandrel::test::pumpUntil([this] { return current() == Settings { "Living Room", true, false }; }));
    EXPECT_TRUE(tandrel::test::runPostedMessages());
    EXPECT_EQ(host.stateChanged.load(), 0);

    // The restore leaves the next real change reported as usual.
    processor->getAirplayServer().setRestrictedAccessActive(true);
    // Read without pumping, so the notice must arrive during the setter call itself.
    EXPECT_EQ(host.stateChanged.load(), 1);
}
} // namespace
