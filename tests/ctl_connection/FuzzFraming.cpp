// libFuzzer entry for the frame parser alone (built with clang only): any byte stream, cut where
// the input says, must never read or write outside the parser's buffer, and every byte pushed
// must come out in exactly one frame, be dropped with an overlong frame, or still be held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CSPPFrameParser.h"
#include "TestSupport.h"

namespace {

void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    CSPPFrameParser parser;
    size_t uiPushed = 0;
    size_t uiAccounted = 0;
    auto onFrame = [&](const SPPFrame& stFrame) {
        const size_t uiFrame = FrameHeaderLength(stFrame.ucCode) + stFrame.uiLength;
        Check(uiFrame <= stFrame.uiHeld && stFrame.uiHeld <= SPP_RECV_BUFFER_SIZE);
        // Every data byte is read, so that the sanitizers see a read outside the buffer.
        volatile unsigned char ucSink = 0;
        for (size_t i = 0; i < stFrame.uiLength; ++i)
            ucSink = ucSink ^ stFrame.pucData[i];
        uiAccounted += uiFrame;
    };
    auto onDrop = [&](unsigned char, size_t uiDropped) {
        Check(uiDropped == SPP_RECV_BUFFER_SIZE);
        uiAccounted += uiDropped;
    };
    // The first byte of every piece tells how many bytes follow in it.
    size_t uiPos = 0;
    while (uiPos < uiSize) {
        size_t uiCut = pData[uiPos++] + 1u;
        if (uiCut > uiSize - uiPos)
            uiCut = uiSize - uiPos;
        parser.Push(pData + uiPos, uiCut, onFrame, onDrop);
        uiPushed += uiCut;
        uiPos += uiCut;
        Check(parser.Held() < SPP_RECV_BUFFER_SIZE && uiAccounted + parser.Held() == uiPushed);
    }
    return 0;
}
