// The built bundles, loaded as a host loads them: through the framework's own VST3 and LV2
// hosting. The checks follow what plug-in validators ask at their strictest: buses, sample
// rates from 44.1 to 192 kHz, block sizes from 1 to 4096 (odd ones too), repeated
// prepare and release, state round trip, clean output, no allocation while processing;
// a sender's cover leaves the host's allocator settings as they were, and a sender's
// stream leaves the host's libav log callback and level as they were.
// The editor is clicked as a user clicks it, to see what the host hears of a changed setting.

#include "ScreenProbe.h"

#include "support/AvahiSandbox.h"
#include "support/CountedAllocations.h"
#include "support/LibavLogRecorder.h"
#include "support/MessagePump.h"
#include "support/RsaPublicKey.h"
#include "support/PrivateWindowManager.h"
#include "support/XTestPointer.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/keysym.h>
#include <openssl/evp.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

// Allocations are counted on the thread that processes; the plug-in's own allocations
// resolve to this program's allocation functions as well.
using tandrel::test::allocationsCounted;
using tandrel::test::countingAllocations;

// The allocator's settings are the host's. This program exports its own mallopt (see
// CMakeLists.txt), which the loaded modules bind to instead of the C library's: every call
// is recorded, then passed on.
namespace
{
constexpr int maxRecordedCalls = 16;
std::atomic<int> malloptCalls { 0 };
std::pair<int, int> recordedMalloptCalls[maxRecordedCalls];
} // namespace

extern "C" int mallopt(int parameter, int value)
{
    const auto index = malloptCalls.fetch_add(1);
    if (index < maxRecordedCalls)
        recordedMalloptCalls[index] = { parameter, value };
    using Mallopt = int (*)(int, int);
    static const auto next = reinterpret_cast<Mallopt>(::dlsym(RTLD_NEXT, "mallopt"));
    return next != nullptr ? next(parameter, value) : 0;
}

// libav's log callback, level and flags are the host's too. This program exports its own
// setters as well (see CMakeLists.txt): a module's call is recorded, then passed on.
namespace
{
std::atomic<int> libavLogSettings { 0 };

template <typename Function>
Function libavutils(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" void av_log_set_callback(void (*callback)(void*, int, const char*, va_list))
{
    ++libavLogSettings;
    libavutils<void (*)(void (*)(void*, int, const char*, va_list))>("av_log_set_callback")(callback);
}

extern "C" void av_log_set_level(int level)
{
    ++libavLogSettings;
    libavutils<void (*)(int)>("av_log_set_level")(level);
}

extern "C" void av_log_set_flags(int flags)
{
    ++libavLogSettings;
    libavutils<void (*)(int)>("av_log_set_flags")(flags);
}

namespace
{
std::string malloptCallsFrom(int first)
{
    std::ostringstream text;
    for (int i = first; i < std::min(malloptCalls.load(), maxRecordedCalls); ++i)
        text << " mallopt(" << recordedMalloptCalls[i].first << ", " << recordedMalloptCalls[i].second << ")";
    return text.str();
}

/** The ports on which TCP sockets of this network namespace listen. */
std::set<int> listeningPorts()
{
    std::set<int> ports;
    for (const auto* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line); // the column names
        while (std::getline(lines, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A") // listening
                ports.insert(std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
        }
    }
    return ports;
}

/** Sends a request and reads the head of its answer, running the message loop while it
    waits; empty when no answer came in time. (The socket reads without blocking, which
    leaves it non-blocking for writes too.) */
std::string exchange(juce::StreamingSocket& socket, const std::string& request)
{
    const auto giveUp = juce::Time::getMillisecondCounter() + 20'000;
    const auto wait = [&] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        return juce::Time::getMillisecondCounter() < giveUp;
    };

    for (std::size_t sent = 0; sent < request.size();)
    {
        const auto written = socket.write(request.data() + sent, static_cast<int>(request.size() - sent));
        if (written > 0)
            sent += static_cast<std::size_t>(written);
        else if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait())
            return {};
    }

    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos && wait())
    {
        if (socket.waitUntilReady(true, 5) != 1)
            continue;
        char bytes[512];
        const auto read = socket.read(bytes, sizeof(bytes), false);
        if (read <= 0)
            break;
        answer.append(bytes, static_cast<std::size_t>(read));
    }
    return answer;
}

constexpr std::size_t largeBlockSize = 2 * 1024 * 1024;

long pagesOfALargeBlock()
{
    return static_cast<long>(largeBlockSize) / ::sysconf(_SC_PAGESIZE);
}

/** Minor page faults of this thread while it allocates, writes and frees a 2 MiB block,
    `rounds` times. Left to adapt, the allocator maps the first block on its own and then
    reuses heap memory for the others; with its threshold fixed below 2 MiB, every round
    maps and faults in fresh pages. */
long pageFaultsOfLargeBlocks(int rounds)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    rusage before {}, after {};
    getrusage(RUSAGE_THREAD, &before);
    for (int round = 0; round < rounds; ++round)
    {
        auto* block = static_cast<volatile char*>(std::malloc(largeBlockSize));
        for (std::size_t i = 0; i < largeBlockSize; i += page)
            block[i] = 1;
        std::free(const_cast<char*>(block));
    }
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
}

struct Format
{
    const char* name;
    const char* bundle;
};

void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.name;
}

class HostedPluginTest : public testing::TestWithParam<Format>
{
protected:
    HostedPluginTest() { formats.addDefaultFormats(); }

    juce::PluginDescription describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* format : formats.getFormats())
        {
            if (format->getName() != GetParam().name)
                continue;
            if (format->getName() == "LV2")
            {
                // LV2 plug-ins are found by URI among the bundles of a search path.
                const juce::File bundle(GetParam().bundle);
                format->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false);
                format->findAllTypesForFile(found, TANDREL_LV2_URI);
            }
            else
            {
                format->findAllTypesForFile(found, GetParam().bundle);
            }
        }
        if (found.size() != 1)
            ADD_FAILURE() << found.size() << " plug-ins found in " << GetParam().bundle;
        return found.isEmpty() ? juce::PluginDescription {} : *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load(double rate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = formats.createPluginInstance(describe(), rate, blockSize, error);
        if (instance == nullptr)
            ADD_FAILURE() << "not loaded: " << error;
        return instance;
    }

    /** A loaded instance whose receiver listens for senders, and its port; a failure and
        no instance when it does not listen. The receiver starts listening on a thread of
        its own. */
    std::pair<std::unique_ptr<juce::AudioPluginInstance>, int> loadListening()
    {
        const auto portsBefore = listeningPorts();
        auto instance = load();
        std::set<int> receiverPorts;
        for (int attempt = 0; instance != nullptr && attempt < 1000 && receiverPorts.empty(); ++attempt)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            for (const auto port : listeningPorts())
                if (portsBefore.count(port) == 0)
                    receiverPorts.insert(port);
        }
        if (receiverPorts.size() != 1)
        {
            ADD_FAILURE() << "the plug-in's receiver is not listening";
            return { nullptr, 0 };
        }
        return { std::move(instance), *receiverPorts.begin() };
    }

    static juce::MemoryBlock stateOf(juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock block;
        instance.getStateInformation(block);
        return block;
    }

    juce::AudioPluginFormatManager formats;
};

TEST_P(HostedPluginTest, DescribesItselfAsTheProduct)
{
    const auto description = describe();
    EXPECT_EQ(description.name, "Tandrel");
    EXPECT_EQ(description.manufacturerName, "Vantorel Audio");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 2);
    EXPECT_EQ(description.numOutputChannels, 2);
    if (juce::String(GetParam().name) == "LV2")
        EXPECT_EQ(description.fileOrIdentifier, TANDREL_LV2_URI);
    else
        EXPECT_EQ(description.version, "2.6.1"); // the LV2 host reads no version
}

TEST_P(HostedPluginTest, OffersOnlyStereoInToStereoOut)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    const auto layout = instance->getBusesLayout();
    ASSERT_EQ(layout.inputBuses.size(), 1);
    ASSERT_EQ(layout.outputBuses.size(), 1);
    EXPECT_EQ(layout.getMainInputChannelSet(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(layout.getMainOutputChannelSet(), juce::AudioChannelSet::stereo());

    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses.add(juce::AudioChannelSet::mono());
    monoIn.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_FALSE(instance->checkBusesLayoutSupported(monoIn));
    juce::AudioProcessor::BusesLayout monoOut;
    monoOut.inputBuses.add(juce::AudioChannelSet::stereo());
    monoOut.outputBuses.add(juce::AudioChannelSet::mono());
    EXPECT_FALSE(instance->checkBusesLayoutSupported(monoOut));
}

TEST_P(HostedPluginTest, PassesInputThroughCleanlyAtEveryRateAndBlockSize)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    juce::MidiBuffer midi;

    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const auto blockSize : { 1, 7, 64, 333, 512, 1024, 4096 })
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << blockSize << " samples");
            instance->setRateAndBufferSizeDetails(rate, blockSize);
            instance->prepareToPlay(rate, blockSize);

            juce::AudioBuffer<float> block(2, blockSize);
            long long n = 0;
            bool clean = true, passedThrough = true;
            countingAllocations = true;
            allocationsCounted = 0;
            for (int round = 0; round < 4; ++round)
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample(channel, i, 0.25f * (float) std::sin(0.01 * (double) (n + i) + channel));
                const juce::AudioBuffer<float> input(block);
                instance->processBlock(block, midi);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto value = block.getSample(channel, i);
                        clean = clean && std::isfinite(value) && std::fpclassify(value) != FP_SUBNORMAL;
                        passedThrough = passedThrough && value == input.getSample(channel, i);
                    }
                n += blockSize;
            }
            countingAllocations = false;
            instance->releaseResources();

            EXPECT_TRUE(clean);
            EXPECT_TRUE(passedThrough); // no sender plays
            // The framework's VST3 host and wrapper (7.0.5) each allocate once per block
            // themselves; through LV2 the whole path, host included, allocates nothing.
            if (juce::String(GetParam().name) == "LV2")
                EXPECT_EQ(allocationsCounted, 0);
        }
}

TEST_P(HostedPluginTest, ASavedStateLoadsIntoAnotherInstance)
{
    auto first = load();
    ASSERT_NE(first, nullptr);
    const auto saved = stateOf(*first);
    EXPECT_GT(saved.getSize(), 0u);
    first.reset();

    auto second = load(44100.0, 256);
    ASSERT_NE(second, nullptr);
    second->setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_EQ(stateOf(*second), saved);
}

TEST_P(HostedPluginTest, SeveralInstancesLiveSideBySide)
{
    auto a = load();
    auto b = load();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, 512);
    block.clear();
    a->prepareToPlay(48000.0, 512);
    b->prepareToPlay(48000.0, 512);
    a->processBlock(block, midi);
    b->processBlock(block, midi);
    EXPECT_EQ(block.getMagnitude(0, 512), 0.0f);
    a->releaseResources();
    b->releaseResources();
}

// ---------------------------------------------------------------------------------------
/** What a host learns through the framework's listener: the notice that the plug-in's state
    is no longer what the host saved (VST3: the component handler's setDirty; LV2: a
    state:StateChanged object on the plug-in's notify port, read after each run). */
class StateNotices : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Through LV2 this comes on the thread that processes.
        if (details.nonParameterStateChanged)
            ++count;
    }

    std::atomic<int> count { 0 };
};

/** The plug-in's editor in the host's window, and the places a user clicks in it. */
class HostedEditorTest : public HostedPluginTest
{
protected:
    // In the editor's coordinates: the product logo at the header's right end opens the
    // settings popup (500 by 380, in the middle of the editor), whose rows hold the switches
    // and whose foot holds the Save button.
    static constexpr juce::Point<int> productLogo { 887, 43 };
    static constexpr juce::Point<int> restrictAccessSwitch { 450, 288 };
    static constexpr juce::Point<int> saveButton { 480, 427 };
    // The popup's title, where the pointer rests between clicks.
    static constexpr juce::Point<int> popupTitle { 480, 150 };
    // Below the list of senders, away from the popup: an open popup darkens everything
    // around it, so the editor's own background shows there only while it is closed.
    static constexpr juce::Point<int> overlayProbe { 10, 580 };
    static constexpr juce::Point<int> editorSize { 960, 594 };
    // The editor's background colour, as the 24-bit screen holds it.
    static constexpr unsigned long backgroundPixel = 0x272c30;
    // Generous: a loaded build machine is slow to show windows, and only a failure waits
    // this long.
    static constexpr std::chrono::milliseconds patience { 20'000 };

    void SetUp() override
    {
        if (const auto reason = pointer.unavailableReason(); reason.isNotEmpty())
            GTEST_SKIP() << reason;
        instance = load();
        ASSERT_NE(instance, nullptr);
        instance->addListener(&notices);
        instance->prepareToPlay(48000.0, 512);

        editor.reset(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        ASSERT_TRUE(tandrel::test::pumpUntil([this] { return screen.showsChildWindow(*editor, editorSize); }, patience));
        // The plug-in has painted once its background is there, or the popup it shows at
        // start over it.
        ASSERT_TRUE(pumpAndProcessUntil([this] { return popupOpen() == startsWithAPopup; }))
            << "the editor was never painted";
    }

    void TearDown() override
    {
        if (instance == nullptr)
            return;
        editor.reset();
        instance->removeListener(&notices);
        instance->releaseResources();
    }

    unsigned long pixel(juce::Point<int> inEditor) const { return screen.pixelAt(editor->localPointToGlobal(inEditor)); }

    /** Pumps the host's message loop and runs the plug-in, as a host does while it plays:
        an LV2 plug-in speaks to its host only from its run. */
    bool pumpAndProcessUntil(const std::function<bool()>& condition)
    {
        return tandrel::test::pumpUntil(
            [&] {
                processOneBlock();
                return condition();
            },
            patience);
    }

    std::uint64_t area(juce::Rectangle<int> inEditor) const
    {
        return screen.areaDigest(inEditor + editor->getScreenPosition());
    }

    /** Moves, presses and releases with a pause between, as a hand does: the plug-in's
        framework reads the pointer's place once it handles each event. */
    void click(juce::Point<int> inEditor)
    {
        const auto pause = std::chrono::milliseconds(50);
        pointer.moveTo(*editor, inEditor);
        tandrel::test::pumpFor(pause);
        pointer.pressLeftButton();
        tandrel::test::pumpFor(pause);
        pointer.releaseLeftButton();
        tandrel::test::pumpFor(pause);
    }

    /** Clicks a switch until it shows turned, with the pointer away from it (the pointer
        over it draws it highlighted), as a user clicks again when a loaded machine seems to
        have missed the click. The notice is what is tested here, not the click. */
    bool turnSwitch(juce::Point<int> place)
    {
        const auto box = juce::Rectangle<int>(44, 44).withCentre(place);
        pointer.moveTo(*editor, popupTitle);
        tandrel::test::pumpFor(std::chrono::milliseconds(50));
        const auto before = area(box);
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            click(place);
            pointer.moveTo(*editor, popupTitle);
            if (tandrel::test::pumpUntil(
                    [&] {
                        processOneBlock();
                        return area(box) != before;
                    },
                    std::chrono::milliseconds(3000)))
                return true;
        }
        return false;
    }

    bool popupOpen() const { return pixel(overlayProbe) != backgroundPixel; }

    /** Opens the settings popup, clicks the given switches and saves; true once it closed. */
    bool saveSettingsClicking(std::initializer_list<juce::Point<int>> switches)
    {
        click(productLogo);
        if (!pumpAndProcessUntil([this] { return popupOpen(); }))
        {
            ADD_FAILURE() << "the settings popup did not open";
            return false;
        }
        // The popup's buttons take a press made just after it appeared for the second press
        // of a double click on what opened it, and ignore it: the user reads it first.
        tandrel::test::pumpFor(std::chrono::milliseconds(juce::MouseEvent::getDoubleClickTimeout() + 100));
        for (const auto place : switches)
            if (!turnSwitch(place))
            {
                ADD_FAILURE() << "the switch did not turn";
                return false;
            }
        click(saveButton);
        if (!pumpAndProcessUntil([this] { return !popupOpen(); }))
        {
            ADD_FAILURE() << "the settings popup did not close";
            return false;
        }
        // Whatever the save told the host has reached it by its next run and message.
        processOneBlock();
        tandrel::test::runPostedMessages();
        processOneBlock();
        return true;
    }

    void processOneBlock()
    {
        juce::AudioBuffer<float> block(2, 512);
        block.clear();
        juce::MidiBuffer midi;
        instance->processBlock(block, midi);
    }

    tandrel::test::XTestPointer pointer;
    ScreenProbe screen;
    StateNotices notices;
    // Set before SetUp by a test whose editor greets the user with a popup.
    bool startsWithAPopup = false;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_P(HostedEditorTest, TheHostHearsOfAChangedSettingAndOfNothingElse)
{
    const auto saved = stateOf(*instance);

    // Saved again unchanged: the host's project is still up to date.
    ASSERT_TRUE(saveSettingsClicking({}));
    EXPECT_EQ(notices.count.load(), 0);
    EXPECT_EQ(stateOf(*instance), saved);

    // Restricted access switched: the host hears that its project needs saving.
    ASSERT_TRUE(saveSettingsClicking({ restrictAccessSwitch }));
    EXPECT_TRUE(pumpAndProcessUntil([this] { return notices.count.load() > 0; }));
    EXPECT_NE(stateOf(*instance), saved);

    // The host loads its project again: what it restores is no news to it, and the popup
    // then saves the restored settings unchanged.
    const auto heard = notices.count.load();
    instance->setStateInformation(saved.getData(), (int) saved.getSize());
    ASSERT_TRUE(saveSettingsClicking({}));
    EXPECT_EQ(notices.count.load(), heard);
    EXPECT_EQ(stateOf(*instance), saved);
}

/** The editor in a host's window that a real window manager (openbox) frames, places and
    focuses, as on a user's desktop: a click gives the keyboard to the host's window first,
    and the plug-in's own window hears of it after. Every field of the editor must take
    typing there, and the keys must still reach a popup. */
class HostedEditorUnderAWindowManagerTest : public HostedEditorTest
{
protected:
    // In the editor's coordinates: the settings popup's network-name field; the maker's
    // logo at the header's left end, which opens About (500 by 490), whose foot holds
    // "Report Bug"; the form that opens in its place (580 by 460), its name field and a
    // strip of that field where the first typed letters show and the caret never is.
    static constexpr juce::Point<int> networkNameField { 660, 231 };
    static constexpr juce::Point<int> makerLogo { 70, 43 };
    static constexpr juce::Point<int> reportBugButton { 480, 481 };
    static constexpr juce::Point<int> reportNameField { 500, 188 };
    static juce::Rectangle<int> reportNameStrip() { return { 352, 178, 24, 20 }; }

    void SetUp() override
    {
        if (const auto reason = pointer.unavailableReason(); reason.isNotEmpty())
            GTEST_SKIP() << reason;
        windowManager.emplace(std::getenv("DISPLAY"));
        if (const auto reason = windowManager->unavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        HostedEditorTest::SetUp();
    }

    void TearDown() override
    {
        HostedEditorTest::TearDown();
        windowManager.reset();
    }

    /** Types lower-case letters, one key at a time, as a hand does. */
    void type(const std::string& letters)
    {
        for (const auto letter : letters)
        {
            pointer.typeKey(static_cast<unsigned long>(XK_a + (letter - 'a')));
            pumpAndProcessUntil([] { return true; });
            tandrel::test::pumpFor(std::chrono::milliseconds(30));
        }
    }

    /** Opens the settings, clicks into the network-name field, types a few letters and
        presses Return, which saves only from the field. Only a changed setting is news to
        the host: the name changed. */
    void typeANewNetworkNameAndSave()
    {
        const auto saved = stateOf(*instance);
        click(productLogo);
        ASSERT_TRUE(pumpAndProcessUntil([this] { return popupOpen(); })) << "the settings popup did not open";
        tandrel::test::pumpFor(std::chrono::milliseconds(200));

        // At the field's end, right of the name.
        click(networkNameField);
        type("tandem");
        pointer.typeKey(XK_Return);
        EXPECT_TRUE(pumpAndProcessUntil([this] { return !popupOpen(); }))
            << "Return did not save and close the settings";
        EXPECT_TRUE(pumpAndProcessUntil([this] { return notices.count.load() > 0; }))
            << "the typed letters never arrived";
        EXPECT_NE(stateOf(*instance), saved);
    }

    std::optional<tandrel::test::PrivateWindowManager> windowManager;
};

TEST_P(HostedEditorUnderAWindowManagerTest, TheNetworkNameFieldTakesTypingAndReturnSaves)
{
    typeANewNetworkNameAndSave();
}

TEST_P(HostedEditorUnderAWindowManagerTest, TheBugReportFormsFieldsTakeTyping)
{
    click(makerLogo);
    ASSERT_TRUE(pumpAndProcessUntil([this] { return popupOpen(); })) << "About did not open";
    // About's buttons ignore a press made just after it appeared: the user reads it first.
    tandrel::test::pumpFor(std::chrono::milliseconds(juce::MouseEvent::getDoubleClickTimeout() + 100));
    click(reportBugButton);
    tandrel::test::pumpFor(std::chrono::milliseconds(500));

    const auto blank = area(reportNameStrip());
    click(reportNameField);
    type("tandem");
    EXPECT_TRUE(pumpAndProcessUntil([&] { return area(reportNameStrip()) != blank; }))
        << "the typed letters never showed in the form's name field";
}

/** The editor of a plug-in whose receiver finds no DNS-SD daemon: it tells the user so in a
    popup as soon as it shows. */
class HostedEditorStartPopupTest : public HostedEditorUnderAWindowManagerTest
{
protected:
    void SetUp() override
    {
        if (const auto reason = tandrel::test::avahiSandboxUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE(tandrel::test::controlAvahiDaemon("stop"));
        daemonStopped = true;
        startsWithAPopup = true;
        HostedEditorUnderAWindowManagerTest::SetUp();
    }

    void TearDown() override
    {
        HostedEditorUnderAWindowManagerTest::TearDown();
        if (daemonStopped)
            EXPECT_TRUE(tandrel::test::controlAvahiDaemon("start"));
    }

    // In the editor's coordinates: the popup (500 by 340) is centred in the editor, its
    // panel 20 pixels inside.
    static constexpr juce::Point<int> startPopupPanel { 258, 300 };
    bool daemonStopped = false;
};

TEST_P(HostedEditorStartPopupTest, EscapeClosesThePopupAndTheSettingsThenTakeTyping)
{
    // A host keeps the keyboard for its own window until the user clicks into the plug-in's:
    // here on the popup's panel, left of its text, where nothing takes the keyboard but the
    // popup.
    click(startPopupPanel);
    pointer.typeKey(XK_Escape);
    ASSERT_TRUE(pumpAndProcessUntil([this] { return !popupOpen(); })) << "the popup is still shown after Escape";

    // The keyboard is now on a control behind where the settings show.
    typeANewNetworkNameAndSave();
}

const Format formats[] { { "VST3", TANDREL_VST3_BUNDLE }, { "LV2", TANDREL_LV2_BUNDLE } };

std::string formatName(const testing::TestParamInfo<Format>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedPluginTest, testing::ValuesIn(formats), formatName);
INSTANTIATE_TEST_SUITE_P(Formats, HostedEditorTest, testing::ValuesIn(formats), formatName);
INSTANTIATE_TEST_SUITE_P(Formats, HostedEditorUnderAWindowManagerTest, testing::ValuesIn(formats), formatName);
INSTANTIATE_TEST_SUITE_P(Formats, HostedEditorStartPopupTest, testing::ValuesIn(formats), formatName);

TEST_P(HostedPluginTest, ASenderSendingACoverLeavesTheHostsAllocatorAsItWas)
{
    const auto callsBefore = malloptCalls.load();
    const auto [instance, port] = loadListening();
    ASSERT_NE(instance, nullptr);

    juce::StreamingSocket sender;
    ASSERT_TRUE(sender.connect("127.0.0.1", port, 5000));
    EXPECT_EQ(exchange(sender, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n").rfind("RTSP/1.0 200", 0), 0u);

    // A cover as large as senders send them, of pixels that hardly compress.
    juce::Image picture(juce::Image::RGB, 2000, 2000, false);
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto noise = static_cast<juce::uint32>(x) * 7919u + static_cast<juce::uint32>(y) * 104729u;
            picture.setPixelAt(x, y, juce::Colour(0xff000000u | (noise & 0xffffffu)));
        }
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat format;
    format.setQuality(0.95f);
    ASSERT_TRUE(format.writeImageToStream(picture, jpeg));
    const auto cover = "SET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\nContent-Type: image/jpeg\r\nContent-Length: "
                       + std::to_string(jpeg.getDataSize()) + "\r\n\r\n"
                       + std::string(static_cast<const char*>(jpeg.getData()), jpeg.getDataSize());
    const auto coverAnswer = exchange(sender, cover);
    EXPECT_EQ(coverAnswer.rfind("RTSP/1.0 200", 0), 0u) << coverAnswer;

    EXPECT_EQ(malloptCalls.load(), callsBefore) << "the plug-in called" << malloptCallsFrom(callsBefore);
    // The host's own large blocks are reused as before, not mapped afresh each time.
    constexpr int rounds = 200;
    const auto faults = pageFaultsOfLargeBlocks(rounds);
    EXPECT_LT(faults, rounds * pagesOfALargeBlock() / 4) << faults << " page faults over " << rounds << " blocks";
}


/** An RTP audio packet of the stream's payload type, its payload encrypted as a sender
    encrypts it: AES-128-CBC from the stream's IV, the tail that fills no block in clear. */
std::string encryptedAudioPacket(std::uint16_t seq, std::uint32_t timestamp, const std::vector<unsigned char>& payload,
                                 const unsigned char* key, const unsigned char* iv)
{
    std::string packet { '\x80', '\x60', static_cast<char>(seq >> 8), static_cast<char>(seq & 0xFF) };
    for (int shift = 24; shift >= 0; shift -= 8)
        packet += static_cast<char>(timestamp >> shift & 0xFF);
    packet += std::string(4, '\x01'); // synchronisation source
    std::vector<unsigned char> encrypted(payload);
    const auto aligned = static_cast<int>(payload.size() / 16 * 16);
    const std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> cipher(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int produced = 0;
    EVP_EncryptInit_ex(cipher.get(), EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(cipher.get(), 0);
    EVP_EncryptUpdate(cipher.get(), encrypted.data(), &produced, payload.data(), aligned);
    return packet + std::string(encrypted.begin(), encrypted.end());
}

TEST_P(HostedPluginTest, ASendersStreamLeavesTheHostsLibavLogAsItWas)
{
    // The host's own callback, installed before the plug-in comes.
    libavutils<void (*)(void (*)(void*, int, const char*, va_list))>("av_log_set_callback")(
        tandrel::test::LibavLogRecorder::record);
    const auto settingsBefore = libavLogSettings.load();
    const auto [instance, port] = loadListening();
    ASSERT_NE(instance, nullptr);

    // A sender announces a stream with the receiver's public key, as real senders do.
    const unsigned char key[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    const unsigned char iv[16] = { 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1 };
    const auto wrapped = tandrel::test::RsaPublicKey::fromFile(juce::File(TANDREL_RECEIVER_PUBLIC_KEY))
                             .wrap(juce::MemoryBlock(key, sizeof key));
    const auto base64 = [](const void* data, std::size_t size) {
        return juce::Base64::toBase64(data, size).trimCharactersAtEnd("=").toStdString();
    };
    const auto sdp = "v=0\r\no=iTunes 3413821438 0 IN IP4 127.0.0.1\r\ns=Host test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 AppleLossless\r\n"
                     "a=fmtp:96 352 0 16 40 10 14 2 255 0 0 44100\r\na=rsaaeskey:"
                     + base64(wrapped.getData(), wrapped.getSize()) + "\r\na=aesiv:" + base64(iv, sizeof iv) + "\r\n";
    juce::StreamingSocket sender;
    ASSERT_TRUE(sender.connect("127.0.0.1", port, 5000));
    // (Qualified: a std::string argument would bring std::exchange in.)
    const auto announced = ::exchange(sender, "ANNOUNCE rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n"
                                              "Content-Type: application/sdp\r\nDACP-ID: A1B2C3D4E5F60718\r\n"
                                              "Active-Remote: 1986535575\r\nContent-Length: "
                                                  + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    ASSERT_EQ(announced.rfind("RTSP/1.0 200", 0), 0u) << announced;
    const auto setUp = exchange(sender, "SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 2\r\nTransport: "
                                        "RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port=6001;"
                                        "timing_port=6002\r\n\r\n");
    std::smatch serverPort;
    ASSERT_TRUE(std::regex_search(setUp, serverPort, std::regex("server_port=([0-9]+)"))) << setUp;
    EXPECT_EQ(exchange(sender, "RECORD rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 3\r\nRange: npt=0-\r\nSession: 1\r\n"
                               "RTP-Info: seq=0;rtptime=0\r\n\r\n")
                  .rfind("RTSP/1.0 200", 0),
              0u);

    // Damaged frames, which the plug-in's decoder refuses with a complaint.
    juce::DatagramSocket udp;
    ASSERT_TRUE(udp.bindToPort(0, "127.0.0.1"));
    const std::vector<unsigned char> damaged(64, 0xFF);
    for (std::uint16_t seq = 0; seq < 20; ++seq)
    {
        const auto packet = encryptedAudioPacket(seq, 352u * seq, damaged, key, iv);
        udp.write("127.0.0.1", std::stoi(serverPort[1].str()), packet.data(), static_cast<int>(packet.size()));
    }
    for (int attempt = 0; attempt < 1000 && tandrel::test::LibavLogRecorder::fromCodecContexts() == 0; ++attempt)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    EXPECT_GT(tandrel::test::LibavLogRecorder::fromCodecContexts(), 0u) << "the damaged frames never reached the decoder";

    EXPECT_EQ(libavLogSettings.load(), settingsBefore) << "the plug-in changed libav's log callback, level or flags";
    av_log(nullptr, AV_LOG_WARNING, "the host's own line\n");
    EXPECT_TRUE(tandrel::test::LibavLogRecorder::heard("the host's own line\n")) << "the host's callback was replaced";
    // A host that prints every level up to the most verbose shows nothing of the decoder.
    EXPECT_EQ(tandrel::test::LibavLogRecorder::fromCodecContextsAtOrBelow(AV_LOG_TRACE), std::vector<std::string> {});
}
} // namespace
