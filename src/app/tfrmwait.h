#pragma once

#include <QDialog>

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

    Ui::TfrmWait *ui;

private:
    bool fAbort = false;
};
