#pragma once

#include <array>
#include <cstddef>
#include <string>

// Primary language ids as the program compares them (low 10 bits of a LANGID).
constexpr unsigned short LANGUAGE_GERMAN = 0x07;
constexpr unsigned short LANGUAGE_ENGLISH = 0x09;
constexpr unsigned short LANGUAGE_SPANISH = 0x0A;
constexpr unsigned short LANGUAGE_KOREAN = 0x12;

// Primary language id of one locale name ("ko_KR.UTF-8", "de", "C", ...): Korean, German and
// Spanish are told apart, anything else counts as English.
unsigned short LanguageFromLocaleName(const std::string& strLocale);

// The user's interface language, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG (the first one set).
unsigned short GetUserDefaultUILanguage();

// The program's display texts. A new text gets an id here and, at the same position in
// CTextTable.cpp, an entry with its English and Korean text; a missing or misplaced entry does not
// compile.
enum class TextId : std::size_t {
    GamepadVersionRequired,
    NotXInputMode,
    XInputChangedReregister,
    CustomerService,
    TavroInformation,
    NewUtilityVersion,
    CloseQuestion,
    ChargeToUpgrade,
    Exit,
    TavroGamepad,
    Refresh,
    ConfigureGamepadN,
    UpgradeGamepadN,
    UpgradeReady,
    Status,
    StartUpgrading,
    FirmwareDownloaded,
    UpgradeSuccess,
    UpgradeFail,
    DownloadingFirmware,
    FirmwareDownloadedUpgrading,
    Version,
    UtilityVersionLabel,
    UtilityInformation,
    ImageVersionUnreadable,
    UpgradeAndDowngradeEnabled,
    OnlyUpgradeEnabled,
    ConnectInWindowsMode,
    LeftStickCalibration,
    RightStickCalibration,
    LeftTriggerCalibration,
    RightTriggerCalibration,
    StickCalibrationStart,
    WaitingForGamepad,
    StickKeepStill,
    StickMoveLeft,
    StickMoveRight,
    StickMoveUp,
    StickMoveDown,
    StickMoveCircle,
    StickCalibrationDone,
    SaveCalibrationQuestion,
    TriggerCalibrationStart,
    TriggerKeepStill,
    TriggerPull,
    TriggerCalibrationDone,
    Settings,
    Configuration,
    AutoPowerOff,
    LedBrightness,
    Function1Button,
    Function2Button,
    FunctionNone,
    VirtualMouse,
    SniperMode,
    Left,
    Right,
    Turbo,
    AndroidCamera,
    AndroidCallMedia,
    AndroidScreenCapture,
    LeftStickAsDpad,
    HomeButton,
    BackButton,
    ForcedVibration,
    SwapButtons,
    Calibration,
    LeftStick,
    RightStick,
    Apply,
    Cancel,
    Count
};

// The display texts, in Korean or English.
class CTextTable {
public:
    static constexpr std::size_t TEXT_COUNT = static_cast<std::size_t>(TextId::Count);

    CTextTable();

    void LoadTexts();
    void SetLanguage(unsigned short usLanguage);
    unsigned short GetLanguage() const { return m_usLanguage; }

    // An id outside the table (TextId::Count or a cast number) reads as an empty text.
    const std::wstring& GetText(TextId eId) const;
    const std::wstring& operator[](TextId eId) const { return GetText(eId); }

private:
    unsigned short m_usLanguage = LANGUAGE_ENGLISH;
    std::array<std::wstring, TEXT_COUNT> m_strText;
};
