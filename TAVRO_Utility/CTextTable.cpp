/*
 * Keeps each display text in English and Korean in a constexpr table that is indexed by TextId and
 * checked at compile time, and picks the interface language from the locale environment variables.
 * CTextTable copies one language's column into its wstring array when it is built and on each
 * SetLanguage. GetText then only indexes that array. GetUserDefaultUILanguage and SetLanguage are
 * separate steps, so the caller decides whether the environment's choice is applied.
 */
#include "CTextTable.h"

#include <cstdlib>
#include <iterator>

namespace {

// Both languages of one text; a constructor rather than an aggregate, so that an entry missing
// its Korean text does not compile.
struct STextEntry {
    // All three arguments are required, so a two-text entry is rejected by the compiler.
    constexpr STextEntry(TextId id, const wchar_t* pszEnglishText, const wchar_t* pszKoreanText)
        : eId(id), pszEnglish(pszEnglishText), pszKorean(pszKoreanText)
    {
    }
    TextId eId;
    const wchar_t* pszEnglish;
    const wchar_t* pszKorean;
};

// Position i must hold TextId i; LoadTexts and GetText index by position and never look at eId.
constexpr STextEntry kTexts[] = {
    {TextId::GamepadVersionRequired,
     L"Requied Gamepad version is %d or later. Pleas, upgrade Gameapd!",
     L"Gamepad의 버전 %d 이상에서 정상 동작 합니다. Gamepad의 업그레이드가 필요합니다."},
    {TextId::NotXInputMode,
     L"The %%d Gamepad is not connected using XInput mode. Other modes will not work correctly on Windows. Please, unregister this device from bluetooth and re-register it using the XInput mode.",
     L"The %%d 게임패드가 XInput 모드로 연결되지 않았습니다. 다른 모드로 연결되면 Windows에서 정상적으로 동작하지 않을 수 있습니다.게임패드를 블루투스에 연결을 해제하고 다시 XInput 모드로 연결해서 사용해 주세요."},
    {TextId::XInputChangedReregister,
     L"The XInput function has been changed. So, if the upgrade is complete, unregister the gamepad. And then reboot computer and register the gamepad again!",
     L"XInput 기능이 변경되어서 업그레이드가 완료되면, 반드시 블루투스 등록 해제후에 컴퓨터를 재부팅하고 등록 해주세요!"},
    {TextId::CustomerService,
     L"Customer Service",
     L"고객지원"},
    {TextId::TavroInformation,
     L"TAVRO Information",
     L"TAVRO 정보"},
    {TextId::NewUtilityVersion,
     L"New Application Version [%d.%d] is release. Do you want to download it?",
     L"새로운 버전[%d.%d]이 있습니다. 다운로드 하시겠습니까?"},
    {TextId::CloseQuestion,
     L"Do you want to close the TAVRO for Windows?",
     L"TAVRO 프로그램을 종료하시겠습니까?"},
    {TextId::ChargeToUpgrade,
     L"To upgrade the Gamepad, plug-in the Gamepad for charging!",
     L"업그레이드를 하기위해서는 게임패드를 충전단자에 연결해 주세요!"},
    {TextId::Exit,
     L"Exit",
     L"종료"},
    {TextId::TavroGamepad,
     L"TAVRO Gamepad",
     L"TAVRO 게임패드"},
    {TextId::Refresh,
     L"Refresh",
     L"새로고침"},
    {TextId::ConfigureGamepadN,
     L"Configuration for Gamepad %d",
     L"게임패드 %d 설정"},
    {TextId::UpgradeGamepadN,
     L"Upgrade Gamepad %d",
     L"게임패드 %d 업그레이드"},
    {TextId::UpgradeReady,
     L"Upgrade Ready",
     L"업그레이드 준비"},
    {TextId::Status,
     L"Status",
     L"상태"},
    {TextId::StartUpgrading,
     L"Start Upgrading",
     L"업그레이드 시작"},
    {TextId::FirmwareDownloaded,
     L"Complete downloading FW",
     L"펌웨어 다운로드 완료"},
    {TextId::UpgradeSuccess,
     L"Upgrade Success",
     L"업그레이드 성공"},
    {TextId::UpgradeFail,
     L"Upgrade Fail",
     L"업그레이드 실패"},
    {TextId::DownloadingFirmware,
     L"Downloading FW",
     L"FW 전송 중"},
    {TextId::FirmwareDownloadedUpgrading,
     L"Complete downloading FW. Upgrading FW!",
     L"FW 전송 완료. FW 업그레이드 중!"},
    {TextId::Version,
     L"version",
     L"버전"},
    {TextId::UtilityVersionLabel,
     L"TAVRO Utility Version:",
     L"TAVRO Utility 버전:"},
    {TextId::UtilityInformation,
     L"TAVRO Utility Information",
     L"TAVRO Utility 정보"},
    {TextId::ImageVersionUnreadable,
     L"Get Version Information Fail from File:",
     L"FW 이미지 파일로 부터 버전을 얻을 수 없습니다:"},
    {TextId::UpgradeAndDowngradeEnabled,
     L"Enable Upgrade and Downgrade",
     L"업그레이드와 다운그레이드 모두 가능합니다."},
    {TextId::OnlyUpgradeEnabled,
     L"Enable only upgrade",
     L"업그레이드 가능합니다."},
    {TextId::ConnectInWindowsMode,
     L"Please, connect gamepad [%s] with windows mode!",
     L"게임패드 [%s]를 windows 모드로 연결하세요!"},
    {TextId::LeftStickCalibration,
     L"Left Stick Calibration",
     L"왼쪽 스틱 교정"},
    {TextId::RightStickCalibration,
     L"Right Stick Calibration",
     L"오른쪽 스틱 교정"},
    {TextId::LeftTriggerCalibration,
     L"Left Trigger Calibration",
     L"왼쪽 트리거 교정"},
    {TextId::RightTriggerCalibration,
     L"Right Trigger Calibration",
     L"오른쪽 트리거 교정"},
    {TextId::StickCalibrationStart,
     L"Start calibrating the stick. Move the stick to the leftmost and release your hand. It goes back to the center.",
     L"스틱 교정을 시작합니다. 스틱을 왼쪽으로 끝까지 이동후 손을 떼고 중앙으로 오도록 놓아 두십시오"},
    {TextId::WaitingForGamepad,
     L"Waiting a response from gamepad...",
     L"게임패드로 부터 응답을 기다리는 중입니다..."},
    {TextId::StickKeepStill,
     L"Please, don't move the stick and leave it still.",
     L"스틱을 움직이지 않고 가만히 두십시오"},
    {TextId::StickMoveLeft,
     L"Move the stick to the left end.",
     L"스틱을 왼쪽으로 최대한 움직여 주세요."},
    {TextId::StickMoveRight,
     L"Move the stick to the right end.",
     L"스틱을 오른쪽으로 최대한 움직여 주세요."},
    {TextId::StickMoveUp,
     L"Move the stick to the top end.",
     L"스틱을 위쪽으로 최대한 움직여 주세요."},
    {TextId::StickMoveDown,
     L"Move the stick to the bottom end.",
     L"스틱을 아래쪽으로 최대한 움직여 주세요."},
    {TextId::StickMoveCircle,
     L"Move the stick in a circle around the outside.",
     L"스틱을 가장자리로 움직여 원을 그려 주세요."},
    {TextId::StickCalibrationDone,
     L"Stick calibration is completed.",
     L"스틱보정이 완료 되었습니다."},
    {TextId::SaveCalibrationQuestion,
     L"Do you want to save calibration value?",
     L"보정된 정보를 저장하시겠습니까?"},
    {TextId::TriggerCalibrationStart,
     L"Start the trigger calibration. Pull and release the trigger. Leave it as it is.",
     L"트리거 교정을 시작합니다. 트리거를 당겼다가 서서히 놓습니다. 그리고 가만히 놓아 두십시오 "},
    {TextId::TriggerKeepStill,
     L"Please, don't move the trigger and leave it still.",
     L"트리거를 움직이지 않고 가만히 두십시오."},
    {TextId::TriggerPull,
     L"Pull the trigger to the end",
     L"트리거를 최대한 당겨 주세요"},
    {TextId::TriggerCalibrationDone,
     L"Trigger calibration is completed.",
     L"트리거 보정이 완료 되었습니다."},
    {TextId::Settings,
     L"Settings",
     L"설정"},
    {TextId::Configuration,
     L"Configuration",
     L"게임패드 설정"},
    {TextId::AutoPowerOff,
     L"Auto Power Off",
     L"자동 전원 종료"},
    {TextId::LedBrightness,
     L"LED Brightness",
     L"LED 밝기 조절"},
    {TextId::Function1Button,
     L"Function1 (\"O\") Button",
     L"다기능 1(\"O\") 버튼"},
    {TextId::Function2Button,
     L"Function2 Button",
     L"다기능 2 버튼"},
    {TextId::FunctionNone,
     L"None",
     L"사용안함"},
    {TextId::VirtualMouse,
     L"Virtual Mouse(Only Android mode",
     L"가상 마우스(Android모드 전용)"},
    {TextId::SniperMode,
     L"Sniper Mode(Stick)",
     L"스나이퍼 모드(스틱)"},
    {TextId::Left,
     L"Left",
     L"왼쪽"},
    {TextId::Right,
     L"Right",
     L"오른쪽"},
    {TextId::Turbo,
     L"Turbo",
     L"터보"},
    {TextId::AndroidCamera,
     L"Android Camera",
     L"카메라(Android모드 전용)"},
    {TextId::AndroidCallMedia,
     L"Android Call/Media Button",
     L"미디어 컨트롤(Android모드 전용)"},
    {TextId::AndroidScreenCapture,
     L"Android Screen Capture",
     L"스크린 캡처(Android모드 전용)"},
    {TextId::LeftStickAsDpad,
     L"Use Left stick as DPad",
     L"왼쪽 스틱을 DPad로 사용"},
    {TextId::HomeButton,
     L"Home Button(Only Android mode)",
     L"Home 버튼(Android모드 전용)"},
    {TextId::BackButton,
     L"Back Button(Only Android mode)",
     L"Back 버튼(Android모드 전용)"},
    {TextId::ForcedVibration,
     L"Forced Vibration",
     L"버튼에 진동 설정"},
    {TextId::SwapButtons,
     L"Swap Buttons",
     L"버튼 교체"},
    {TextId::Calibration,
     L"Calibration",
     L"교정"},
    {TextId::LeftStick,
     L"Left Stick",
     L"왼쪽스틱"},
    {TextId::RightStick,
     L"Right Stick",
     L"오른쪽스틱"},
    {TextId::Apply,
     L"Apply",
     L"적용"},
    {TextId::Cancel,
     L"Cancel",
     L"취소"},
};

// A text counts as filled when it exists and has at least one character.
constexpr bool IsFilled(const wchar_t* pszText) { return pszText != nullptr && pszText[0] != L'\0'; }

// Runs at compile time through the static_assert below. If, for example, the Status and
// UpgradeReady entries were swapped, position 13 would carry the Status id and this would return
// false.
constexpr bool EveryEntryInPlace()
{
    for (std::size_t i = 0; i < std::size(kTexts); ++i) {
        if (kTexts[i].eId != static_cast<TextId>(i))
            return false;
        if (!IsFilled(kTexts[i].pszEnglish) || !IsFilled(kTexts[i].pszKorean))
            return false;
    }
    return true;
}

// TEXT_COUNT is TextId::Count, so an id added to the enum without an entry, or an entry without an
// id, fails here.
static_assert(std::size(kTexts) == CTextTable::TEXT_COUNT, "every TextId needs its entry in kTexts");
static_assert(EveryEntryInPlace(), "kTexts lists the ids in TextId order, each with an English and a Korean text");

} // namespace

// The language part ends at the first '_', '.', '@' or '-'. "ko_KR.UTF-8" gives "ko" and Korean;
// "de-DE" gives "de". For "C" no separator is found, so the whole "C" is compared and English
// results. An empty name also gives English.
unsigned short LanguageFromLocaleName(const std::string& strLocale)
{
    // "ll_CC.codeset@modifier": only the language part decides.
    const std::string strLang = strLocale.substr(0, strLocale.find_first_of("_.@-"));
    if (strLang == "ko")
        return LANGUAGE_KOREAN;
    if (strLang == "de")
        return LANGUAGE_GERMAN;
    if (strLang == "es")
        return LANGUAGE_SPANISH;
    return LANGUAGE_ENGLISH;
}

unsigned short GetUserDefaultUILanguage()
{
    // Variables are tried in this order, and one that is unset or empty is skipped.
    for (const char* szName : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* szValue = std::getenv(szName);
        if (szValue == nullptr || *szValue == '\0')
            continue;
        // LANGUAGE is a priority list "ko:en"; its first entry is the user's choice.
        std::string strValue(szValue);
        // With no ':' the whole value stays. ":en" leaves an empty string, and the next variable
        // is tried.
        strValue = strValue.substr(0, strValue.find(':'));
        if (strValue.empty())
            continue;
        // The first usable variable decides even when it maps to English: LANGUAGE=fr with
        // LANG=ko_KR.UTF-8 gives English.
        return LanguageFromLocaleName(strValue);
    }
    return LANGUAGE_ENGLISH;
}

CTextTable::CTextTable()
{
    // m_usLanguage still holds its English default here, so every slot starts filled with English.
    LoadTexts();
}

void CTextTable::LoadTexts()
{
    // German and Spanish keep whatever the table holds (English after construction).
    if (m_usLanguage == LANGUAGE_GERMAN || m_usLanguage == LANGUAGE_SPANISH)
        return;
    // Any language other than Korean that reaches this line loads English; an unknown id such as
    // 0x0C does too.
    const bool bKorean = m_usLanguage == LANGUAGE_KOREAN;
    for (std::size_t i = 0; i < TEXT_COUNT; ++i)
        m_strText[i] = bKorean ? kTexts[i].pszKorean : kTexts[i].pszEnglish;
}

// After a switch to German or Spanish, the texts of the previous language stay, because LoadTexts
// returns early for those two.
void CTextTable::SetLanguage(unsigned short usLanguage)
{
    m_usLanguage = usLanguage;
    LoadTexts();
}

const std::wstring& CTextTable::GetText(TextId eId) const
{
    // A function-local static, so the returned reference stays valid for any caller.
    static const std::wstring strEmpty;
    const auto nIndex = static_cast<std::size_t>(eId);
    // Both TextId::Count and any cast number past it fail this test.
    return nIndex < TEXT_COUNT ? m_strText[nIndex] : strEmpty;
}
