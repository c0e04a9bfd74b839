/*
 * Drives one gamepad slot over two HID collections of the same device, matched by serial ID.
 * Init_TAVROHID finds the input and command collections, opens each as a channel with its own
 * thread, registers them for handle notifications and queues the enable report. The read thread
 * blocks in timed reads and hands each report to the data callback. Callers queue 4-byte command
 * reports into a deque that the write thread drains under a mutex and condition variable.
 * ReleaseHID stops and joins both threads before closing the collections, and trace prints share
 * TraceMutex with the library's writer replacement.
 */
#include "CTAVROInterface.h"

#include "CDebugTrace.h"
#include "TimeUtil.h"

#include <cstring>
#include <system_error>

namespace {

// Set only by AsynchReadThreadProc on its own thread, so IsReadThread is true there and false on
// every other thread.
thread_local bool t_bReadThread = false;

// How long a read blocks before the stop request is looked at again (a close also cancels it).
constexpr int kReadWaitMs = 100;
// Pause between opening the channels and queuing the enable report; Init_TAVROHID and
// EnableCommand both use it.
constexpr int kEnableDelayMs = 100;

}  // namespace

// Prints under a shared lock on TraceMutex. TAVRO_ReleaseTraceInterface takes that lock
// exclusively before detaching the slots, so the writer cannot be destroyed during a print. A slot
// whose trace was set to null prints nothing.
#define SLOT_TRACE(func, fmt, ...)                                                                       \
    do {                                                                                                 \
        std::shared_lock<std::shared_mutex> traceLock_(TraceMutex());                                    \
        if (CDebugTrace* pTrace_ = m_pDebugTrace.load())                                                 \
            pTrace_->Print(TRACE_LEVEL_DEBUG, "%s:%d: " fmt, func, __LINE__, ##__VA_ARGS__);             \
    } while (0)

bool CTAVROInterface::IsReadThread()
{
    return t_bReadThread;
}

std::shared_mutex& CTAVROInterface::TraceMutex()
{
    static std::shared_mutex s_mutex;
    return s_mutex;
}

// Frees any enumeration still held, then stops and joins both threads before the members they use
// are destroyed.
CTAVROInterface::~CTAVROInterface()
{
    ClearHidDevices(m_listHIDDevices);
    ReleaseHID();
}

// The read thread calls the callback while holding this same mutex. Once this returns, no call to
// the old callback is still running, and later reports go to pfn.
void CTAVROInterface::SetDataCallback(GamepadDataReturn pfn)
{
    std::lock_guard<std::mutex> lockRW_fn(m_stInput.clsFnMutex);
    m_stInput.pfnGamepadDataReturn = pfn;
}

// Only a failed search or a failed input open fails the call. A missing or unopenable command
// collection leaves the slot input-only and still returns true. Example: slot 0 queues the report
// 03 83 01 00 after the 100 ms pause; the queue refuses it when no command channel opened.
bool CTAVROInterface::Init_TAVROHID(std::string strDevPath)
{
    SLOT_TRACE("CTAVROInterface::Init_TAVROHID", "Init HID Device [%s]", strDevPath.c_str());
    if (!FindGamepadCollections(strDevPath)) {
        ReleaseHID();
        return false;
    }
    if (!OpenInputChannel(m_strInputPath)) {
        m_strStatus = "Open input channel fail!";
        ReleaseHID();
        return false;
    }
    if (!m_strCommandPath.empty() && !OpenCommandChannel(m_strCommandPath)) {
        m_strStatus = "Open command channel fail!";
        m_strCommandPath.clear();  // lets EnableCommand try again
    }
    // Registration needs the open devices, so it comes after both opens.
    RegisterDeviceNotifications();
    SleepMs(kEnableDelayMs);
    QueueEnableReport(m_ucSlot);
    return true;
}

// A path shorter than two characters means any gamepad: the first input collection with 14-byte
// reports is taken. Otherwise the serial ID is parsed from the given path, and the input
// collection with that serial is taken at any report length. The command collection is then
// searched with the found path's serial, so both channels belong to one device.
bool CTAVROInterface::FindGamepadCollections(const std::string& szDevPath)
{
    {
        // Cleared first so that, during the search, other slots' duplicate check no longer matches
        // this slot's old path.
        std::lock_guard<std::mutex> lock(m_clsPathMutex);
        m_strInputPath.clear();
    }
    m_strCommandPath.clear();
    std::string strInputPath;
    std::string strSerialID = m_strSerialID;
    if (szDevPath.size() < 2) {
        strInputPath = FindHidDevice(m_listHIDDevices, m_strStatus, TAVRO_VENDOR_ID, TAVRO_PRODUCT_ID,
                                     TAVRO_INPUT_USAGE_PAGE, TAVRO_INPUT_USAGE, nullptr, TAVRO_INPUT_REPORT_LENGTH);
    } else {
        if (!ParseHidDevicePath(szDevPath, strSerialID)) {
            m_strStatus = "Fail to parse from " + szDevPath;
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_clsPathMutex);
            m_strSerialID = strSerialID;
        }
        strInputPath = FindHidDevice(m_listHIDDevices, m_strStatus, TAVRO_VENDOR_ID, TAVRO_PRODUCT_ID,
                                     TAVRO_INPUT_USAGE_PAGE, TAVRO_INPUT_USAGE, strSerialID.c_str(), 0);
    }
    // An empty result from FindHidDevice fails here, so the status becomes the parse message
    // instead of the finder's.
    const bool bParsed = ParseHidDevicePath(strInputPath, strSerialID);
    {
        // Published even on failure. The empty path left behind does not stop another slot from
        // opening the device.
        std::lock_guard<std::mutex> lock(m_clsPathMutex);
        m_strInputPath = strInputPath;
        m_strSerialID = strSerialID;
    }
    if (!bParsed) {
        m_strStatus = "Fail to parse from " + strInputPath;
        return false;
    }
    m_strCommandPath = FindHidDevice(m_listHIDDevices, m_strStatus, TAVRO_VENDOR_ID, TAVRO_PRODUCT_ID,
                                     TAVRO_COMMAND_USAGE_PAGE, TAVRO_COMMAND_USAGE, strSerialID.c_str(), 0);
    // Closes the enumeration's query handles; the channels open handles of their own.
    ClearHidDevices(m_listHIDDevices);
    return true;
}

bool CTAVROInterface::OpenInputChannel(const std::string& path)
{
    // The callback is told byte 1 exists: a shorter collection is no gamepad input.
    return OpenChannel(m_stInput, path, true, 2, &CTAVROInterface::AsynchReadThreadProc);
}

// The minimum is the 4 bytes that QueueReport builds, so every queued report fits the output
// report.
bool CTAVROInterface::OpenCommandChannel(const std::string& path)
{
    return OpenChannel(m_stCommand, path, false, HID_COMMAND_REPORT_LENGTH, &CTAVROInterface::AsynchWriteThreadProc);
}

bool CTAVROInterface::OpenChannel(HidChannel& stChannel, const std::string& path, bool bRead, uint16_t usMinLength,
                                  void (CTAVROInterface::*pfnThread)())
{
    // A second open of a live channel is refused; it has to be closed first.
    if (stChannel.bOpen)
        return false;
    InitHidDeviceRecord(&stChannel.stDevice);
    HidDeviceRecord& stDevice = stChannel.stDevice;
    // The read side is opened for overlapped reading, the write side for plain writes.
    if (!OpenHidDevice(path, bRead, !bRead, bRead, false, &stDevice) ||
        (bRead ? stDevice.stCaps.usInputReportByteLength : stDevice.stCaps.usOutputReportByteLength) < usMinLength) {
        CloseHidDeviceRecord(&stDevice);
        return false;
    }
    // Reset before the thread starts, because a previous close left it true and the new thread
    // would exit at once.
    stChannel.bStop = false;
    try {
        stChannel.hThread = std::thread(pfnThread, this);
    } catch (const std::system_error&) {
        CloseHidDeviceRecord(&stDevice);
        return false;
    }
    // Set last: QueueReport and the close functions take bOpen to mean the device is open and its
    // thread started.
    stChannel.bOpen = true;
    return true;
}

// Must not run on this slot's read thread, since the join would wait on itself; Release_TAVROHID
// hands such calls to a reaper.
void CTAVROInterface::CloseInputChannel()
{
    if (!m_stInput.bOpen)
        return;
    UnregisterHandleNotification(m_stInput.hDevNotify);
    if (m_stInput.hThread.joinable()) {
        m_stInput.bStop = true;
        // Cancel makes a pending Read return at once instead of after up to 100 ms.
        if (m_stInput.stDevice.hDevice)
            m_stInput.stDevice.hDevice->Cancel();
        m_stInput.hThread.join();
    }
    CloseHidDeviceRecord(&m_stInput.stDevice);
    m_stInput.bOpen = false;
}

void CTAVROInterface::CloseCommandChannel()
{
    if (!m_stCommand.bOpen)
        return;
    UnregisterHandleNotification(m_stCommand.hDevNotify);
    if (m_stCommand.hThread.joinable()) {
        {
            // bStop is set under the queue mutex so the write thread cannot test its wait
            // predicate between the store and the notify and so miss the wake-up.
            std::lock_guard<std::mutex> lockRW_Buffer(m_stCommand.clsBufferMutex);
            m_stCommand.bStop = true;
        }
        m_stCommand.cvCommands.notify_all();
        m_stCommand.hThread.join();
    }
    // Reports still queued are dropped unwritten, because the write thread returns on bStop
    // without draining the queue.
    ClearCommandQueue();
    CloseHidDeviceRecord(&m_stCommand.stDevice);
    m_stCommand.bOpen = false;
}

bool CTAVROInterface::QueueReport(unsigned char ucCommand, unsigned char ucFirst, unsigned char ucSecond)
{
    // Refused while the channel is closed or closing, so no record is queued that no thread would
    // write.
    if (!m_stCommand.bOpen || m_stCommand.bStop)
        return false;
    // Layout: report ID, command byte, then the two arguments. For example, vibration 40, 80 gives
    // 03 91 40 80.
    auto pRecord = std::make_unique<HidCommandRecord>();
    pRecord->ucKind = 1;
    pRecord->usLength = HID_COMMAND_REPORT_LENGTH;
    pRecord->pData = std::make_unique<unsigned char[]>(HID_COMMAND_REPORT_LENGTH);
    pRecord->pData[0] = HID_REPORT_ID_COMMAND;
    pRecord->pData[1] = ucCommand;
    pRecord->pData[2] = ucFirst;
    pRecord->pData[3] = ucSecond;
    {
        std::lock_guard<std::mutex> lockRW_Buffer(m_stCommand.clsBufferMutex);
        m_stCommand.dqCommands.push_back(std::move(pRecord));
    }
    // Notified after the lock is released, so the woken writer does not block on it.
    m_stCommand.cvCommands.notify_one();
    return true;
}

bool CTAVROInterface::QueueEnableReport(unsigned char ucSlot)
{
    return QueueReport(HID_COMMAND_ENABLE, static_cast<unsigned char>(ucSlot + 1), 0x00);
}

bool CTAVROInterface::QueueVibrationReport(unsigned char ucLeft, unsigned char ucRight)
{
    return QueueReport(HID_COMMAND_VIBRATION, ucLeft, ucRight);
}

bool CTAVROInterface::QueueCustom3BtnReport(unsigned char ucCmd, unsigned char ucFirst, unsigned char ucSecond)
{
    return QueueReport(ucCmd, ucFirst, ucSecond);
}

void CTAVROInterface::ClearCommandQueue()
{
    std::lock_guard<std::mutex> lockRW_Buffer(m_stCommand.clsBufferMutex);
    m_stCommand.dqCommands.clear();
}

bool CTAVROInterface::EnableCommand()
{
    // Refused when the channel is already open or a command path is already known. Init_TAVROHID
    // and this function both clear the path after a failed open, so a later call can search again.
    if (m_stCommand.bOpen || m_strCommandPath.size() >= 2)
        return false;
    // Searches with the input collection's serial, so the command channel pairs with the same
    // device.
    m_strCommandPath = FindHidDevice(m_listHIDDevices, m_strStatus, TAVRO_VENDOR_ID, TAVRO_PRODUCT_ID,
                                     TAVRO_COMMAND_USAGE_PAGE, TAVRO_COMMAND_USAGE, m_strSerialID.c_str(), 0);
    ClearHidDevices(m_listHIDDevices);
    if (m_strCommandPath.empty())
        return false;
    if (!OpenCommandChannel(m_strCommandPath)) {
        m_strStatus = "Open command channel fail!";
        m_strCommandPath.clear();
        return false;
    }
    SleepMs(kEnableDelayMs);
    QueueEnableReport(m_ucSlot);
    return true;
}

std::unique_ptr<CHidHandleRegistration> CTAVROInterface::RegisterHandleNotification(const HidDeviceRecord& stDevice)
{
    // No registration is made without a notify window or an open device; the channel then keeps a
    // null registration.
    if (m_hNotifyWnd == nullptr || !stDevice.hDevice)
        return nullptr;
    return std::make_unique<CHidHandleRegistration>(stDevice.strDevicePath, m_hNotifyWnd);
}

void CTAVROInterface::RegisterDeviceNotifications()
{
    if (m_stInput.bOpen)
        m_stInput.hDevNotify = RegisterHandleNotification(m_stInput.stDevice);
    if (m_stCommand.bOpen)
        m_stCommand.hDevNotify = RegisterHandleNotification(m_stCommand.stDevice);
}

void CTAVROInterface::UnregisterDeviceNotifications()
{
    UnregisterHandleNotification(m_stInput.hDevNotify);
    UnregisterHandleNotification(m_stCommand.hDevNotify);
}

void CTAVROInterface::UnregisterHandleNotification(std::unique_ptr<CHidHandleRegistration>& hDevNotify)
{
    hDevNotify.reset();
}

void CTAVROInterface::ReleaseHID()
{
    CloseInputChannel();
    CloseCommandChannel();
}

void CTAVROInterface::AsynchReadThreadProc()
{
    // Marks this thread so that a Release_TAVROHID made from inside the callback is handed to a
    // reaper.
    t_bReadThread = true;
    IHidDevice& device = *m_stInput.stDevice.hDevice;
    std::vector<uint8_t>& buffer = m_stInput.stDevice.pInputReportBuffer;
    const unsigned short usLength = m_stInput.stDevice.stCaps.usInputReportByteLength;
    while (!m_stInput.bStop) {
        size_t nTransferred = 0;
        // Timeout only means no report arrived within 100 ms, and looping re-checks bStop. Any
        // other status that is not Ok ends the thread.
        const HidIoStatus status = device.Read(buffer.data(), buffer.size(), nTransferred, kReadWaitMs);
        if (status == HidIoStatus::Timeout)
            continue;
        if (status != HidIoStatus::Ok || m_stInput.bStop)
            break;
        std::lock_guard<std::mutex> lockRW_fn(m_stInput.clsFnMutex);
        // Reports whose byte 1 is zero are not passed on. Byte 1 always exists because the open
        // required at least 2 bytes. The callback gets the capability length, not nTransferred.
        if (m_stInput.pfnGamepadDataReturn != nullptr && buffer[1] != 0)
            m_stInput.pfnGamepadDataReturn(m_ucSlot, buffer.data(), usLength);
    }
}

void CTAVROInterface::AsynchWriteThreadProc()
{
    IHidDevice& device = *m_stCommand.stDevice.hDevice;
    for (;;) {
        std::unique_ptr<HidCommandRecord> pRecord;
        {
            std::unique_lock<std::mutex> lockRW_Buffer(m_stCommand.clsBufferMutex);
            // Sleeps until a stop or a record arrives; a stop wins even when records are still
            // queued.
            m_stCommand.cvCommands.wait(lockRW_Buffer,
                                        [this] { return m_stCommand.bStop || !m_stCommand.dqCommands.empty(); });
            if (m_stCommand.bStop)
                return;
            pRecord = std::move(m_stCommand.dqCommands.front());
            m_stCommand.dqCommands.pop_front();
        }
        // Records of another kind, or without data, are dropped.
        if (!pRecord->pData || pRecord->ucKind != 1)
            continue;
        const unsigned char* p = pRecord->pData.get();
        SLOT_TRACE("CTAVROInterface::AsynchWriteThreadProc", "Write HID Command! [%02x,%02x,%02x,%02x]", p[0], p[1],
                   p[2], p[3]);
        // Written outside the lock, so callers can keep queuing while a write is slow.
        device.Write(p, pRecord->usLength);
    }
}
