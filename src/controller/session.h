#pragma once

#include "controller/identity.h"
#include "link/error.h"
#include "link/link.h"
#include "link/target.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace brennholt {


// "HOST" or "HOST:PORT" (IPv4 address or host name), "[ADDRESS]" or
// "[ADDRESS]:PORT" (IPv6, with a zone where it has one: "[fe80::1%eth0]");
// nothing, and the reason in error if given, when unusable. An IPv6 address
// without brackets is refused: its last colon could be the port's.
std::optional<Target> ParseLanTarget(const QString &text, QString *error);

// A serial device by its path or port name; whether it exists is for the
// open to say. Nothing, and the reason in error if given, when it is empty.
std::optional<Target> ParseSerialTarget(const QString &device, QString *error);

// How a connect-sequence query is repeated after it fails. Every failure is
// logged as "*** ER <message>"; a link that shuts down ends the repeating.
struct RetryPolicy {
    static constexpr int Unlimited = -1;
    // Attempts after the first; Unlimited: until abandoned() or the link shuts down.
    int retries = 0;
    // A closed or shut-down link ends the repeating with the failure, without
    // a pause: asking again cannot help (the command line). The window keeps
    // asking, "Trennen" or not, until "Abbrechen".
    bool givesUpOnClosedLink = true;
    // The second attempt follows the first failure without the retry pause
    // (the window's, as its wait dialog appears); later ones wait for it.
    bool firstRetryAtOnce = false;
    // After the first failure, before the second attempt (the window shows its wait dialog).
    std::function<void()> firstFailure;
    // Asked after each retry pause; true ends the repeating with the last failure.
    std::function<bool()> abandoned;
    // The step is over, whichever way (the window frees its wait dialog).
    std::function<void()> ended;
    // Asked before a repeated attempt when the peer has closed the connection:
    // true opens the connect's target again ("*** HOST:PORT closed the
    // connection" in the log), so the attempt is not sent into a closed link.
    std::function<bool()> reopen;
    // Told before an attempt is repeated when the peer closed the connection
    // before anything came back, with ClosedAtOnce's words: a front end that
    // waits on shows why (the window's wait dialog).
    std::function<void(const UserText &why)> closedAtOnce;

    // Up to retries more attempts, the retry pause before each.
    static RetryPolicy bounded(int retries);
};

// The target could not be opened: nothing was sent. Message and kind are the open's.
class OpenFailed : public Error {
public:
    using Error::Error;
};

// The target took the connection and closed it before a byte came back: no
// controller behind it (a web server, another service). The message is whole:
// "127.0.0.1:5443 closed the connection at once: is this the gateway's serial
// bridge (port 5000)?"
class ClosedAtOnce : public OpenFailed {
public:
    explicit ClosedAtOnce(const Target &target);
};

// "Connection to 127.0.0.1:5000 lost": a connection that ends later, mid-operation.
QString ConnectionLostText(const Target &target);

// A connection to one controller on a link: opening the target, the connect
// sequence under the front end's retry policy, and the disconnect that an
// unexpected byte or a lost transport forces.
class Session : public QObject {
    Q_OBJECT

public:
    // The link stays the caller's; log receives the retry and disconnect lines.
    Session(Link &link, LogSink log, QObject *parent = nullptr);

    void setPolicy(RetryPolicy policy) { m_policy = std::move(policy); }

    // Opens target (throws OpenFailed) and runs the connect sequence, each
    // query under the policy (throws Error; ClosedAtOnce when the target
    // closed the connection before a byte came back). fieldsRead sees the
    // info after each query, as far as it is read.
    ControllerInfo connectTo(const Target &target,
                             const std::function<void(const ControllerInfo &)> &fieldsRead = {});
    // Runs step under the policy until it succeeds; throws its last failure.
    void runStep(const std::function<void()> &step);
    // Closes the link; no lost() follows.
    void close();
    // What connectTo opened last, for a backup's record.
    const Target &target() const { return m_target; }

signals:
    // An unexpected byte or a lost transport ended the connection; the link
    // is closed by now. The owner resets what it shows.
    void lost();

private:
    // The step failed because the peer closed the connection before a byte came back.
    bool closedBeforeAnswer(const std::exception &e) const;
    void onLost();
    void log(const QString &line) const;

    Link &m_link;
    LogSink m_log;
    RetryPolicy m_policy;
    Target m_target;
    bool m_heard = false; // a byte of any kind came back since the open
};

} // namespace brennholt
