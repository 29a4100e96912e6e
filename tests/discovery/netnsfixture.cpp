/*
 * Moves threads into fresh network namespaces with unshare and wires them together by running ip
 * through nsenter. A peer's thread unshares, publishes its path and context object, then stays in
 * an event loop; the constructor waits for that, builds the veth pair and waits for carrier. Later
 * calls are queued to that thread, so sockets made in them belong to the peer's namespace. The
 * responder lives there too, and a mutex guards what the test's thread reads from it.
 */
#include "netnsfixture.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

namespace {

const char *const NoNamespaceHint =
    "cannot create a network namespace; the discovery tests need root or scripts/netns";

// A network namespace belongs to a thread, not to the process, so the path names the task: process
// 100, thread 105 gives /proc/100/task/105/ns/net.
QString currentThreadNetns()
{
    return QStringLiteral("/proc/%1/task/%2/ns/net").arg(getpid()).arg(syscall(SYS_gettid));
}

// Runs ip inside the namespace at netnsPath; returns an error text or empty.
QString ip(const QString &netnsPath, const QStringList &args, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("nsenter"),
                  QStringList{QStringLiteral("--net=") + netnsPath, QStringLiteral("ip")} + args);
    // A program that cannot start, one running longer than 10 seconds, a crash and a nonzero exit
    // code count alike as failure. The channels are merged, so the text includes what ip wrote to
    // stderr.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return QStringLiteral("ip %1 failed: %2 %3")
            .arg(args.join(QLatin1Char(' ')), process.errorString(),
                 QString::fromLocal8Bit(process.readAll()).trimmed());
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return {};
}

} // namespace

QString EnterNewNetworkNamespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("%1: unshare: %2").arg(NoNamespaceHint, strerror(errno));
    // Loopback starts out down in a new namespace.
    return ip(currentThreadNetns(), {"link", "set", "lo", "up"});
}

// The fields are written before ready is released and read after it is acquired, so they need no
// lock.
class PeerNamespace::Thread : public QThread {
public:
    QSemaphore ready;
    QString error;
    QString netnsPath;
    QObject *context = nullptr;

protected:
    void run() override
    {
        if (unshare(CLONE_NEWNET) != 0) {
            error = QStringLiteral("%1: unshare: %2").arg(NoNamespaceHint, strerror(errno));
            // Released on failure too, or the constructor would wait forever.
            ready.release();
            return;
        }
        netnsPath = currentThreadNetns();
        // Created here so that it belongs to this thread and calls queued to it run in this
        // namespace. Its children are destroyed with it, on this thread, when run() returns.
        QObject ctx;
        context = &ctx;
        ready.release();
        exec();
        context = nullptr;
    }
};

// Stops at the first failing step and leaves its text in m_error.
PeerNamespace::PeerNamespace(int subnet) : m_subnet(subnet), m_thread(std::make_unique<Thread>())
{
    m_thread->start();
    m_thread->ready.acquire();
    if (!m_thread->error.isEmpty()) {
        m_error = m_thread->error;
        return;
    }
    const QString here = currentThreadNetns();
    const QString local = localInterface();
    const QString peer = QStringLiteral("bridge%1").arg(subnet);
    // Field 4 of /proc/100/task/105/ns/net is 105, the thread id; ip takes it as the namespace for
    // the far end.
    const QString tid = m_thread->netnsPath.section(QLatin1Char('/'), 4, 4);
    QString defaultRoute;
    // Asked before this pair adds anything: an empty answer means no earlier pair carries the
    // default route.
    m_error = ip(here, {"route", "show", "default"}, &defaultRoute);
    if (!m_error.isEmpty())
        return;
    // Order matters: the link must exist before it gets addresses, and an interface must be up
    // before a route can use it.
    const QList<std::pair<QString, QStringList>> steps = {
        {here, {"link", "add", local, "type", "veth", "peer", "name", peer, "netns", tid}},
        {here, {"addr", "add", localAddress().toString() + "/24", "dev", local}},
        {here, {"link", "set", local, "up"}},
        {m_thread->netnsPath, {"link", "set", "lo", "up"}},
        {m_thread->netnsPath, {"addr", "add", peerAddress().toString() + "/24", "dev", peer}},
        {m_thread->netnsPath, {"link", "set", peer, "up"}},
        // A bridge may answer by broadcast; that needs a way out.
        {m_thread->netnsPath, {"route", "add", "default", "dev", peer}},
    };
    for (const auto &[netns, args] : steps) {
        m_error = ip(netns, args);
        if (!m_error.isEmpty())
            return;
        // Set once the first step, the link itself, has succeeded, so a later failure still gets
        // cleaned up.
        m_linked = true;
    }
    if (defaultRoute.isEmpty()) {
        m_error = ip(here, {"route", "add", "default", "dev", local});
        if (!m_error.isEmpty())
            return;
    }
    // Packets sent before the pair has carrier are dropped.
    const QDeadlineTimer deadline(20000);
    while (!(QNetworkInterface::interfaceFromName(local).flags() & QNetworkInterface::IsRunning)) {
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("%1 did not come up").arg(local);
            return;
        }
        QThread::msleep(5);
    }
}

// Must run on the creating thread, because the link is looked up in the caller's namespace.
// Deleting one end of a veth pair removes the other.
PeerNamespace::~PeerNamespace()
{
    // Gone before the next test looks: the kernel would take the pair (and
    // the default route over it) away with the namespace, but later.
    if (m_linked)
        ip(currentThreadNetns(), {"link", "del", localInterface()});
    m_thread->quit();
    m_thread->wait();
}

QHostAddress PeerNamespace::localAddress() const
{
    return QHostAddress(QStringLiteral("10.234.%1.1").arg(m_subnet));
}

QHostAddress PeerNamespace::peerAddress() const
{
    return QHostAddress(QStringLiteral("10.234.%1.2").arg(m_subnet));
}

QString PeerNamespace::localInterface() const
{
    return QStringLiteral("lan%1").arg(m_subnet);
}

QString PeerNamespace::netnsPath() const
{
    return m_thread->netnsPath;
}

void PeerNamespace::run(const std::function<void()> &fn) const
{
    // Blocks until fn returns, so fn may capture locals by reference. Calling this from the peer's
    // own thread would deadlock.
    QMetaObject::invokeMethod(m_thread->context, fn, Qt::BlockingQueuedConnection);
}

QObject *PeerNamespace::context() const
{
    return m_thread->context;
}

GatewayResponder *GatewayResponder::start(const PeerNamespace &peer,
                                          const QList<QByteArray> &answers)
{
    GatewayResponder *responder = nullptr;
    // Built on the peer's thread so that the socket is opened in its namespace. The peer's context
    // owns the responder; the pointer is invalid once the peer is destroyed.
    peer.run([&] { responder = new GatewayResponder(answers, peer.context()); });
    return responder;
}

GatewayResponder::GatewayResponder(const QList<QByteArray> &answers, QObject *parent)
    : QObject(parent), m_answers(answers), m_socket(new QUdpSocket(this))
{
    // No lock needed yet: start() has not handed the pointer to the test's thread.
    if (!m_socket->bind(QHostAddress(QHostAddress::AnyIPv4), 50001, QUdpSocket::ShareAddress))
        m_error = m_socket->errorString();
    connect(m_socket, &QUdpSocket::readyRead, this, &GatewayResponder::readPending);
}

QString GatewayResponder::error() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

QList<GatewayResponder::Search> GatewayResponder::searches() const
{
    QMutexLocker lock(&m_mutex);
    return m_searches;
}

void GatewayResponder::readPending()
{
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (!datagram.isValid())
            break;
        if (!datagram.data().startsWith(QByteArray("MA") + QByteArray(6, char(0xFF))))
            continue;
        {
            // Recorded before answering, so a test that has received an answer also finds its
            // search here. The lock is not held while sending.
            QMutexLocker lock(&m_mutex);
            m_searches.append({datagram.data(), datagram.senderAddress(),
                               quint16(datagram.senderPort())});
        }
        for (const QByteArray &answer : m_answers)
            m_socket->writeDatagram(answer, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

} // namespace testsupport
