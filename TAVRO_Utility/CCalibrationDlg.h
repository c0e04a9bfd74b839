// Modal dialog that calibrates one stick or one trigger of a gamepad, step by step.
#ifndef TAVRO_CCALIBRATIONDLG_H
#define TAVRO_CCALIBRATIONDLG_H

#include "CCalibrationCourse.h"
#include "CTraceInterface.h"
#include "ui/CDialogBase.h"

#include <QImage>
#include <QRect>

#include <array>
#include <string>

class CTextTable;
class QLabel;
class QProgressBar;
class QPushButton;

class CCalibrationDlg : public CDialogBase, public CTraceInterface, private ICalibrationHost
{
public:
    enum : int { IDD = 135, IDC_PROGRESS = 1004, IDC_STATUS = 1005, IDC_START = 1006 };

    // iType: CALIB_LEFT_STICK, CALIB_RIGHT_STICK, CALIB_LEFT_TRIGGER or CALIB_RIGHT_TRIGGER.
    CCalibrationDlg(int iType, const CTextTable* pTextTable, QWidget* pParent = nullptr);
    ~CCalibrationDlg() override;

    void SetSlot(unsigned char ucSlot);
    // The window that receives WM_TAVRO_CALIBRATION_CMD (the main window).
    void SetTargetWnd(MessagePoster hTargetWnd) { m_hTargetWnd = std::move(hTargetWnd); }

    // One acknowledgement from the gamepad.
    void OnCalibrationReply(unsigned char ucValue);
    // The gamepad has gone: the failure box, then the dialog closes without posting anything more.
    void OnGamepadLeft() { m_Course.OnGamepadLeft(); }
    void OnStart();
    void OnExit();

    const CCalibrationCourse& Course() const { return m_Course; }
    const std::wstring& StatusText() const { return m_strStatus; }
    // Index of the picture drawn, -1 for none.
    int CurrentPicture() const;
    // The picture drawn now (null while none is).
    const QImage* CurrentImage() const { return m_pCurrentImage; }
    // Where the picture is drawn, in the dialog's coordinates.
    QRect PictureRect() const;
    int ProgressValue() const;
    bool IsStartEnabled() const;

protected:
    bool OnInitDialog() override;
    void OnTimer(unsigned uId) override;
    // Escape, Exit and the close box end the calibration alike.
    void OnCancel() override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    void LoadPictures();
    // ICalibrationHost
    void PostCalibrationCmd(uintptr_t wParam, intptr_t lParam) override;
    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    void SetStatus(TextId eText) override;
    void SetPicture(int picture) override;
    void SetProgress(int value) override;
    bool AskOkCancel(TextId eText) override;
    void ShowFailure() override;
    void RequestClose() override;
    void Trace(const std::string& line) override;

    void UpdateStartButton();

    int m_iType;
    const CTextTable* m_pTextTable;
    MessagePoster m_hTargetWnd;
    std::array<QImage, CALIB_PIC_COUNT> m_imgPicture;
    const QImage* m_pCurrentImage = nullptr;
    CCalibrationCourse m_Course;
    std::wstring m_strStatus;
    QLabel* m_pStatus = nullptr;
    QProgressBar* m_ctrlProgress = nullptr;
    QPushButton* m_pStart = nullptr;
    bool m_bClosePosted = false;
};

#endif
