// test-labels: gui asan
#include "gui/components/DeviceSelector.h"
#include "support/ComponentLookup.h"
#include "support/FakeAudioDeviceType.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace
{
using tandrel::test::FakeAudioDeviceType;
using tandrel::test::findChildNamed;
using tandrel::test::LogCapture;
using tandrel::test::runPostedMessages;

// Prints a channel list as "{a, b}", with a comma only between entries.
void printChannels(const std::vector<int>& channels, std::ostream* os)
{
    *os << "{";
    for (size_t i = 0; i < channels.size(); ++i)
        *os << (i > 0 ? ", " : "") << channels[i];
    *os << "}";
}

// ---------------------------------------------------------------------------------------
struct ArrangeCase
{
    const char* name;
    std::vector<int> chosen;
    int selectors;
    int channels;
    int changed;
    std::vector<int> expected;

    // Declared as a friend inside the struct, so gtest finds it through argument-dependent lookup
    // when printing a failing case.
    friend void PrintTo(const ArrangeCase& c, std::ostream* os)
    {
        *os << c.name << ": chosen ";
        printChannels(c.chosen, os);
        *os << ", box " << c.changed << " of " << c.selectors << " changed on " << c.channels << " channels";
    }
};

class ArrangeOutputChannels : public testing::TestWithParam<ArrangeCase>
{
};

TEST_P(ArrangeOutputChannels, KeepsTheChangedChoiceAndPullsTheOthersNextToIt)
{
    const auto& c = GetParam();
    // Calls the static arranger directly, without a device manager or any components.
    EXPECT_EQ(DeviceSelector::arrangeOutputChannels(c.chosen, c.selectors, c.channels, c.changed), c.expected);
}

// The changed box keeps its choice and the other boxes are placed around it. With {3, 3}, changing
// box 1 gives {2, 3}, while changing box 0 gives {3, 4}. Box 0 moved to 7 on 8 channels gives {6,
// 7}, because nothing lies above 7. The last case shows the result can hold fewer entries than
// there are boxes, and a single device channel still yields {0, 1}.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrangeOutputChannels,
    testing::Values(
        ArrangeCase { "second moved onto the first", { 3, 3 }, 2, 8, 1, { 2, 3 } },
        ArrangeCase { "first moved to the last channel", { 7, 2 }, 2, 8, 0, { 6, 7 } },
        ArrangeCase { "second moved onto the first stays right of it", { 3, 3 }, 2, 8, 0, { 3, 4 } },
        ArrangeCase { "second moved left of the first pulls the first left", { 2, 1 }, 2, 8, 1, { 0, 1 } },
        ArrangeCase { "first moved right of the second pushes the second", { 5, 3 }, 2, 8, 0, { 5, 6 } },
        ArrangeCase { "boxes apart stay apart", { 0, 5 }, 2, 8, 1, { 0, 5 } },
        ArrangeCase { "two channels, first to 1", { 1, 1 }, 2, 2, 0, { 0, 1 } },
        ArrangeCase { "two channels, second to 0", { 0, 0 }, 2, 2, 1, { 0, 1 } },
        ArrangeCase { "two channels, first to 1 past the second", { 1, 0 }, 2, 2, 0, { 0, 1 } },
        ArrangeCase { "two channels, second to 0 before the first", { 1, 0 }, 2, 2, 1, { 0, 1 } },
        ArrangeCase { "one device channel, two boxes", { 0 }, 2, 1, 0, { 0, 1 } },
        ArrangeCase { "one box chosen fills the next above", { 4 }, 2, 8, 1, { 4, 5 } },
        ArrangeCase { "one box chosen on the last channel", { 7 }, 2, 8, 0, { 6, 7 } },
        ArrangeCase { "none chosen starts at channel 0", {}, 2, 8, 0, { 0, 1 } },
        ArrangeCase { "none chosen, no boxes", {}, 0, 8, 0, {} },
        ArrangeCase { "three boxes wider than the device lose what falls below 0", { 0, 7, 3 }, 3, 8, 1, { 6, 7 } }));

// ---------------------------------------------------------------------------------------
/** A device manager that knows only the test's own device types. */
class DeviceSelectorTest : public testing::Test
{
protected:
    // Takes a reference before moving the type into the manager, which then owns it. Tests use the
    // reference later to change a device, for example to set its openError.
    FakeAudioDeviceType& addType(const juce::String& name, const std::vector<FakeAudioDeviceType::Device>& devices)
    {
        auto type = std::make_unique<FakeAudioDeviceType>(name, devices);
        auto& result = *type;
        manager.addAudioDeviceType(std::move(type));
        return result;
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
    // return void.
    static juce::ComboBox& deviceBox(DeviceSelector& selector)
    {
        auto* box = findChildNamed<juce::ComboBox>(selector, "cmbDevice");
        EXPECT_NE(box, nullptr);
        return *box;
    }

    static juce::ComboBox& channelBox(DeviceSelector& selector, int number)
    {
        // Channel boxes are numbered from 1 in their names.
        auto* box = findChildNamed<juce::ComboBox>(selector, "cmbOutputChannel" + juce::String(number));
        EXPECT_NE(box, nullptr);
        return *box;
    }

    /** The active outputs of the open device, or {} when none is open. */
    std::vector<int> activeOutputs()
    {
        std::vector<int> channels;
        if (auto* device = manager.getCurrentAudioDevice())
        {
            const auto active = device->getActiveOutputChannels();
            // Walks the set bits from the lowest, so the list comes out in ascending channel
            // order.
            for (int bit = active.findNextSetBit(0); bit >= 0; bit = active.findNextSetBit(bit + 1))
                channels.push_back(bit);
        }
        return channels;
    }

    juce::AudioDeviceManager manager;
};

TEST_F(DeviceSelectorTest, WithoutDevicesReadsNoDevicesAvailable)
{
    addType("ALSA", {});
    // The two channel boxes exist but list nothing when there are no devices.
    DeviceSelector selector(manager, 2);

    auto& box = deviceBox(selector);
    EXPECT_EQ(box.getNumItems(), 0);
    EXPECT_EQ(box.getText(), "");
    EXPECT_EQ(box.getTextWhenNothingSelected(), "No devices available");
    EXPECT_EQ(box.getTextWhenNoChoicesAvailable(), "No devices available");
    EXPECT_EQ(channelBox(selector, 1).getNumItems(), 0);
    EXPECT_EQ(channelBox(selector, 2).getNumItems(), 0);
}

TEST_F(DeviceSelectorTest, DevicesButNoneOpenListsThemAndSelectsNothing)
{
    addType("ALSA", { { "Speakers" }, { "Headphones" } });
    addType("JACK", { { "system" } });
    DeviceSelector selector(manager, 2);

    auto& box = deviceBox(selector);
    // Devices of all types go into one list, in the order the types were added.
    ASSERT_EQ(box.getNumItems(), 3);
    EXPECT_EQ(box.getItemText(0), "Speakers");
    EXPECT_EQ(box.getItemText(1), "Headphones");
    EXPECT_EQ(box.getItemText(2), "system");
    // Id 0 means nothing is selected, because no device was opened.
    EXPECT_EQ(box.getSelectedId(), 0);
    EXPECT_EQ(box.getTextWhenNothingSelected(), "No device selected");
    EXPECT_EQ(channelBox(selector, 1).getNumItems(), 0);
    EXPECT_EQ(channelBox(selector, 2).getNumItems(), 0);
}

struct SameNameCase
{
    const char* openType;
    int expectedId;

    friend void PrintTo(const SameNameCase& c, std::ostream* os) { *os << c.openType; }
};

class SameDeviceNameInTwoTypes : public DeviceSelectorTest, public testing::WithParamInterface<SameNameCase>
{
};

TEST_P(SameDeviceNameInTwoTypes, SelectsTheOpenOneByNameAndType)
{
    addType("ALSA", { { "Speakers" }, { "Headphones" } });
    addType("JACK", { { "Speakers" } });
    DeviceSelector selector(manager, 0);

    // The fake open returns an empty string on success. runPostedMessages then delivers the
    // manager's change message to the selector.
    ASSERT_EQ(FakeAudioDeviceType::open(manager, GetParam().openType, "Speakers"), "");
    ASSERT_TRUE(runPostedMessages());

    auto& box = deviceBox(selector);
    ASSERT_EQ(box.getNumItems(), 3);
    EXPECT_EQ(box.getItemText(0), "Speakers");
    EXPECT_EQ(box.getItemText(2), "Speakers");
    // Item ids are the list index plus 1. The open device is "Speakers" of ALSA (id 1) or JACK (id
    // 3), so matching by name alone could not tell the two apart.
    EXPECT_EQ(box.getSelectedId(), GetParam().expectedId);
}

INSTANTIATE_TEST_SUITE_P(Types, SameDeviceNameInTwoTypes,
                         testing::Values(SameNameCase { "ALSA", 1 }, SameNameCase { "JACK", 3 }));

TEST_F(DeviceSelectorTest, ChoosingAnItemOpensThatDeviceOfThatType)
{
    addType("ALSA", { { "Speakers" } });
    addType("JACK", { { "Speakers", 4 } });
    DeviceSelector selector(manager, 2);

    // Id 2 is the JACK "Speakers" with 4 channels.
    deviceBox(selector).setSelectedId(2, juce::sendNotificationSync);
    ASSERT_TRUE(runPostedMessages());

    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getTypeName(), "JACK");
    EXPECT_EQ(device->getName(), "Speakers");
    // Opening the device from the box activates its first two outputs. Box 1 then selects id 1 and
    // box 2 selects id 2, since channel ids are channel + 1.
    EXPECT_EQ(activeOutputs(), (std::vector<int> { 0, 1 }));
    EXPECT_EQ(deviceBox(selector).getSelectedId(), 2);
    EXPECT_EQ(channelBox(selector, 1).getNumItems(), 4);
    EXPECT_EQ(channelBox(selector, 1).getItemText(3), "Output 4");
    EXPECT_EQ(channelBox(selector, 1).getSelectedId(), 1);
    EXPECT_EQ(channelBox(selector, 2).getSelectedId(), 2);
}

TEST_F(DeviceSelectorTest, ChannelBoxesShowTheActiveChannelsFromTheLowest)
{
    addType("ALSA", { { "Card", 8 } });
    ASSERT_EQ(FakeAudioDeviceType::open(manager, "ALSA", "Card"), "");
    auto setup = manager.getAudioDeviceSetup();
    setup.outputChannels.clear();
    setup.outputChannels.setBit(5);
    setup.outputChannels.setBit(2);
    ASSERT_EQ(manager.setAudioDeviceSetup(setup, true), "");

    DeviceSelector selector(manager, 2);
    // Bits 5 and 2 are active; the boxes show them lowest first, as ids 3 and 6.
    EXPECT_EQ(channelBox(selector, 1).getSelectedId(), 3);
    EXPECT_EQ(channelBox(selector, 2).getSelectedId(), 6);

    // Fewer active channels than boxes: the second box selects nothing.
    setup = manager.getAudioDeviceSetup();
    setup.outputChannels.clear();
    setup.outputChannels.setBit(4);
    ASSERT_EQ(manager.setAudioDeviceSetup(setup, true), "");
    ASSERT_TRUE(runPostedMessages());
    EXPECT_EQ(channelBox(selector, 1).getSelectedId(), 5);
    // With only bit 4 active, box 2 still lists all 8 outputs but selects none.
    EXPECT_EQ(channelBox(selector, 2).getNumItems(), 8);
    EXPECT_EQ(channelBox(selector, 2).getSelectedId(), 0);
}

struct ChannelChoiceCase
{
    const char* name;
    int deviceChannels;
    // The box number, 1 or 2; the channel index counts from 0.
    int box;     // 1 or 2
    int channel; // from 0
    std::vector<int> expected;

    friend void PrintTo(const ChannelChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class ChannelChoice : public DeviceSelectorTest, public testing::WithParamInterface<ChannelChoiceCase>
{
};

TEST_P(ChannelChoice, AppliesTheArrangedSetAndShowsIt)
{
    const auto& c = GetParam();
    addType("ALSA", { { "Card", c.deviceChannels } });
    ASSERT_EQ(FakeAudioDeviceType::open(manager, "ALSA", "Card"), "");
    DeviceSelector selector(manager, 2);
    LogCapture log;

    // Sync notification makes the box handler run before this call returns, so the device's
    // outputs can be checked at once.
    channelBox(selector, c.box).setSelectedId(c.channel + 1, juce::sendNotificationSync);
    ASSERT_EQ(activeOutputs(), c.expected);
    EXPECT_EQ(manager.getAudioDeviceSetup().useDefaultOutputChannels, false);
    // Shown at once, and still after the manager's change message.
    for (int pass = 0; pass < 2; ++pass)
    {
        EXPECT_EQ(channelBox(selector, 1).getSelectedId(), c.expected[0] + 1);
        EXPECT_EQ(channelBox(selector, 2).getSelectedId(), c.expected[1] + 1);
        // The first pass checks what is shown before the manager's change message arrives; the
        // second pass checks it after.
        ASSERT_TRUE(runPostedMessages());
    }
    EXPECT_FALSE(log.contains("Failed to open audio device"));
}

// On 8 channels, moving box 2 to 5 leaves {0, 5} because the boxes are apart. Moving box 2 onto
// channel 0 pushes it to {0, 1}. On a 2-channel device, every change ends at {0, 1}.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelChoice,
    testing::Values(ChannelChoiceCase { "first to the last channel", 8, 1, 7, { 6, 7 } },
                    ChannelChoiceCase { "second away from the first", 8, 2, 5, { 0, 5 } },
                    ChannelChoiceCase { "second onto the first", 8, 2, 0, { 0, 1 } },
                    ChannelChoiceCase { "two channels, first to the second", 2, 1, 1, { 0, 1 } },
                    ChannelChoiceCase { "two channels, second to the first", 2, 2, 0, { 0, 1 } }));

TEST_F(DeviceSelectorTest, DeviceThatFailsToOpenIsLoggedOnceAndItsChannelsGo)
{
    auto& type = addType("ALSA", { { "Speakers" }, { "Busy" } });
    // Only "Busy" fails to open; "Speakers" still opens normally.
    type.device("Busy").openError = "Device or resource busy";
    ASSERT_EQ(FakeAudioDeviceType::open(manager, "ALSA", "Speakers"), "");
    DeviceSelector selector(manager, 2);
    ASSERT_EQ(channelBox(selector, 1).getNumItems(), 2);
    LogCapture log;

    deviceBox(selector).setSelectedId(2, juce::sendNotificationSync);
    ASSERT_TRUE(runPostedMessages());

    // The failure is logged exactly once, even after the posted messages are delivered. The device
    // closes, the device box clears its selection, and the channel boxes empty.
    EXPECT_EQ(log.count("Failed to open audio device: Device or resource busy"), 1u);
    EXPECT_EQ(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(deviceBox(selector).getSelectedId(), 0);
    EXPECT_EQ(channelBox(selector, 1).getNumItems(), 0);
    EXPECT_EQ(channelBox(selector, 2).getNumItems(), 0);
}

TEST_F(DeviceSelectorTest, ChannelSetTheDeviceRejectsIsLoggedLikeAFailedOpen)
{
    auto& type = addType("ALSA", { { "Card", 8 } });
    ASSERT_EQ(FakeAudioDeviceType::open(manager, "ALSA", "Card"), "");
    DeviceSelector selector(manager, 2);
    LogCapture log;

    // Set after the device is already open, so the failure comes from applying the new channel
    // set. Id 6 in box 2 is channel 5.
    type.device("Card").openError = "Channel set not supported";
    channelBox(selector, 2).setSelectedId(6, juce::sendNotificationSync);
    ASSERT_TRUE(runPostedMessages());

    EXPECT_EQ(log.count("Failed to open audio device: Channel set not supported"), 1u);
    EXPECT_EQ(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(channelBox(selector, 1).getNumItems(), 0);
}

TEST_F(DeviceSelectorTest, SelectionOfNoItemIsLoggedAndChangesNothing)
{
    addType("ALSA", { { "Speakers" } });
    ASSERT_EQ(FakeAudioDeviceType::open(manager, "ALSA", "Speakers"), "");
    DeviceSelector selector(manager, 0);
    LogCapture log;

    // Id 0 selects no item. This is logged once, and the open device is left unchanged.
    deviceBox(selector).setSelectedId(0, juce::sendNotificationSync);

    EXPECT_EQ(log.count("Invalid device selectedIndex"), 1u);
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(manager.getCurrentAudioDevice()->getName(), "Speakers");
}

TEST_F(DeviceSelectorTest, ChangeMessagesAfterTheSelectorIsGoneReachNothing)
{
    addType("ALSA", { { "Speakers" } });
    {
        // The change message is still pending when the selector is destroyed, and delivering it
        // later must not reach the destroyed selector.
        DeviceSelector selector(manager, 2);
        manager.sendChangeMessage(); // pending when the selector goes
    }
    ASSERT_EQ(FakeAudioDeviceType::open(manager, "ALSA", "Speakers"), "");
    EXPECT_TRUE(runPostedMessages());
}

// ---------------------------------------------------------------------------------------
struct LayoutCase
{
    const char* name;
    int width;
    int height;
    int selectors;
    juce::Rectangle<int> device;
    std::vector<juce::Rectangle<int>> channels;

    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceSelectorLayout : public DeviceSelectorTest, public testing::WithParamInterface<LayoutCase>
{
};

TEST_P(DeviceSelectorLayout, PlacesTheBoxes)
{
    const auto& c = GetParam();
    addType("ALSA", {});
    DeviceSelector selector(manager, c.selectors);
    // The position (10, 20) does not show in the expected bounds, because child bounds are
    // relative to the selector.
    selector.setBounds(10, 20, c.width, c.height);

    EXPECT_EQ(deviceBox(selector).getBounds(), c.device);
    for (int i = 0; i < c.selectors; ++i)
    {
        const auto bounds = channelBox(selector, i + 1).getBounds();
        EXPECT_EQ(bounds, c.channels[(size_t) i]) << "box " << i + 1;
        // Even when the selector is too small, no box may get a negative size.
        EXPECT_GE(bounds.getWidth(), 0);
        EXPECT_GE(bounds.getHeight(), 0);
    }
}

// 300 x 85 with two boxes gives the device box the top 40 rows. The channel boxes sit 4 pixels
// lower and split the width 151 + 4 + 145 = 300. Three boxes at 100 wide give 33 + 4 + 33 + 4 +
// 26. At 1 pixel high, every box gets height 0. With no boxes, the device box takes the whole
// area.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSelectorLayout,
    testing::Values(
        LayoutCase { "300 wide, two boxes, settings row", 300, 85, 2, { 0, 0, 300, 40 },
                     { { 0, 44, 151, 41 }, { 155, 44, 145, 41 } } },
        LayoutCase { "header: no boxes", 180, 30, 0, { 0, 0, 180, 30 }, {} },
        LayoutCase { "three boxes", 100, 44, 3, { 0, 0, 100, 20 },
                     { { 0, 24, 33, 20 }, { 37, 24, 33, 20 }, { 74, 24, 26, 20 } } },
        LayoutCase { "lower than the gap", 300, 1, 2, { 0, 0, 300, 0 }, { { 0, 1, 151, 0 }, { 155, 1, 145, 0 } } },
        LayoutCase { "empty", 0, 0, 2, { 0, 0, 0, 0 }, { { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } }));
} // namespace
