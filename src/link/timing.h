#pragma once

namespace brennholt {

// Every fixed pause and time-out of the program in one place; tests shrink them.
struct Timing {
    int waitTimeoutMs = 1010;          // WaitForPacket: 101 polls of 10 ms
    int canPauseMs = 500;              // before resending a cancelled frame
    int retryPauseMs = 510;            // between connect-time attempts: 51 x 10 ms
    int tcpFrameTimeoutMs = 10000;     // read time-out of the TCP client
    int serialFrameTimeoutMs = 1500;   // frame abort time of the Serial API after SOF
    int restartShortMs = 5010;         // after a soft reset or a bootloader flash: 501 x 10 ms
    int restartLongMs = 25010;         // after a firmware flash: 2501 x 10 ms
    int reconnectMs = 60000;           // after a restore: how long the controller may take to answer again
    int tcpConnectTimeoutMs = 20000;   // how long a TCP connect may take
    int pollIntervalMs = 25;           // tmrReceive
    int httpConnectTimeoutMs = 60000;  // update service: until the answer starts
    int httpAnswerTimeoutMs = 60000;   // update service: between two pieces of the answer
    int httpListDeadlineMs = 60000;    // update service: a whole update list, its redirects included
    int httpImageDeadlineMs = 600000;  // update service: a whole image, its redirects included

    static Timing product() { return Timing{}; }
    // One shrunk set for tests and benchmarks: short, yet generous against a loaded machine.
    static Timing fast()
    {
        Timing t;
        t.waitTimeoutMs = 500;
        t.canPauseMs = 50;
        t.retryPauseMs = 20;
        t.tcpFrameTimeoutMs = 500;
        t.serialFrameTimeoutMs = 500;
        t.restartShortMs = 200;
        t.restartLongMs = 300;
        t.reconnectMs = 10000;
        t.tcpConnectTimeoutMs = 10000;
        t.httpConnectTimeoutMs = 10000;
        t.httpAnswerTimeoutMs = 10000;
        // Far above an answer over loopback, yet a drip feed of minutes ends soon.
        t.httpListDeadlineMs = 3000;
        t.httpImageDeadlineMs = 3000;
        return t;
    }
};

} // namespace brennholt
