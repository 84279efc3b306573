// test-labels: gui
#include "standalone/SavedStateFile.h"
#include "standalone/StandaloneApplication.h"

#include "plugin/VerifiedFlatBuffer.h"
#include "plugin/ProcessorTestSupport.h"
#include "support/FakeAudioDeviceType.h"
#include "support/IgnoredXErrors.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/TemporaryFolder.h"

#include "StandaloneState_generated.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>

namespace
{
using namespace std::chrono_literals;
using tandrel::test::FakeAudioDeviceType;
using tandrel::test::LogCapture;

/** The application with its quit requests counted instead of ending the test's loop. */
class TestApplication : public StandaloneApplication
{
public:
    using StandaloneApplication::StandaloneApplication;
    // Quit requests are only counted here, so a test can check that Ctrl+Q or a signal reached the
    // application while the test process keeps running.
    void systemRequestedQuit() override { ++quitRequests; }
    int quitRequests = 0;
};

// Reads the receiver's current settings back by creating a fresh plugin state and copying its
// settings table out; it dereferences that table without a null check.
SettingsT settingsOf(StandaloneApplication& app)
{
    return *app.getProcessor().createPluginState()->settings;
}

// The parent folder is created first because the saved-state file sits in nested folders under the
// temporary home that do not exist yet. The ASSERTs inside this void helper end only the helper,
// not the calling test.
void writeFile(const juce::File& file, const std::vector<std::uint8_t>& bytes)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    // The framework deletes a file that it is asked to replace with nothing.
    if (bytes.empty())
        ASSERT_TRUE(file.deleteFile() && file.create().wasOk());
    else
        ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

// Packs a state into the byte form that files are written in. The truncation test also uses it to
// compare a state that was read back against the original bytes.
std::vector<std::uint8_t> stateBytes(const StandaloneStateT& state)
{
    return verified_flatbuffer::pack<StandaloneState>(state);
}

// Wraps a settings table, which may be null, in a plugin state that can be stored in a saved
// state.
std::unique_ptr<PluginStateT> pluginStateWith(std::unique_ptr<SettingsT> settings)
{
    auto state = std::make_unique<PluginStateT>();
    state->settings = std::move(settings);
    return state;
}

// Builds a settings table from the three values the tests check: the name and the two flags.
std::unique_ptr<SettingsT> settings(std::string name, bool exclusiveSolo, bool restrictedAccess)
{
    auto s = std::make_unique<SettingsT>();
    s->airplayName = std::move(name);
    s->exclusiveSoloActive = exclusiveSolo;
    s->restrictedAccessActive = restrictedAccess;
    return s;
}

/** Applications on fake audio devices, with the home folder (where the saved-state file
    lives) and the log folder temporary; the receiver never reaches the machine's DNS-SD
    service. */
class StandaloneApplicationTest : public ::testing::Test
{
protected:
    // HOME points at the temporary folder, so the saved-state file resolves inside it and no real
    // user file is read or written. The destroy variable is cleared so that a value inherited from
    // the environment cannot delete the file at start.
    StandaloneApplicationTest()
    {
        setenv("HOME", home.get().getFullPathName().toRawUTF8(), 1);
        unsetenv(StandaloneApplication::destroySavedStateVariable);
    }

    // One test sets the destroy variable. Clearing it again here keeps it from leaking into later
    // tests that run in the same process.
    ~StandaloneApplicationTest() override { unsetenv(StandaloneApplication::destroySavedStateVariable); }

    // The device-type callback reads the fixture's devices vector when the manager asks for types,
    // so tests that change the devices must do so before calling this. Calling this a second time
    // in one test reuses the same log capture.
    std::unique_ptr<TestApplication> makeApplication()
    {
        StandaloneApplication::Options options;
        options.serverSettings = environment.serverSettings();
        options.addDeviceTypes = [this](juce::AudioDeviceManager& manager) {
            manager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>("Fake", devices));
        };
        auto app = std::make_unique<TestApplication>(std::move(options));
        // Logging is set up by the first processor; the capture goes on top of it.
        if (log == nullptr)
            log = std::make_unique<LogCapture>();
        return app;
    }

    // This path must match what the application computes from HOME. The first test checks it
    // against getSavedStateFile().
    juce::File savedStateFile() const { return home.child(".config/Vantorel Audio/Tandrel/standalone_saved_state"); }

    // Returns an empty string when no device is open, which is how DeviceCase spells "none open".
    static juce::String openDeviceName(StandaloneApplication& app)
    {
        auto* device = app.getAudioDeviceManager()->getCurrentAudioDevice();
        return device == nullptr ? juce::String() : device->getName();
    }

    /** The start values of the receiver and the default device with two outputs and no
        input: what the application runs with when there is no usable saved state. */
    static void expectDefaults(StandaloneApplication& app)
    {
        // The expected values in this helper are the receiver's start values: name "Tandrel" with
        // both flags on.
        const auto s = settingsOf(app);
        EXPECT_EQ(s.airplayName, "Tandrel");
        EXPECT_TRUE(s.exclusiveSoloActive);
        EXPECT_TRUE(s.restrictedAccessActive);
        auto* device = app.getAudioDeviceManager()->getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getName(), "Fake Out A");
        // Two active outputs and no inputs are what the application opens on the default device.
        EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(), 2);
        EXPECT_EQ(device->getActiveInputChannels().countNumberOfSetBits(), 0);
    }

    // Members are built in declaration order, so home already exists when the constructor body
    // sets HOME from it.
    tandrel::test::IgnoredXErrors ignoredXErrors;
    tandrel::test::TemporaryFolder home;
    // Its serverSettings() feed every application made by makeApplication.
    tandrel::test::ProcessorTestEnvironment environment;
    /** The devices of the next application's device manager, the first the default. */
    std::vector<FakeAudioDeviceType::Device> devices { { "Fake Out A" }, { "Fake Out B" } };
    // Stays null until the first application is made, because the capture has to go on top of the
    // logging that the first processor sets up.
    std::unique_ptr<LogCapture> log;
};

// Changes every saved part (settings, device, sample rate, buffer size, window bounds), shuts
// down, then starts a second application in the same home and expects all of them back.
TEST_F(StandaloneApplicationTest, SettingsDevicesAndWindowBoundsSurviveAShutdownAndTheNextStart)
{
    const juce::Rectangle<int> bounds { 40, 60, 900, 520 };
    {
        auto app = makeApplication();
        app->initialise({});
        expectDefaults(*app);
        // The same manager pointer comes back on every call, so the setup changed below is the one
        // that gets saved.
        EXPECT_EQ(app->getAudioDeviceManager(), app->getAudioDeviceManager());

        auto& server = app->getProcessor().getAirplayServer();
        server.setAirplayName(juce::String::fromUTF8("Küche Süd"));
        server.setExclusiveSoloActive(false);
        server.setRestrictedAccessActive(false);
        auto setup = app->getAudioDeviceManager()->getAudioDeviceSetup();
        setup.outputDeviceName = "Fake Out B";
        setup.sampleRate = 48'000.0;
        setup.bufferSize = 256;
        // An empty error string means the new setup was applied.
        ASSERT_EQ(app->getAudioDeviceManager()->setAudioDeviceSetup(setup, true), "");
        app->getMainWindow()->setBounds(bounds);

        // The application folder does not exist yet: saving makes it.
        ASSERT_FALSE(savedStateFile().getParentDirectory().exists());
        // Saving happens in shutdown, which writes the file that the next start reads.
        app->shutdown();
        ASSERT_TRUE(savedStateFile().existsAsFile());
        ASSERT_EQ(getSavedStateFile(), savedStateFile());
    }

    auto app = makeApplication();
    app->initialise({});
    // The first start had no file and logs no loading line, so a count of one comes from the
    // second start alone.
    EXPECT_EQ(log->count("Loading state from: " + savedStateFile().getFullPathName().toStdString()), 1u);
    const auto s = settingsOf(*app);
    EXPECT_EQ(s.airplayName, "Küche Süd");
    EXPECT_FALSE(s.exclusiveSoloActive);
    EXPECT_FALSE(s.restrictedAccessActive);
    auto* device = app->getAudioDeviceManager()->getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getName(), "Fake Out B");
    EXPECT_EQ(device->getCurrentSampleRate(), 48'000.0);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 256);
    EXPECT_EQ(app->getMainWindow()->getBounds(), bounds);
    // A restored device should open without the fallback warning.
    EXPECT_FALSE(log->contains("No audio device is open"));
}

// A state holding only the plugin state leaves the device and window parts unset.
TEST_F(StandaloneApplicationTest, AFileOfOnlySettingsAppliesThemAndOpensTheDefaultDevices)
{
    StandaloneStateT state;
    state.pluginState = pluginStateWith(settings("Studio", false, false));
    writeFile(savedStateFile(), stateBytes(state));

    auto app = makeApplication();
    app->initialise({});
    const auto s = settingsOf(*app);
    EXPECT_EQ(s.airplayName, "Studio");
    EXPECT_FALSE(s.exclusiveSoloActive);
    EXPECT_FALSE(s.restrictedAccessActive);
    EXPECT_EQ(openDeviceName(*app), "Fake Out A");
    // Nothing explicit was chosen, so nothing is saved for the devices either.
    EXPECT_EQ(app->getAudioDeviceManager()->createStateXml(), nullptr);

    // The window keeps the editor's own size.
    std::unique_ptr<juce::AudioProcessorEditor> editor(app->getProcessor().createEditor(*app));
    // The reference is a freshly created editor, so the window is compared against its natural
    // size.
    EXPECT_EQ(app->getMainWindow()->getContentComponent()->getLocalBounds(), editor->getLocalBounds());
}

// Loads a state whose plugin state has no settings into a running application whose values were
// all changed first.
TEST_F(StandaloneApplicationTest, APluginStateWithoutSettingsResetsOnlyTheName)
{
    auto app = makeApplication();
    app->initialise({});
    auto& server = app->getProcessor().getAirplayServer();
    server.setAirplayName("Other");
    server.setExclusiveSoloActive(false);
    server.setRestrictedAccessActive(false);

    StandaloneStateT state;
    state.pluginState = pluginStateWith(nullptr);
    writeFile(savedStateFile(), stateBytes(state));
    // Loading succeeds even though the settings table is null.
    EXPECT_TRUE(app->loadStateFromFile(savedStateFile()));

    const auto s = settingsOf(*app);
    // The name returns to the default, while both flags keep the false values set above.
    EXPECT_EQ(s.airplayName, "Tandrel");
    EXPECT_FALSE(s.exclusiveSoloActive);
    EXPECT_FALSE(s.restrictedAccessActive);
}

// An empty value still counts as set: setenv with overwrite 1 defines the variable.
TEST_F(StandaloneApplicationTest, TheVariableSetEvenToNothingDeletesTheFileAtStart)
{
    StandaloneStateT state;
    state.pluginState = pluginStateWith(settings("Studio", false, false));
    writeFile(savedStateFile(), stateBytes(state));
    setenv(StandaloneApplication::destroySavedStateVariable, "", 1);

    auto app = makeApplication();
    app->initialise({});
    EXPECT_FALSE(savedStateFile().exists());
    EXPECT_EQ(log->count("Deleted saved state file because TANDREL_DESTROY_STANDALONE_SAVED_STATE is set"), 1u);
    // After the file is deleted, the start proceeds exactly as if there had never been a file.
    expectDefaults(*app);
}

// Describes one kind of bad saved-state file and the complaint expected from the loader.
struct BadFileCase
{
    const char* name;
    /** Puts something that is not a usable state where the file should be. */
    std::function<void(const juce::File&, const std::vector<std::uint8_t>& valid)> make;
    // The log level at which the complaint must appear; a missing file logs an error, an
    // unverifiable one a warning.
    spdlog::level::level_enum level;
    const char* logged;
    /** Whether start-up looks at it at all (it loads only an existing file). */
    bool loadedAtStart;
};

// Gives gtest a readable name for the case instead of a byte dump of the struct.
void PrintTo(const BadFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadSavedStateTest : public StandaloneApplicationTest, public ::testing::WithParamInterface<BadFileCase>
{
protected:
    // A valid state that differs from the defaults in settings, device and window. If any part of
    // a broken copy were applied, expectDefaults would catch it.
    static std::vector<std::uint8_t> validState()
    {
        StandaloneStateT state;
        state.pluginState = pluginStateWith(settings("Studio", false, false));
        state.audioDeviceState = "<DEVICESETUP deviceType=\"Fake\" audioOutputDeviceName=\"Fake Out B\"/>";
        state.windowState = "40 60 900 520";
        return stateBytes(state);
    }
};

// Start-up must ignore the bad file, and a later explicit load must refuse it as well.
TEST_P(BadSavedStateTest, IsNotLoadedAndStartUpFallsBackToTheDefaults)
{
    const auto& c = GetParam();
    c.make(savedStateFile(), validState());

    auto app = makeApplication();
    app->initialise({});
    expectDefaults(*app);
    const auto warned = [&] {
        size_t n = 0;
        for (const auto& line : log->lines())
            n += line.level == c.level && line.message.find(c.logged) != std::string::npos ? 1 : 0;
        return n;
    };
    // Start-up complains once if it looked at the file. For a missing file or a folder it does not
    // look, so there is no complaint.
    EXPECT_EQ(warned(), c.loadedAtStart ? 1u : 0u);
    EXPECT_FALSE(log->contains("Loading state from"));

    EXPECT_FALSE(app->loadStateFromFile(savedStateFile()));
    // An explicit load always looks, so it adds exactly one complaint to the count from start-up:
    // 2 when start-up looked, otherwise 1.
    EXPECT_EQ(warned(), c.loadedAtStart ? 2u : 1u);
    expectDefaults(*app);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSavedStateTest,
    ::testing::Values(
        BadFileCase { "Missing", [](const juce::File&, const auto&) {}, spdlog::level::err, "does not exist (as file)", false },
        BadFileCase { "AFolder", [](const juce::File& f, const auto&) { ASSERT_TRUE(f.createDirectory().wasOk()); },
                      spdlog::level::err, "does not exist (as file)", false },
        BadFileCase { "Empty", [](const juce::File& f, const auto&) { writeFile(f, {}); }, spdlog::level::warn,
                      "failed verification", true },
        BadFileCase { "Truncated",
                      [](const juce::File& f, const auto& valid) {
                          // Keeps the first half of a valid file, for example 100 of 200 bytes.
                          writeFile(f, std::vector<std::uint8_t>(valid.begin(), valid.begin() + (long) valid.size() / 2));
                      },
                      spdlog::level::warn, "failed verification", true },
        BadFileCase { "Corrupted",
                      [](const juce::File& f, auto valid) {
                          // valid is taken by value here, so changing its first byte does not
                          // touch the caller's vector.
                          valid[0] = 0xF0; // the root offset points past the end
                          writeFile(f, valid);
                      },
                      spdlog::level::warn, "failed verification", true },
        BadFileCase { "AnotherFormat",
                      [](const juce::File& f, const auto&) {
                          // A well-formed file of a different format must fail verification rather
                          // than be parsed.
                          const std::string text = "<?xml version=\"1.0\"?><PROPERTIES/>\n";
                          writeFile(f, std::vector<std::uint8_t>(text.begin(), text.end()));
                      },
                      spdlog::level::warn, "failed verification", true }),
    [](const auto& info) { return std::string(info.param.name); });

// Tries every shorter prefix of one valid file and counts how many of them the reader accepts.
TEST(StandaloneStateFormat, ATruncatedFileIsRejectedUnlessOnlyItsPaddingWasCut)
{
    StandaloneStateT state;
    state.pluginState = pluginStateWith(settings("Studio", false, true));
    state.audioDeviceState = "<DEVICESETUP deviceType=\"Fake\"/>";
    state.windowState = "1 2 3 4";
    const auto valid = stateBytes(state);

    size_t accepted = 0;
    // The sizes run from 0 up to one byte less than the full length, so the complete file is never
    // among them.
    for (size_t size = 0; size < valid.size(); ++size)
        if (const auto read = verified_flatbuffer::unpack<StandaloneState>(valid.data(), size))
        {
            // Only the alignment padding at the end may go: everything stored is still there.
            ++accepted;
            // Packing what was read must give back the full original bytes, so an accepted prefix
            // has lost nothing stored.
            EXPECT_EQ(stateBytes(*read), valid) << size << " bytes";
        }
    // Bounds how many cut lengths may pass, so only a short tail can be dropped.
    EXPECT_LT(accepted, 4u);
}

// One start-up scenario: the available devices, an optional saved device setup, and the device and
// warnings expected.
struct DeviceCase
{
    const char* name;
    std::vector<FakeAudioDeviceType::Device> devices;
    /** The device set-up in the saved state; none: no file. */
    const char* savedDevices;
    const char* expectedDevice; // empty: none open
    // The expected warnings, in log order. Each one must be a substring of the matching logged
    // message.
    std::vector<const char*> warnings;
};

void PrintTo(const DeviceCase& c, std::ostream* os)
{
    *os << c.name;
}

class AudioDeviceStartTest : public StandaloneApplicationTest, public ::testing::WithParamInterface<DeviceCase>
{
};

// Whatever the devices do, the window must show and the receiver must run, and each warning must
// explain what happened.
TEST_P(AudioDeviceStartTest, TheApplicationStartsTheReceiverWhateverTheDevicesDoAndSaysWhy)
{
    const auto& c = GetParam();
    // Set before the application is made, because its device-type callback reads this vector.
    devices = c.devices;
    if (c.savedDevices != nullptr)
    {
        StandaloneStateT state;
        state.pluginState = pluginStateWith(settings("Studio", true, false));
        state.audioDeviceState = c.savedDevices;
        writeFile(savedStateFile(), stateBytes(state));
    }

    auto app = makeApplication();
    app->initialise({});
    EXPECT_EQ(openDeviceName(*app), c.expectedDevice);
    if (c.savedDevices != nullptr)
    {
        // The settings are applied even when the saved devices cannot be opened.
        EXPECT_EQ(settingsOf(*app).airplayName, "Studio");
    }
    ASSERT_NE(app->getMainWindow(), nullptr);
    EXPECT_TRUE(app->getMainWindow()->isVisible());
    // Pumps the message loop until the server reports running, giving up after five seconds.
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return app->getProcessor().getAirplayServer().isRunning(); }, 5s));

    std::vector<std::string> warnings;
    // Collects every message at warning level or above, in order, so an unexpected complaint
    // changes the count.
    for (const auto& line : log->lines())
        if (line.level >= spdlog::level::warn)
            warnings.push_back(line.message);
    // The count is checked first so that the indexed comparison below stays in range.
    ASSERT_EQ(warnings.size(), c.warnings.size()) << ::testing::PrintToString(warnings);
    for (size_t i = 0; i < warnings.size(); ++i)
        EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i];
}

// A saved setup that names the second fake output device.
const char* const savedB = "<DEVICESETUP deviceType=\"Fake\" audioOutputDeviceName=\"Fake Out B\"/>";

// Covers: no device at all, a busy default device, the saved device opening, the saved device gone
// with a fallback to the default, and both devices failing. In the last case the saved device's
// error is logged before the default's.
INSTANTIATE_TEST_SUITE_P(
    Devices, AudioDeviceStartTest,
    ::testing::Values(
        DeviceCase { "NoDeviceAtAll", {}, nullptr, "",
                     { "No audio device is open, the receiver runs without audio output: no audio output device was found" } },
        DeviceCase { "DefaultDeviceBusy", { { "Fake Out A", 2, "Device is busy" } }, nullptr, "",
                     { "No audio device is open, the receiver runs without audio output: Device is busy" } },
        DeviceCase { "SavedDeviceOpens", { { "Fake Out A" }, { "Fake Out B" } }, savedB, "Fake Out B", {} },
        DeviceCase { "SavedDeviceGoneDefaultOpens", { { "Fake Out A" } }, savedB, "Fake Out A",
                     { "Failed to open the saved audio devices, trying the default ones" } },
        DeviceCase { "SavedAndDefaultDevicesFail",
                     { { "Fake Out A", 2, "Device is busy" }, { "Fake Out B", 2, "Device is unplugged" } }, savedB, "",
                     { "Failed to open the saved audio devices, trying the default ones: Device is unplugged",
                       "No audio device is open, the receiver runs without audio output: Device is busy" } }),
    [](const auto& info) { return std::string(info.param.name); });

// Pressing the window's close button must neither quit nor stop the receiver.
TEST_F(StandaloneApplicationTest, ClosingTheWindowKeepsTheApplicationRunning)
{
    auto app = makeApplication();
    app->initialise({});
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return app->getProcessor().getAirplayServer().isRunning(); }, 5s));

    app->getMainWindow()->closeButtonPressed();
    // The close is handled through posted messages, so they are run before the window is checked.
    tandrel::test::runPostedMessages();
    ASSERT_NE(app->getMainWindow(), nullptr);
    EXPECT_TRUE(app->getMainWindow()->isOnDesktop());
    // Closing the window must not request a quit either.
    EXPECT_EQ(app->quitRequests, 0);
    EXPECT_TRUE(app->getProcessor().getAirplayServer().isRunning());
}

// Each request only bumps the counter, so several of them can be checked in turn within one
// application.
TEST_F(StandaloneApplicationTest, CtrlQAndTheQuitSignalsAskTheApplicationToQuit)
{
    auto app = makeApplication();
    app->initialise({});
    auto* peer = app->getMainWindow()->getPeer();
    ASSERT_NE(peer, nullptr);

    // Through the window's peer, as the key arrives from the display, whatever has focus.
    peer->handleKeyPress(juce::KeyPress('q', juce::ModifierKeys::ctrlModifier, 'q'));
    // Ctrl+Q requests a quit exactly once.
    EXPECT_EQ(app->quitRequests, 1);
    // A plain q without Ctrl must not request a quit.
    peer->handleKeyPress(juce::KeyPress('q', juce::ModifierKeys::noModifiers, 'q'));
    EXPECT_EQ(app->quitRequests, 1);

    // raise delivers SIGTERM to this process. The counter is then waited for by pumping messages
    // rather than checked at once.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return app->quitRequests == 2; }, 5s));
    // SIGINT must lead to a quit request in the same way.
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return app->quitRequests == 3; }, 5s));
}
} // namespace
