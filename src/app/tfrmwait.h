#pragma once

#include <QDialog>

class QLabel;

namespace Ui {
class TfrmWait;
}

// Shown while a connect-time query keeps failing; "Abbrechen" asks the retrying to stop.
class TfrmWait : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWait(QWidget *owner);
    ~TfrmWait() override;

    bool Aborted() const { return fAbort; }
    void btnCancelClick();
    // Why it is waiting, below the given layout, which grows to hold it;
    // empty: nothing is said.
    void showReason(const QString &text);
    QString reason() const;

    Ui::TfrmWait *ui;

private:
    bool fAbort = false;
    QLabel *lblReason = nullptr;
};
