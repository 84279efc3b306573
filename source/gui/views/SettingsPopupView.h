#pragma once

#include "airplay/IAirplayServer.h"
#include "airplay/IAirplayServerSubscriber.h"
#include "gui/components/BorderedTextButton.h"
#include "gui/components/CheckBoxButton.h"
#include "gui/components/DeviceSelector.h"
#include "gui/components/PopupView.h"
#include "gui/views/IApplicationContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The popup "CONFIGURATION": the network name, restricted access and exclusive solo, which
    "Save" writes to the server, and, where the application has a device manager, the audio
    device and its output channels, which apply at once. While open it shows the server's
    values as they change. Message thread only.

    Save writes all three settings or none: a name that is blank, or too long to be
    advertised, keeps the popup open, changes nothing and tells the user why. */
class SettingsPopupView : public PopupView, public IAirplayServerSubscriber
{
public:
    SettingsPopupView(IAirplayServer& server, IApplicationContext& context);
    ~SettingsPopupView() override;

    /** Why a network name (already trimmed) cannot be saved, or an empty text when it can. */
    static juce::String findNameProblem(const juce::String& trimmedName);

    void resized() override;

    void onAirplayNameChanged(const juce::String& name) override;
    void onExclusiveSoloActiveChanged(bool active) override;
    void onRestrictedAccessActiveChanged(bool active) override;

private:
    void save();
    void refuse(const juce::String& reason);

    IAirplayServer& server;

    juce::Label networkNameLabel;
    juce::TextEditor nameEditor;
    juce::Label exclusiveSoloLabel;
    CheckBoxButton exclusiveSoloButton { "ExclusiveSolo" };
    juce::Label restrictAccessLabel;
    CheckBoxButton restrictAccessButton { "RestrictAccess" };
    juce::Label audioDeviceLabel;
    std::unique_ptr<DeviceSelector> deviceSelector;
    juce::Label outputSelectionLabel;

    juce::Component::SafePointer<BorderedTextButton> saveButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsPopupView)
};
