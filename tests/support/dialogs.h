#pragma once

// GUI test helpers: finding controls, answering modal dialogs the way a
// person would, and recording how controls are enabled and disabled.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>

namespace testsupport {

// The main window's type selector items, as a user sees them: "LAN" first, then "USB".
constexpr int LanItem = 0;
constexpr int UsbItem = 1;


// The control of that object name; a test cannot go on without it.
template <typename T = QWidget>
T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("no control %s", name);
    return c;
}

// Presses the button a person would press to say yes or OK.
inline void pressOk(QMessageBox *box)
{
    for (QAbstractButton *b : box->buttons()) {
        const auto role = box->buttonRole(b);
        if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
            b->click();
            return;
        }
    }
    box->accept();
}

// Sees every modal dialog as it shows (an application event filter) and
// answers it with the next answer the test expects, from inside the dialog's
// own event loop. A dialog nobody expected is closed and fails the test; an
// expected one that never shows, or one that stays open after its answer,
// fails it too once nothing has happened for `patienceMs`, and is closed so
// that nothing hangs. Failures are reported when the answerer goes out of
// scope, or asked for with settled().
class DialogAnswerer : public QObject {
public:
    using Answer = std::function<void(QWidget *dialog)>;

    explicit DialogAnswerer(int patienceMs = 30000)
    {
        m_watchdog.setSingleShot(true);
        m_watchdog.setInterval(patienceMs);
        QObject::connect(&m_watchdog, &QTimer::timeout, this, [this] { onPatienceLost(); });
        qApp->installEventFilter(this);
    }

    ~DialogAnswerer() override
    {
        qApp->removeEventFilter(this);
        for (const Expected &e : m_expected)
            m_failures << QStringLiteral("expected %1, it never showed").arg(e.what);
        if (!m_failures.isEmpty() && !QTest::currentTestFailed())
            QTest::qFail(qPrintable(m_failures.join(QStringLiteral("; ")).simplified()), __FILE__, __LINE__);
    }

    // The next modal dialog must be a Dialog; answer runs inside its event loop.
    template <typename Dialog>
    void expect(std::function<void(Dialog *)> answer)
    {
        m_expected.push_back(Expected{QString::fromLatin1(Dialog::staticMetaObject.className()),
                                      [](QWidget *w) { return qobject_cast<Dialog *>(w) != nullptr; },
                                      [answer](QWidget *w) {
                                          if (answer)
                                              answer(qobject_cast<Dialog *>(w));
                                      }});
        m_watchdog.start();
    }

    // The next modal dialog must be a message box: its text goes to *text,
    // atShow runs while it shows (the window's state at that moment), then OK.
    void expectMessageBox(QString *text = nullptr, std::function<void()> atShow = {})
    {
        expect<QMessageBox>([text, atShow](QMessageBox *box) {
            if (text)
                *text = box->text();
            if (atShow)
                atShow();
            if (box->isVisible())
                pressOk(box);
        });
    }

    // The next modal dialog must be a question box: its text goes to *text,
    // its buttons' texts to *buttons (the default one first), then the
    // button `press` is clicked.
    void expectQuestion(QMessageBox::StandardButton press, QString *text = nullptr, QStringList *buttons = nullptr)
    {
        expect<QMessageBox>([press, text, buttons](QMessageBox *box) {
            if (text)
                *text = box->text();
            if (buttons) {
                buttons->clear();
                if (box->defaultButton())
                    *buttons << box->defaultButton()->text();
                for (QAbstractButton *b : box->buttons())
                    if (b != static_cast<QAbstractButton *>(box->defaultButton()))
                        *buttons << b->text();
            }
            if (QAbstractButton *b = box->button(press))
                b->click();
            else
                box->reject();
        });
    }

    // Runs f, from the event loop, whenever a window of this class shows that
    // is not modal (the wait dialog).
    void onShow(const char *className, std::function<void(QWidget *)> f) { m_onShow.append({className, std::move(f)}); }

    // The dialogs that showed, in order: class names, message boxes with their text.
    const QStringList &seen() const { return m_seen; }
    int pending() const { return int(m_expected.size()); }
    const QStringList &failures() const { return m_failures; }
    // Everything expected has shown and nothing else did.
    bool settled() const { return m_expected.empty() && m_failures.isEmpty(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (!w->isWindow())
            return false;
        auto *dialog = qobject_cast<QDialog *>(w);
        if (!dialog || !dialog->isModal()) {
            if (dialog)
                m_seen << describe(w);
            for (const auto &[className, f] : m_onShow) {
                if (w->inherits(className)) {
                    QPointer<QWidget> guard(w);
                    auto run = f;
                    QTimer::singleShot(0, w, [guard, run] {
                        if (guard)
                            run(guard);
                    });
                }
            }
            return false;
        }
        m_seen << describe(w);
        m_watchdog.start();
        QPointer<QDialog> guard(dialog);
        if (m_expected.empty() || !m_expected.front().accepts(w)) {
            m_failures << QStringLiteral("unexpected %1 (expected %2)")
                              .arg(describe(w), m_expected.empty() ? QStringLiteral("nothing") : m_expected.front().what);
            QTimer::singleShot(0, dialog, [guard] {
                if (guard)
                    guard->reject();
            });
            return false;
        }
        Answer answer = m_expected.front().answer;
        m_expected.pop_front();
        m_answered.append(guard);
        QTimer::singleShot(0, dialog, [guard, answer] {
            if (guard && guard->isVisible())
                answer(guard);
        });
        return false;
    }

private:
    struct Expected {
        QString what;
        std::function<bool(QWidget *)> accepts;
        Answer answer;
    };

    static QString describe(QWidget *w)
    {
        if (auto *box = qobject_cast<QMessageBox *>(w))
            return QStringLiteral("QMessageBox: ") + box->text();
        return QString::fromLatin1(w->metaObject()->className());
    }

    void onPatienceLost()
    {
        for (const Expected &e : m_expected)
            m_failures << QStringLiteral("expected %1, it never showed").arg(e.what);
        m_expected.clear();
        for (const QPointer<QDialog> &d : m_answered) {
            if (d && d->isVisible()) {
                m_failures << QStringLiteral("%1 stayed open after its answer").arg(describe(d));
                d->reject();
            }
        }
        m_answered.clear();
        if (QWidget *modal = QApplication::activeModalWidget()) {
            m_failures << QStringLiteral("%1 left open").arg(describe(modal));
            modal->close();
        }
    }

    std::deque<Expected> m_expected;
    QList<QPointer<QDialog>> m_answered;
    QList<QPair<const char *, std::function<void(QWidget *)>>> m_onShow;
    QStringList m_seen;
    QStringList m_failures;
    QTimer m_watchdog;
};

// Records how widgets are enabled and disabled, from their EnabledChange
// events, so that a lock can be seen however briefly it is held.
class EnabledRecorder : public QObject {
public:
    explicit EnabledRecorder(const QList<QWidget *> &widgets)
    {
        for (QWidget *w : widgets) {
            m_widgets.append(w);
            if (!w->isEnabled())
                m_disabled.insert(w);
            w->installEventFilter(this);
        }
    }
    ~EnabledRecorder() override
    {
        for (const QPointer<QWidget> &w : m_widgets)
            if (w)
                w->removeEventFilter(this);
    }

    // Every one of them was disabled at one moment.
    bool allDisabledAtOnce() const { return m_allDisabled; }
    // "name off" / "name on", in order.
    const QStringList &changes() const { return m_changes; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange) {
            auto *w = static_cast<QWidget *>(watched);
            const bool enabled = w->isEnabled();
            if (enabled == !m_disabled.contains(w))
                return false;
            if (enabled) {
                m_disabled.remove(w);
            } else {
                m_disabled.insert(w);
            }
            m_changes << w->objectName() + (enabled ? QStringLiteral(" on") : QStringLiteral(" off"));
            m_allDisabled = m_allDisabled || m_disabled.size() == m_widgets.size();
        }
        return false;
    }

private:
    QList<QPointer<QWidget>> m_widgets;
    QSet<const QWidget *> m_disabled;
    QStringList m_changes;
    bool m_allDisabled = false;
};

} // namespace testsupport
