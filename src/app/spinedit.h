#pragma once

#include <QLineEdit>
#include <QSpinBox>
#include <climits>

// A spin edit without bounds whose text, when it is not a whole number, reads as 0.
class SpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinEdit(QWidget *parent = nullptr) : QSpinBox(parent)
    {
        setRange(INT_MIN, INT_MAX);
        setAccelerated(false);
    }

    // The value the box shows at this moment.
    int readValue() const
    {
        bool ok = false;
        const int v = text().trimmed().toInt(&ok);
        return ok ? v : 0;
    }

    // Puts text into the box as a person typing would, number or not.
    void setEditText(const QString &text) { lineEdit()->setText(text); }

protected:
    QValidator::State validate(QString &, int &) const override { return QValidator::Acceptable; }
    int valueFromText(const QString &text) const override
    {
        bool ok = false;
        const int v = text.trimmed().toInt(&ok);
        return ok ? v : 0;
    }
};
