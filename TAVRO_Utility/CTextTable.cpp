#include "CTextTable.h"

#include <cstdlib>

namespace {

const wchar_t* const kEnglish[CTextTable::TEXT_COUNT] = {
    L"Requied Gamepad version is %d or later. Pleas, upgrade Gameapd!",
    L"The %%d Gamepad is not connected using XInput mode. Other modes will not work correctly on Windows. Please, unregister this device from bluetooth and re-register it using the XInput mode.",
    L"The XInput function has been changed. So, if the upgrade is complete, unregister the gamepad. And then reboot computer and register the gamepad again!",
    L"Customer Service",
    L"TAVRO Information",
    L"New Application Version [%d.%d] is release. Do you want to download it?",
    L"Do you want to close the TAVRO for Windows?",
    L"To upgrade the Gamepad, plug-in the Gamepad for charging!",
    L"Exit",
    L"TAVRO Gamepad",
    L"Refresh",
    L"Configuration for Gamepad %d",
    L"Upgrade Gamepad %d",
    L"Upgrade Ready",
    L"Status",
    L"Start Upgrading",
    L"Complete downloading FW",
    L"Upgrade Success",
    L"Upgrade Fail",
    L"Downloading FW",
    L"Complete downloading FW. Upgrading FW!",
    L"version",
    L"TAVRO Utility Version:",
    L"TAVRO Utility Information",
    L"Get Version Information Fail from File:",
    L"Enable Upgrade and Downgrade",
    L"Enable only upgrade",
    L"Please, connect gamepad [%s] with windows mode!",
    L"Left Stick Calibration",
    L"Right Stick Calibration",
    L"Left Trigger Calibration",
    L"Right Trigger Calibration",
    L"Start calibrating the stick. Move the stick to the leftmost and release your hand. It goes back to the center.",
    L"Waiting a response from gamepad...",
    L"Please, don't move the stick and leave it still.",
    L"Move the stick to the left end.",
    L"Move the stick to the right end.",
    L"Move the stick to the top end.",
    L"Move the stick to the bottom end.",
    L"Move the stick in a circle around the outside.",
    L"Stick calibration is completed.",
    L"Do you want to save calibration value?",
    L"Start the trigger calibration. Pull and release the trigger. Leave it as it is.",
    L"Please, don't move the trigger and leave it still.",
    L"Pull the trigger to the end",
    L"Trigger calibration is completed.",
    L"Settings",
    L"Configuration",
    L"Auto Power Off",
    L"LED Brightness",
    L"Function1 (\"O\") Button",
    L"Function2 Button",
    L"None",
    L"Virtual Mouse(Only Android mode",
    L"Sniper Mode(Stick)",
    L"Left",
    L"Right",
    L"Turbo",
    L"Android Camera",
    L"Android Call/Media Button",
    L"Android Screen Capture",
    L"Use Left stick as DPad",
    L"Home Button(Only Android mode)",
    L"Back Button(Only Android mode)",
    L"Forced Vibration",
    L"Swap Buttons",
    L"Calibration",
    L"Left Stick",
    L"Right Stick",
    L"Apply",
    L"Cancel",
};

const wchar_t* const kKorean[CTextTable::TEXT_COUNT] = {
    L"Gamepad의 버전 %d 이상에서 정상 동작 합니다. Gamepad의 업그레이드가 필요합니다.",
    L"The %%d 게임패드가 XInput 모드로 연결되지 않았습니다. 다른 모드로 연결되면 Windows에서 정상적으로 동작하지 않을 수 있습니다.게임패드를 블루투스에 연결을 해제하고 다시 XInput 모드로 연결해서 사용해 주세요.",
    L"XInput 기능이 변경되어서 업그레이드가 완료되면, 반드시 블루투스 등록 해제후에 컴퓨터를 재부팅하고 등록 해주세요!",
    L"고객지원",
    L"TAVRO 정보",
    L"새로운 버전[%d.%d]이 있습니다. 다운로드 하시겠습니까?",
    L"TAVRO 프로그램을 종료하시겠습니까?",
    L"업그레이드를 하기위해서는 게임패드를 충전단자에 연결해 주세요!",
    L"종료",
    L"TAVRO 게임패드",
    L"새로고침",
    L"게임패드 %d 설정",
    L"게임패드 %d 업그레이드",
    L"업그레이드 준비",
    L"상태",
    L"업그레이드 시작",
    L"펌웨어 다운로드 완료",
    L"업그레이드 성공",
    L"업그레이드 실패",
    L"FW 전송 중",
    L"FW 전송 완료. FW 업그레이드 중!",
    L"버전",
    L"TAVRO Utility 버전:",
    L"TAVRO Utility 정보",
    L"FW 이미지 파일로 부터 버전을 얻을 수 없습니다:",
    L"업그레이드와 다운그레이드 모두 가능합니다.",
    L"업그레이드 가능합니다.",
    L"게임패드 [%s]를 windows 모드로 연결하세요!",
    L"왼쪽 스틱 교정",
    L"오른쪽 스틱 교정",
    L"왼쪽 트리거 교정",
    L"오른쪽 트리거 교정",
    L"스틱 교정을 시작합니다. 스틱을 왼쪽으로 끝까지 이동후 손을 떼고 중앙으로 오도록 놓아 두십시오",
    L"게임패드로 부터 응답을 기다리는 중입니다...",
    L"스틱을 움직이지 않고 가만히 두십시오",
    L"스틱을 왼쪽으로 최대한 움직여 주세요.",
    L"스틱을 오른쪽으로 최대한 움직여 주세요.",
    L"스틱을 위쪽으로 최대한 움직여 주세요.",
    L"스틱을 아래쪽으로 최대한 움직여 주세요.",
    L"스틱을 가장자리로 움직여 원을 그려 주세요.",
    L"스틱보정이 완료 되었습니다.",
    L"보정된 정보를 저장하시겠습니까?",
    L"트리거 교정을 시작합니다. 트리거를 당겼다가 서서히 놓습니다. 그리고 가만히 놓아 두십시오 ",
    L"트리거를 움직이지 않고 가만히 두십시오.",
    L"트리거를 최대한 당겨 주세요",
    L"트리거 보정이 완료 되었습니다.",
    L"설정",
    L"게임패드 설정",
    L"자동 전원 종료",
    L"LED 밝기 조절",
    L"다기능 1(\"O\") 버튼",
    L"다기능 2 버튼",
    L"사용안함",
    L"가상 마우스(Android모드 전용)",
    L"스나이퍼 모드(스틱)",
    L"왼쪽",
    L"오른쪽",
    L"터보",
    L"카메라(Android모드 전용)",
    L"미디어 컨트롤(Android모드 전용)",
    L"스크린 캡처(Android모드 전용)",
    L"왼쪽 스틱을 DPad로 사용",
    L"Home 버튼(Android모드 전용)",
    L"Back 버튼(Android모드 전용)",
    L"버튼에 진동 설정",
    L"버튼 교체",
    L"교정",
    L"왼쪽스틱",
    L"오른쪽스틱",
    L"적용",
    L"취소",
};

} // namespace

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
    for (const char* szName : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* szValue = std::getenv(szName);
        if (szValue == nullptr || *szValue == '\0')
            continue;
        // LANGUAGE is a priority list "ko:en"; its first entry is the user's choice.
        std::string strValue(szValue);
        strValue = strValue.substr(0, strValue.find(':'));
        if (strValue.empty())
            continue;
        return LanguageFromLocaleName(strValue);
    }
    return LANGUAGE_ENGLISH;
}

CTextTable::CTextTable()
{
    LoadTexts();
}

void CTextTable::LoadTexts()
{
    // German and Spanish keep whatever the table holds (English after construction).
    if (m_usLanguage == LANGUAGE_GERMAN || m_usLanguage == LANGUAGE_SPANISH)
        return;
    const wchar_t* const* pszTexts = (m_usLanguage == LANGUAGE_KOREAN) ? kKorean : kEnglish;
    for (std::size_t i = 0; i < TEXT_COUNT; ++i)
        m_strText[i] = pszTexts[i];
}

void CTextTable::SetLanguage(unsigned short usLanguage)
{
    m_usLanguage = usLanguage;
    LoadTexts();
}

const std::wstring& CTextTable::GetText(std::size_t nIndex) const
{
    static const std::wstring strEmpty;
    return nIndex < TEXT_COUNT ? m_strText[nIndex] : strEmpty;
}
