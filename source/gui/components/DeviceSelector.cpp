#include "gui/components/DeviceSelector.h"

#include "qsl-common-cpp/logging/Log.h"

#include <algorithm>
#include <set>

namespace
{
constexpr int gap = 4;
constexpr const char* noDevicesText = "No devices available";
constexpr const char* noDeviceSelectedText = "No device selected";

void logOpenFailure(const juce::String& error)
{
    if (error.isNotEmpty())
        LOG_ERROR("Failed to open audio device: {}", error);
}
} // namespace

DeviceSelector::DeviceSelector(juce::AudioDeviceManager& manager, int numChannelSelectors) : deviceManager(manager)
{
    deviceComboBox.setName("cmbDevice");
    deviceComboBox.setTextWhenNoChoicesAvailable(noDevicesText);
    deviceComboBox.setTextWhenNothingSelected(noDeviceSelectedText);
    deviceComboBox.setJustificationType(juce::Justification::centred);
    deviceComboBox.onChange = [this] { deviceChosen(); };
    addAndMakeVisible(deviceComboBox);

    for (int i = 0; i < numChannelSelectors; ++i)
    {
        auto* box = outputChannelComboBoxes.add(std::make_unique<juce::ComboBox>());
        box->setName("cmbOutputChannel" + juce::String(i + 1));
        box->setJustificationType(juce::Justification::centred);
        box->onChange = [this, i] { outputChannelChosen(i); };
        addAndMakeVisible(box);
    }

    deviceManager.addChangeListener(this);
    deviceManager.sendSynchronousChangeMessage();
}

DeviceSelector::~DeviceSelector()
{
    deviceManager.removeChangeListener(this);
}

void DeviceSelector::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &deviceManager)
        refill();
}

void DeviceSelector::refill()
{
    devices.clear();
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        for (const auto& name : type->getDeviceNames(false))
            devices.emplace_back(type->getTypeName(), name);

    // Items are found by their IDs (index + 1), never by their position: the box leaves out
    // an item without text, and the positions would no longer match the list.
    auto* open = deviceManager.getCurrentAudioDevice();
    deviceComboBox.clear(juce::dontSendNotification);
    // A closed box shows its nothing-selected text, also when there is nothing to select.
    deviceComboBox.setTextWhenNothingSelected(devices.empty() ? noDevicesText : noDeviceSelectedText);
    for (size_t k = 0; k < devices.size(); ++k)
    {
        const auto id = (int) k + 1;
        deviceComboBox.addItem(devices[k].second, id);
        if (open != nullptr && open->getName() == devices[k].second && open->getTypeName() == devices[k].first)
            deviceComboBox.setSelectedId(id, juce::dontSendNotification);
    }

    // Without an open device there are no channels to offer; the channels of a device
    // that has gone would only apply to whichever device opens next.
    if (open == nullptr)
    {
        for (auto* box : outputChannelComboBoxes)
            box->clear(juce::dontSendNotification);
        return;
    }

    const auto names = open->getOutputChannelNames();
    const auto active = open->getActiveOutputChannels();
    // The first box shows the lowest active channel, each further box the next one above.
    auto next = active.findNextSetBit(0);
    for (auto* box : outputChannelComboBoxes)
    {
        box->clear(juce::dontSendNotification);
        for (int channel = 0; channel < names.size(); ++channel)
            box->addItem(names[channel], channel + 1);

        if (next >= 0)
        {
            box->setSelectedId(next + 1, juce::dontSendNotification);
            next = active.findNextSetBit(next + 1);
        }
    }
}

void DeviceSelector::deviceChosen()
{
    const auto index = deviceComboBox.getSelectedId() - 1;
    if (!juce::isPositiveAndBelow(index, (int) devices.size()))
    {
        LOG_ERROR("Invalid device selectedIndex");
        return;
    }

    const auto [typeName, deviceName] = devices[(size_t) index];
    deviceManager.setCurrentAudioDeviceType(typeName, true);

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = deviceName;
    setup.useDefaultOutputChannels = true;
    logOpenFailure(deviceManager.setAudioDeviceSetup(setup, true));
}

void DeviceSelector::outputChannelChosen(int selector)
{
    auto setup = deviceManager.getAudioDeviceSetup();

    std::vector<int> chosen;
    for (auto* box : outputChannelComboBoxes)
        if (const auto id = box->getSelectedId(); id > 0)
            chosen.push_back(id - 1);

    const auto channels = arrangeOutputChannels(chosen, outputChannelComboBoxes.size(),
                                                outputChannelComboBoxes.getFirst()->getNumItems(), selector);

    for (size_t j = 0; j < channels.size() && (int) j < outputChannelComboBoxes.size(); ++j)
        outputChannelComboBoxes[(int) j]->setSelectedId(channels[j] + 1, juce::dontSendNotification);

    setup.outputChannels.clear();
    for (const auto channel : channels)
        setup.outputChannels.setBit(channel);
    setup.useDefaultOutputChannels = false;

    // A channel set the device refuses closes the device, just as a device that fails to
    // open does; the user hears silence either way and the log has to say why.
    logOpenFailure(deviceManager.setAudioDeviceSetup(setup, true));
}

std::vector<int> DeviceSelector::arrangeOutputChannels(const std::vector<int>& chosen, int selectorCount,
                                                       int channelCount, int changedSelector)
{
    std::set<int> set;

    const auto m = (int) chosen.size();
    if (m > 0)
    {
        const auto p = juce::jlimit(0, m - 1, changedSelector);
        const auto base = chosen[(size_t) p] - p;
        for (int j = 0; j < m; ++j)
        {
            const auto own = chosen[(size_t) j];
            const auto channel = j < p ? std::min(base + j, own) : j == p ? own : std::max(base + j, own);
            if (channel >= 0)
                set.insert(channel);
        }
    }

    while ((int) set.size() < selectorCount)
        set.insert(set.empty() ? 0 : *set.rbegin() + 1);

    std::vector<int> channels(set.begin(), set.end());

    const auto limit = std::max(channelCount, selectorCount);
    if (!channels.empty() && channels.back() >= limit)
    {
        const auto shift = channels.back() - limit + 1;
        for (auto& channel : channels)
            channel -= shift;
        // A set wider than the device (only with more than two boxes) would reach below
        // channel 0; such channels do not exist.
        channels.erase(channels.begin(),
                       std::find_if(channels.begin(), channels.end(), [](int channel) { return channel >= 0; }));
    }
    return channels;
}

void DeviceSelector::resized()
{
    auto bounds = getLocalBounds();
    const auto n = outputChannelComboBoxes.size();
    if (n == 0)
    {
        deviceComboBox.setBounds(bounds);
        return;
    }

    // Heights and widths never go below 0, however small the selector.
    const auto h = bounds.getHeight();
    const auto w = bounds.getWidth();
    deviceComboBox.setBounds(bounds.removeFromTop(juce::jlimit(0, h, (h - gap) / 2)));
    bounds.removeFromTop(std::min(gap, bounds.getHeight()));

    const auto boxWidth = std::max(0, (w - n + gap) / n);
    for (auto* box : outputChannelComboBoxes)
    {
        box->setBounds(bounds.removeFromLeft(std::min(boxWidth, bounds.getWidth())));
        bounds.removeFromLeft(std::min(gap, bounds.getWidth()));
    }
}
