#pragma once

// GUI test helpers: finding controls, and answering modal dialogs the way a person would.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

namespace testsupport {

// The control of that object name; a test cannot go on without it.
template <typename T = QWidget>
T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("no control %s", name);
    return c;
}

// Calls answer with the next modal widget that appears (polled, since a modal
// dialog runs its own event loop).
inline void whenModalShows(std::function<void(QWidget *)> answer, int timeoutMs = 20000)
{
    auto *timer = new QTimer;
    auto elapsed = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, elapsed, timeoutMs] {
        *elapsed += 10;
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (*elapsed > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Records the text of the next message box and closes it.
inline void closeNextMessageBox(QString *text, int timeoutMs = 20000)
{
    whenModalShows(
        [text](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                *text = box->text();
                box->accept();
            }
        },
        timeoutMs);
}

} // namespace testsupport
