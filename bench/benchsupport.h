#pragma once

// What the throughput benchmarks share: the line they are measured against,
// the bytes an operation puts on it, and the table they print.

#include "link/logformat.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace benchsupport {

constexpr int Baud = 115200;

struct Result {
    double seconds = 0;
    qint64 wireBytes = 0;
    int exchanges = 0;
};

// Bytes on the wire, from the dumps of the frames each way plus one ACK a frame.
inline void countWire(const QString &line, Result &r)
{
    if (line.startsWith(brennholt::RxPrefix) || line.startsWith(brennholt::TxPrefix)) {
        r.wireBytes += (line.size() - 8) / 3 + 1;
        if (line.startsWith(brennholt::TxPrefix))
            ++r.exchanges;
    }
}

// Unpaced runs take milliseconds, so one hiccup of a shared machine shows:
// the median of several stands for them; a paced run takes seconds, and runs once.
constexpr int UnpacedRuns = 5;

template <typename RunOnce>
Result measure(int baud, RunOnce runOnce)
{
    if (baud)
        return runOnce();
    std::vector<Result> runs;
    for (int i = 0; i < UnpacedRuns; ++i)
        runs.push_back(runOnce());
    std::sort(runs.begin(), runs.end(), [](const Result &a, const Result &b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

inline void printHeader()
{
    std::printf("%-20s %-8s %10s %10s %10s %8s %12s\n", "case", "line", "time s", "wire s", "ratio", "target",
                "ms/exchange");
}

// One row: paced (baud > 0) against the wire time, unpaced as the cost of an
// exchange. Whether the target was met.
inline bool printRow(const char *name, int baud, const Result &r)
{
    const double wire = r.wireBytes * 10.0 / Baud;
    const double ratio = r.seconds / wire;
    const double perExchange = r.seconds * 1000.0 / r.exchanges;
    const bool ok = baud ? ratio <= 1.05 : perExchange <= 0.03;
    std::printf("%-20s %-8s %10.3f %10.3f %10.3f %8s %12.4f %s\n", name, baud ? "115200" : "unpaced", r.seconds, wire,
                ratio, baud ? "<=1.05" : "<=0.03ms", perExchange, ok ? "ok" : "MISSED");
    return ok;
}

} // namespace benchsupport
