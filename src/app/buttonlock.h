#pragma once

#include <QPointer>
#include <QWidget>
#include <initializer_list>
#include <vector>

// Disables widgets in the given order and enables the same ones, in the same
// order, on every way out.
class ButtonLock {
public:
    ButtonLock(std::initializer_list<QWidget *> widgets)
    {
        for (QWidget *w : widgets) {
            m_widgets.emplace_back(w);
            w->setEnabled(false);
        }
    }
    ~ButtonLock()
    {
        for (const QPointer<QWidget> &w : m_widgets) {
            if (w)
                w->setEnabled(true);
        }
    }
    ButtonLock(const ButtonLock &) = delete;
    ButtonLock &operator=(const ButtonLock &) = delete;

private:
    std::vector<QPointer<QWidget>> m_widgets;
};
