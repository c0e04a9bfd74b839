/*
 * Creates a Unix-domain stream socket and, on Connect, reaches a simulated device by connecting to
 * the socket file named after its address in the folder. Descriptor handling, ConnectAddress and
 * Fail come from CBtFdSocket; this class adds only the address form and the retries on a full
 * backlog.
 */
#include "sim/BtSimSocket.h"

#include "linux/BtAddress.h"
#include "linux/BtFdSocket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace tavro::platform {

namespace {

class CBtSimSocket : public CBtFdSocket {
public:
    CBtSimSocket(int iFd, std::string strFolder) : CBtFdSocket(iFd), m_strFolder(std::move(strFolder)) {}

    BtError Connect(uint64_t ullAddress) override
    {
        std::string strPath = m_strFolder + "/" + BtAddressToHex(ullAddress) + ".sock";
        sockaddr_un stAddress{};
        stAddress.sun_family = AF_UNIX;
        // sun_path must also hold the terminating null, which the memcpy copies along with the
        // path.
        if (strPath.size() >= sizeof(stAddress.sun_path))
            return Fail(ENAMETOOLONG);
        std::memcpy(stAddress.sun_path, strPath.c_str(), strPath.size() + 1);
        // A local stream connect does not stay in progress: with the listener's
        // backlog full it fails with EAGAIN at once, so it is simply tried again.
        for (int iTry = 0;; ++iTry) {
            BtError eResult = ConnectAddress(&stAddress, sizeof(stAddress));
            // With 40 retries 5 ms apart, a backlog that stays full gives up after about 200 ms
            // and is reported as a refused connection rather than WouldBlock.
            if (eResult != BtError::WouldBlock || iTry >= kBusyRetries)
                return eResult == BtError::WouldBlock ? Fail(ECONNREFUSED) : eResult;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    static constexpr int kBusyRetries = 40;
    std::string m_strFolder;
};

} // namespace

std::unique_ptr<CBtSocket> CreateBtSocketSim(const std::string& strFolder, BtError* peError, int* piErrno)
{
    int iFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SetCreateError(peError, piErrno, iFd < 0 ? errno : 0);
    if (iFd < 0)
        return nullptr;
    return std::make_unique<CBtSimSocket>(iFd, strFolder);
}

} // namespace tavro::platform
