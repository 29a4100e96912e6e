#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <vector>

// Disables widgets in the given order and, on every way out, enables the same
// ones in the same order; then `released` runs, so that the window can put
// them back in line with its state (an operation may have disconnected).
class ButtonLock {
public:
    ButtonLock(std::initializer_list<QWidget *> widgets, std::function<void()> released = {})
        : m_released(std::move(released))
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
        if (m_released)
            m_released();
    }
    ButtonLock(const ButtonLock &) = delete;
    ButtonLock &operator=(const ButtonLock &) = delete;

private:
    std::vector<QPointer<QWidget>> m_widgets;
    std::function<void()> m_released;
};
