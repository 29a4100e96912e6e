#pragma once

namespace brennholt {

// Every fixed pause of the program in one place; tests shrink them.
struct Timing {
    int waitTimeoutMs = 1010;          // WaitForPacket: 101 polls of 10 ms
    int canPauseMs = 500;              // before resending a cancelled frame
    int retryPauseMs = 510;            // between connect-time attempts: 51 x 10 ms
    int tcpFrameTimeoutMs = 10000;     // read time-out of the TCP client
    int serialFrameTimeoutMs = 1500;   // frame abort time of the Serial API after SOF
    int restartShortMs = 5010;         // after a soft reset: 501 x 10 ms
    int restartLongMs = 25000;         // after a reset that rebuilds the memory
    int tcpConnectTimeoutMs = 20000;   // how long a TCP connect may take
    int pollIntervalMs = 25;           // tmrReceive

    static Timing product() { return Timing{}; }
};

} // namespace brennholt
