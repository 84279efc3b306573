/*
 * The configuration form. The constructor builds the controls and adds a device selector, with the
 * taller height, only when the context has an audio device manager. It then subscribes to the
 * server so that the name editor and both switches follow the server's values. save checks the
 * trimmed name first and writes the three settings only if it passes; refuse reports a problem in
 * the nearest MessageContainer, or in the log without one. The destructor drops the subscription
 * before the controls go.
 */
#include "gui/views/SettingsPopupView.h"

#include "airplay/AirplayServer.h"
#include "gui/components/Fonts.h"
#include "gui/components/MessageContainer.h"
#include "gui/components/Palette.h"
#include "qsl-common-cpp/logging/Log.h"

namespace
{
constexpr int width = 500;
constexpr int heightWithDevices = 480;
constexpr int heightWithoutDevices = 380;
constexpr int sideInset = 20;
constexpr int labelWidth = 150;
constexpr int labelGap = 10;
// Lowers each label 10 px so that its text lines up with the control beside it.
constexpr int labelDrop = 10;
constexpr int rowHeight = 40;
constexpr int rowGap = 17;
constexpr int deviceRowHeight = 97;
constexpr int messageSeconds = 5;

void styleLabel(juce::Label& label, const char* text)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(getRalewayExtraBoldFont(18.0f));
    label.setJustificationType(juce::Justification::topRight);
}
} // namespace

SettingsPopupView::SettingsPopupView(IAirplayServer& airplayServer, IApplicationContext& context)
    : server(airplayServer)
{
    setTitle("CONFIGURATION");
    saveButton = addButton("Save", [this] { save(); });
    if (saveButton != nullptr)
        saveButton->setName("btnSave");

    styleLabel(networkNameLabel, "Network name");
    addAndMakeVisible(networkNameLabel);
    nameEditor.setName("NetworkName");
    nameEditor.setMultiLine(false);
    nameEditor.setIndents(11, 9);
    nameEditor.setFont(getRalewayMediumFont(16.0f));
    nameEditor.setTextToShowWhenEmpty("Please enter some text", Palette::disabled);
    // Judged on untrimmed text, so a name of only spaces still enables Save; save() then refuses
    // it.
    nameEditor.onTextChange = [this] {
        if (saveButton != nullptr)
            saveButton->setEnabled(nameEditor.getText().isNotEmpty());
    };
    // Return goes through the button rather than straight to save(), so an empty name that
    // disabled Save also makes Return do nothing.
    nameEditor.onReturnKey = [this] {
        // Delivered later, and only to an enabled button.
        if (saveButton != nullptr)
            saveButton->triggerClick();
    };
    addAndMakeVisible(nameEditor);

    styleLabel(exclusiveSoloLabel, "Exclusive solo");
    addAndMakeVisible(exclusiveSoloLabel);
    addAndMakeVisible(exclusiveSoloButton);
    styleLabel(restrictAccessLabel, "Restrict access");
    addAndMakeVisible(restrictAccessLabel);
    addAndMakeVisible(restrictAccessButton);
    styleLabel(audioDeviceLabel, "Audio device");
    addAndMakeVisible(audioDeviceLabel);

    auto height = heightWithoutDevices;
    if (auto* manager = context.getAudioDeviceManager())
    {
        // Only created when a manager exists; resized() tests the pointer to choose the shorter
        // layout.
        deviceSelector = std::make_unique<DeviceSelector>(*manager, 2);
        addAndMakeVisible(*deviceSelector);
        height = heightWithDevices;
    }

    styleLabel(outputSelectionLabel, "Output selection");
    addAndMakeVisible(outputSelectionLabel);

    // Subscribed only after every control exists, so any callback, even one made during subscribe,
    // finds the editors built.
    subscription = server.subscribe(this);
    setSize(width, height);
}

SettingsPopupView::~SettingsPopupView()
{
    // Reset here because the handle belongs to the subscriber base, which is destroyed after this
    // class's controls; otherwise a callback could reach controls already destroyed.
    subscription.reset();
}

juce::String SettingsPopupView::findNameProblem(const juce::String& trimmedName)
{
    if (trimmedName.isEmpty())
        return "Please enter a network name.";
    // Senders see the receiver as "<MAC address>@<name>", one DNS label of at most 63 bytes;
    // the server refuses a longer name and the receiver would keep its old one.
    if ((int) trimmedName.getNumBytesAsUTF8() > AirplayServer::maxAirplayNameBytes)
        return "The network name is too long: at most " + juce::String(AirplayServer::maxAirplayNameBytes)
               + " bytes (letters with accents and symbols take two or more).";
    return {};
}

void SettingsPopupView::save()
{
    // Nothing is applied unless everything can be: switches saved under a name that is
    // then refused would leave the user believing that the whole form was kept.
    const auto name = nameEditor.getText().trim();
    if (const auto problem = findNameProblem(name); problem.isNotEmpty())
    {
        refuse(problem);
        return;
    }

    // Reached only with a valid name, so either all three settings are written or none are.
    server.setExclusiveSoloActive(exclusiveSoloButton.getToggleState());
    server.setRestrictedAccessActive(restrictAccessButton.getToggleState());
    server.setAirplayName(name);
    // The popup closes only after a successful save, and only if onClose is set.
    if (onClose)
        onClose();
}

void SettingsPopupView::refuse(const juce::String& reason)
{
    if (auto* messages = findParentComponentOfClass<MessageContainer>())
        messages->addMessageComponent(MessageComponent::Type::info, reason.toStdString(), {}, messageSeconds, {});
    else
        LOG_WARN("Settings not saved: {}", reason);
}

void SettingsPopupView::onAirplayNameChanged(const juce::String& name)
{
    // Sends a change message, so onTextChange runs and Save's enabled state follows the server's
    // name.
    nameEditor.setText(name, true);
}

void SettingsPopupView::onExclusiveSoloActiveChanged(bool active)
{
    // Without notification, so a value shown from the server does not act as a click.
    exclusiveSoloButton.setToggleState(active, juce::dontSendNotification);
}

void SettingsPopupView::onRestrictedAccessActiveChanged(bool active)
{
    restrictAccessButton.setToggleState(active, juce::dontSendNotification);
}

void SettingsPopupView::resized()
{
    PopupView::resized();

    auto area = getContentArea().withTrimmedLeft(sideInset).withTrimmedRight(sideInset);

    // dropLabel lowers the label by labelDrop, and square makes the control as wide as the row is
    // high, as used for the check boxes.
    const auto row = [&area](juce::Label& label, juce::Component& control, int height, bool dropLabel,
                             bool square) {
        auto bounds = area.removeFromTop(height);
        const auto labelBounds = bounds.removeFromLeft(labelWidth);
        label.setBounds(dropLabel ? labelBounds.translated(0, labelDrop) : labelBounds);
        bounds.removeFromLeft(labelGap);
        control.setBounds(square ? bounds.removeFromLeft(bounds.getHeight()) : bounds);
    };
    const auto gap = [&area] { area.removeFromTop(rowGap); };

    row(networkNameLabel, nameEditor, rowHeight, true, false);
    gap();
    row(restrictAccessLabel, restrictAccessButton, rowHeight, true, true);
    gap();
    row(exclusiveSoloLabel, exclusiveSoloButton, rowHeight, true, true);

    if (deviceSelector == nullptr)
    {
        // Without a selector, both labels get empty bounds and so draw nothing while still
        // visible.
        audioDeviceLabel.setBounds({});
        outputSelectionLabel.setBounds({});
        return;
    }

    gap();
    row(audioDeviceLabel, *deviceSelector, deviceRowHeight, true, false);
    // The selector's lower half holds the output choices; this row gets no height.
    gap();
    auto outputRow = area.removeFromTop(rowHeight);
    outputSelectionLabel.setBounds(outputRow.removeFromLeft(labelWidth));
}
