// The gamepad's frames out of its byte stream: bytes in, frames out. Three forms (SPPFrameForm),
// told by the code as the protocol's table of codes gives it: the standard frame, the write-size
// frame and the one-byte messages. The bytes of a
// frame not yet complete are held for the next push, in a buffer that no frame can outgrow.
#pragma once

#include <cstddef>
#include <functional>

#include "SPPTypes.h"

struct SPPFrame {
    unsigned char ucCode = 0;
    unsigned char ucStatus = 0; // 0 for the write-size frame and the one-byte messages
    const unsigned char* pucData = nullptr; // valid while the frame is handled
    size_t uiLength = 0;
    size_t uiHeld = 0; // bytes held when the frame was taken, the frame's own included
};

class CSPPFrameParser {
public:
    using FrameHandler = std::function<void(const SPPFrame& stFrame)>;
    // A length byte announced a frame that cannot fit: the stream is out of step, and the
    // uiDropped bytes held, beginning with ucCode, are dropped.
    using DropHandler = std::function<void(unsigned char ucCode, size_t uiDropped)>;

    // Appends the bytes and hands every complete frame to fnFrame, in stream order.
    void Push(const unsigned char* pucData, size_t uiLength, const FrameHandler& fnFrame,
              const DropHandler& fnDrop);
    // Forgets a partial frame, whose rest a new link will never bring.
    void Reset() { m_uiHeld = 0; }
    size_t Held() const { return m_uiHeld; }
    // How many bytes the buffer takes before it must hand frames out; never 0.
    size_t Space() const { return SPP_RECV_BUFFER_SIZE - m_uiHeld; }

private:
    void TakeFrames(const FrameHandler& fnFrame, const DropHandler& fnDrop);

    unsigned char m_aucBuffer[SPP_RECV_BUFFER_SIZE] = {};
    size_t m_uiHeld = 0;
};
