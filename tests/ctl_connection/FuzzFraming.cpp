// libFuzzer entry for the frame parser (built with clang only): any byte stream, cut
// where the input says, must never read or write outside the receive buffer.
#include <cstddef>
#include <cstdint>

#include "CInterfaceSPP.h"

namespace {

int Ignore(unsigned char, unsigned char, int)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    CInterfaceSPP conn("SPP_TH_FUZZ");
    conn.SetNotifyReturn(&Ignore);
    conn.SetIndexAssigned(1);
    conn.SetIndex(1);
    // The first byte of every piece tells how many bytes follow in it.
    size_t uiPos = 0;
    while (uiPos < uiSize) {
        size_t uiCut = pData[uiPos++] + 1u;
        if (uiCut > uiSize - uiPos)
            uiCut = uiSize - uiPos;
        conn.OnBytesReceived(pData + uiPos, uiCut);
        uiPos += uiCut;
    }
    unsigned char aucBuf[255];
    conn.GetOptions(aucBuf, sizeof(aucBuf));
    conn.GetBtnSwap(aucBuf, sizeof(aucBuf));
    return 0;
}
