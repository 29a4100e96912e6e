#pragma once

#include <QDialog>

class QLineEdit;

// The two settings a user of the window may need to set: the update
// service's address and a file of extra CA certificates. Written into the
// user's settings file; an environment variable still overrides them.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget *owner);

    QLineEdit *edtUpdateServiceBase = nullptr;
    QLineEdit *edtExtraCaCerts = nullptr;

    // Checks and writes; false, with the reason in a box, when the address is unusable.
    bool save();

protected:
    void accept() override;
};
