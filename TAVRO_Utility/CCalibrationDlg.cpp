/*
 * Qt side of one calibration. The dialog builds a status text, progress bar and Start and Exit
 * buttons, and forwards the Start command, reply message and timers to a CCalibrationCourse. It
 * also serves as that course's host, turning its calls into widget changes, message boxes, dialog
 * timers and commands posted through the target-window callback. Pictures are SVGs rendered into
 * images at the screen's density, and paintEvent draws the current one in a square at the top
 * left.
 */
#include "CCalibrationDlg.h"

#include "CDebugTrace.h"
#include "CTextTable.h"
#include "DialogLayout.h"
#include "ui/CMessageBoxes.h"

#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgRenderer>

#include <algorithm>

namespace {

// The pictures, in the order of CalibrationPicture.
const char* const kPictureFiles[CALIB_PIC_COUNT] = {
    ":/calibration/stick_rest.svg",  ":/calibration/stick_left.svg",
    ":/calibration/stick_right.svg", ":/calibration/stick_up.svg",
    ":/calibration/stick_down.svg",  ":/calibration/stick_circle.svg",
    ":/calibration/trigger_rest.svg", ":/calibration/trigger_pulled.svg",
};

// The title of each calibration type, by type / 2.
constexpr TextId kTitleText[4] = {TextId::LeftStickCalibration, TextId::RightStickCalibration,
                                  TextId::LeftTriggerCalibration, TextId::RightTriggerCalibration};

// Rendered for the screen's pixels, so that a dense screen does not show it scaled up.
QImage LoadPicture(const char* pszPath, const QSize& size, qreal dPixelRatio)
{
    QSvgRenderer renderer{QString::fromLatin1(pszPath)};
    // An unreadable resource yields a null image, which paintEvent then skips.
    if (!renderer.isValid())
        return {};
    // For example, a 90x90 area at ratio 2 gives a 180x180 image that still paints as 90x90
    // logical pixels.
    QImage image((QSizeF(size) * dPixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    image.setDevicePixelRatio(dPixelRatio);
    return image;
}

} // namespace

CCalibrationDlg::CCalibrationDlg(int iType, const CTextTable* pTextTable, QWidget* pParent)
    : CDialogBase(pParent, 8), m_iType(iType), m_pTextTable(pTextTable), m_Course(iType, *this)
{
    setWindowTitle(QStringLiteral("Calibration"));
    SetDialogSize(CalibrationLayout::kClient);

    m_pStatus = AddText(IDC_STATUS, QString(), CalibrationLayout::kStatus);
    m_pStatus->setWordWrap(true);
    m_pStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_ctrlProgress = AddControl(IDC_PROGRESS, new QProgressBar(this), CalibrationLayout::kProgress);
    m_ctrlProgress->setTextVisible(false);
    m_pStart = AddButton(IDC_START, QStringLiteral("Start"), CalibrationLayout::kStart);
    m_pStart->setAutoDefault(false);
    AddButton(IDCANCEL, QStringLiteral("Exit"), CalibrationLayout::kExit)->setAutoDefault(false);

    MapCommand(IDC_START, [this] { OnStart(); });
    // The reply's value is passed on, but the course does not examine it.
    MapMessage(WM_TAVRO_CALIBRATION_REPLY, [this](uintptr_t wParam, intptr_t) {
        OnCalibrationReply(static_cast<unsigned char>(wParam));
        return intptr_t{0};
    });
}

CCalibrationDlg::~CCalibrationDlg() = default;

void CCalibrationDlg::SetSlot(unsigned char ucSlot) { m_Course.SetSlot(ucSlot); }

bool CCalibrationDlg::OnInitDialog()
{
    m_ctrlProgress->setRange(0, 100);
    m_ctrlProgress->setValue(0);
    LoadPictures();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    if (m_pTextTable) {
        // The title is chosen by type / 2, clamped to the four entries; for example, type 5 gives
        // index 2.
        const TextId eTitle = kTitleText[std::clamp(m_iType / 2, 0, 3)];
        setWindowTitle(QString::fromStdWString(m_pTextTable->GetText(eTitle)));
        // Without a text table the dialog shows no picture, and OnStart does nothing.
        SetPicture(m_Course.IsStick() ? CALIB_PIC_STICK_REST : CALIB_PIC_TRIGGER_REST);
    }
    return true;
}

void CCalibrationDlg::LoadPictures()
{
    for (int i = 0; i < CALIB_PIC_COUNT; ++i)
        m_imgPicture[i] = LoadPicture(kPictureFiles[i], PictureRect().size(), devicePixelRatioF());
}

void CCalibrationDlg::paintEvent(QPaintEvent* pEvent)
{
    CDialogBase::paintEvent(pEvent);
    if (!m_pCurrentImage || m_pCurrentImage->isNull())
        return;
    // Moved to a screen of another density.
    if (!qFuzzyCompare(m_pCurrentImage->devicePixelRatio(), devicePixelRatioF()))
        LoadPictures();
    QPainter painter(this);
    painter.drawImage(PictureRect(), *m_pCurrentImage);
}

// A square left of the status text and above the dialog's bottom edge, in dialog units so that it
// follows the font: 90 pixels at the usual density.
QRect CCalibrationDlg::PictureRect() const
{
    // The side is the smaller of 60 horizontal and 64 vertical dialog units, which keeps the
    // picture square.
    const int iSide = std::min(Units().X(60), Units().Y(64));
    return QRect(Units().X(3), Units().Y(3), iSide, iSide);
}

int CCalibrationDlg::CurrentPicture() const
{
    // The picture is found by address, because SetPicture stores a pointer into m_imgPicture.
    for (int i = 0; i < CALIB_PIC_COUNT; ++i)
        if (m_pCurrentImage == &m_imgPicture[i])
            return i;
    return -1;
}

int CCalibrationDlg::ProgressValue() const { return m_ctrlProgress->value(); }

bool CCalibrationDlg::IsStartEnabled() const { return m_pStart->isEnabled(); }

void CCalibrationDlg::OnStart()
{
    if (!m_pTextTable)
        return;
    m_Course.OnStart();
    UpdateStartButton();
}

// Disabled once the course has started; it stays enabled if the user cancels the start question.
void CCalibrationDlg::UpdateStartButton() { m_pStart->setEnabled(!m_Course.IsStarted()); }

void CCalibrationDlg::OnCalibrationReply(unsigned char) { m_Course.OnCalibrationReply(); }

void CCalibrationDlg::OnExit()
{
    // The course posts its closing commands before the dialog ends.
    m_Course.OnExit();
    EndDialog(IDCANCEL);
}

void CCalibrationDlg::OnCancel() { OnExit(); }

void CCalibrationDlg::OnTimer(unsigned uId) { m_Course.OnTimer(static_cast<int>(uId)); }

void CCalibrationDlg::PostCalibrationCmd(uintptr_t wParam, intptr_t lParam)
{
    // Without a target window the command is dropped.
    if (m_hTargetWnd)
        m_hTargetWnd(WM_TAVRO_CALIBRATION_CMD, wParam, lParam);
}

void CCalibrationDlg::SetTimer(int id, int periodMs)
{
    CDialogBase::SetTimer(static_cast<unsigned>(id), static_cast<unsigned>(periodMs));
}

void CCalibrationDlg::KillTimer(int id) { CDialogBase::KillTimer(static_cast<unsigned>(id)); }

void CCalibrationDlg::SetStatus(TextId eText)
{
    if (!m_pTextTable)
        return;
    m_strStatus = m_pTextTable->GetText(eText);
    m_pStatus->setText(QString::fromStdWString(m_strStatus));
}

void CCalibrationDlg::SetPicture(int picture)
{
    // An out-of-range index clears the picture instead of reading past the array.
    m_pCurrentImage = (picture >= 0 && picture < CALIB_PIC_COUNT) ? &m_imgPicture[picture] : nullptr;
    update();
}

// Clamped because the course's progress reaches 105 (or 102 in the circle) on the tick that ends a
// display.
void CCalibrationDlg::SetProgress(int value) { m_ctrlProgress->setValue(std::clamp(value, 0, 100)); }

bool CCalibrationDlg::AskOkCancel(TextId eText)
{
    const QString strText = m_pTextTable ? QString::fromStdWString(m_pTextTable->GetText(eText)) : QString();
    return ShowMessageBox(this, strText, QStringLiteral("Information"), MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

void CCalibrationDlg::ShowFailure()
{
    ShowMessageBox(this, QStringLiteral("Fail to receive response from Gamepad!"), QString(), MB_OK);
}

void CCalibrationDlg::RequestClose()
{
    // The flag queues OnExit at most once. The queued call runs after the current handler returns,
    // so the course finishes its step first.
    if (m_bClosePosted)
        return;
    m_bClosePosted = true;
    QMetaObject::invokeMethod(this, [this] { OnExit(); }, Qt::QueuedConnection);
}

void CCalibrationDlg::Trace(const std::string& line)
{
    if (CDebugTrace* pTrace = GetDebugTrace())
        pTrace->Print(TRACE_LEVEL_DEBUG, "%s", line.c_str());
}
