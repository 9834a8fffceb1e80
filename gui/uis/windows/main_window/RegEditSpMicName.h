#pragma once
// Gives the device's Windows audio endpoints names that tell their channel pair: every
// playback endpoint whose device name is "Brisel Audio 1" becomes "PLAY 1-2", every
// recording one "REC 1-2", and so on up to "Brisel Audio 4". Needs write access to the
// endpoint keys; without it nothing changes and nothing is printed.

#include <QString>

#include <string>

class RegEditSpMicName {
public:
    RegEditSpMicName() = default; // opens nothing

    // Both below HKEY_LOCAL_MACHINE; one subkey per endpoint, named by its id.
    const std::string deviceSpeakerKeyPath =
        R"(SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render)";
    const std::string deviceMicrophoneKeyPath =
        R"(SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Capture)";

    void changeSpeaker2NewName(const QString& deviceName, const QString& newName) const;
    void changeMic2NewName(const QString& deviceName, const QString& newName) const;

    // The eight renamings, playback then recording for each of the four endpoint pairs.
    void briselChangeSpMicName() const;
};
