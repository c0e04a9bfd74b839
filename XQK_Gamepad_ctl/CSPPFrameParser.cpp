/*
 * Reassembles gamepad frames in one fixed buffer. Push copies the input in pieces no larger than
 * the free space. After each piece, TakeFrames hands out every complete frame, moves the partial
 * rest to the front and empties a buffer left full. SPPProtocol::FrameForm decides the size of
 * each header.
 */
#include "CSPPFrameParser.h"

#include <algorithm>
#include <cstring>

#include "SPPProtocol.h"

void CSPPFrameParser::Push(const unsigned char* pucData, size_t uiLength, const FrameHandler& fnFrame,
                           const DropHandler& fnDrop)
{
    while (uiLength > 0) {
        // Space() is above 0 here because TakeFrames never leaves the buffer full, so each pass
        // copies at least one byte.
        size_t uiTake = std::min(uiLength, Space());
        std::memcpy(m_aucBuffer + m_uiHeld, pucData, uiTake);
        m_uiHeld += uiTake;
        pucData += uiTake;
        uiLength -= uiTake;
        TakeFrames(fnFrame, fnDrop);
    }
}

void CSPPFrameParser::TakeFrames(const FrameHandler& fnFrame, const DropHandler& fnDrop)
{
    size_t uiPos = 0;
    while (uiPos < m_uiHeld) {
        SPPFrame stFrame;
        stFrame.uiHeld = m_uiHeld - uiPos;
        const unsigned char* pucFrame = m_aucBuffer + uiPos;
        stFrame.ucCode = pucFrame[0];
        const SPPFrameForm eForm = SPPProtocol::FrameForm(stFrame.ucCode);
        size_t uiHeader;
        if (eForm == SPPFrameForm::WriteSize) {
            uiHeader = 2;
            if (stFrame.uiHeld < uiHeader)
                break;
            stFrame.uiLength = pucFrame[1];
        } else if (eForm == SPPFrameForm::OneByte) {
            uiHeader = 1;
        } else {
            uiHeader = 3;
            if (stFrame.uiHeld < uiHeader)
                break;
            stFrame.ucStatus = pucFrame[1];
            stFrame.uiLength = pucFrame[2];
        }
        // A standard frame longer than the buffer never completes: 3 header bytes and a length of
        // 254 need 257. Its bytes pile up until the drop below.
        if (stFrame.uiHeld < uiHeader + stFrame.uiLength)
            break;
        stFrame.pucData = pucFrame + uiHeader;
        uiPos += uiHeader + stFrame.uiLength;
        fnFrame(stFrame);
    }
    if (uiPos > 0) {
        std::memmove(m_aucBuffer, m_aucBuffer + uiPos, m_uiHeld - uiPos);
        m_uiHeld -= uiPos;
    }
    if (m_uiHeld >= SPP_RECV_BUFFER_SIZE) {
        const unsigned char ucCode = m_aucBuffer[0];
        const size_t uiDropped = m_uiHeld;
        m_uiHeld = 0;
        fnDrop(ucCode, uiDropped);
    }
}
